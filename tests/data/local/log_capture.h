#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace morvex::test {

// Collects every Qt log line while alive.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList lines() const { return s_lines; }
    void clear() { s_lines.clear(); }
    bool anyContains(const QString &text) const
    {
        for (const QString &l : s_lines) {
            if (l.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        s_lines.append(msg);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace morvex::test
