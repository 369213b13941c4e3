/*
 * Builds one prefixed line from a log call at or above the minimum level and hands it to the
 * installed sink or, without one, to Qt's message functions.
 */
#include "xmpp/logger.h"

#include <QDebug>

namespace morvex::xmpp {

QString Logger::levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return QStringLiteral("debug");
    case Level::Info:
        return QStringLiteral("info");
    case Level::Warning:
        return QStringLiteral("warning");
    case Level::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

QString Logger::format(Level level, const QString &text)
{
    // A single arg() call fills both markers in one pass, so a "%1" inside text is written as it
    // is.
    return QStringLiteral("[xmpp] %1: %2").arg(levelName(level), text);
}

void Logger::log(Level level, const QString &text)
{
    if (int(level) < int(m_minimum))
        return;
    const QString line = format(level, text);
    // A sink replaces Qt's output and gets the finished line, prefix included.
    if (m_sink) {
        m_sink(level, line);
        return;
    }
    switch (level) {
    case Level::Debug:
        qDebug().noquote() << line;
        break;
    case Level::Info:
        qInfo().noquote() << line;
        break;
    case Level::Warning:
        qWarning().noquote() << line;
        break;
    case Level::Error:
        qCritical().noquote() << line;
        break;
    }
}

} // namespace morvex::xmpp
