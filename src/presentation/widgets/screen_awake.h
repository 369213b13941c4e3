#pragma once

// Keeps the screen from blanking while held: the desktop's screen saver (org.freedesktop.
// ScreenSaver on the session bus) is asked to wait until the hold ends. Where no screen saver
// answers, holding does nothing. Calls never wait for the bus.

#include <QObject>
#include <QString>

#include <optional>

namespace morvex {

class ScreenAwake : public QObject {
    Q_OBJECT
public:
    explicit ScreenAwake(QString reason, QObject *parent = nullptr);
    ~ScreenAwake() override;

    void setHeld(bool held);
    bool held() const { return held_; }

    // The named bus connection to ask instead of the session bus (tests run a bus of their own).
    static void setBusForTesting(const QString &connectionName);

private:
    void inhibit();
    void release();

    QString reason_;
    bool held_ = false;
    bool asking_ = false; // an Inhibit call is out
    std::optional<uint> cookie_;
};

} // namespace morvex
