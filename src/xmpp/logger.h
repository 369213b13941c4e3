#pragma once

#include <QString>

#include <functional>

namespace morvex::xmpp {

// Leveled log sink for the client layer. Lines written by the layer carry their level; callers
// may install their own sink. Never pass passwords, SASL payloads or message bodies here.
class Logger {
public:
    enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };
    using Sink = std::function<void(Level, const QString &line)>;

    Logger() = default;
    explicit Logger(Sink sink, Level minimum = Level::Debug)
        : m_sink(std::move(sink)), m_minimum(minimum)
    { }
    virtual ~Logger() = default;

    void setMinimumLevel(Level level) { m_minimum = level; }
    Level minimumLevel() const { return m_minimum; }
    // Whether a line at level is written: lines made for every frame are built only then.
    bool wants(Level level) const { return int(level) >= int(m_minimum); }

    void debug(const QString &text) { log(Level::Debug, text); }
    void info(const QString &text) { log(Level::Info, text); }
    void warning(const QString &text) { log(Level::Warning, text); }
    void error(const QString &text) { log(Level::Error, text); }

    // The line written for text at level: "[xmpp] <level>: <text>".
    static QString format(Level level, const QString &text);
    static QString levelName(Level level);

    virtual void log(Level level, const QString &text);

private:
    Sink m_sink;
    Level m_minimum = Level::Debug;
};

} // namespace morvex::xmpp
