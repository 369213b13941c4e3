#pragma once

// The desktop session ending the program: a logout sends SIGTERM (a terminal SIGINT or SIGHUP),
// Windows its end-session request. Each arrives here on the event loop as requested(), so that
// the program quits the way closing it does: presence unavailable, stream closed, store closed.

#include <QObject>

class QSocketNotifier;

namespace morvex {

class TerminationRequests : public QObject {
    Q_OBJECT
public:
    // One at a time in the process: it owns the signals' handlers while it lives.
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;

    bool listening() const { return m_listening; }

signals:
    void requested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    bool m_listening = false;
};

} // namespace morvex
