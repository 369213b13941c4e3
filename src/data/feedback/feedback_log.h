#pragma once

// FeedbackLog: the one in-memory diagnostic log of the process, from the first moment of
// start-up. Debug printing, framework errors, uncaught errors, failures of detached tasks and the
// XMPP layer's info, warning and error lines become entries; on request the log is written as a
// report that the user sends to the deployment's feedback inbox.
//
// Nothing secret may reach it. Besides the filter on the XMPP layer's lines, every text registered
// with addSecret() (the password of the login being tried, recovery codes) is masked in every entry
// from any source.

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>

namespace morvex {

namespace xmpp {
class Logger;
}

// The report file could not be written.
class FeedbackReportError : public std::exception {
public:
    explicit FeedbackReportError(QString message);
    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

class FeedbackLog {
public:
    // Bound of the sum of the entries' lengths (UTF-16 units) plus one per entry.
    static constexpr qsizetype kMaxChars = 65536;
    static inline const QString kReportName = QStringLiteral("morvex-log.txt");
    static inline const QString kMask = QStringLiteral("[redacted]");

    // One for the process: it is where Qt's message handler writes, from any thread, and that
    // handler has no owner to be given an object.
    static FeedbackLog &instance();

    // Takes over debug printing (chained to the previous handler), uncaught errors and failures of
    // detached tasks. Once per process.
    void install();
    bool installed() const;

    // One entry: CR LF becomes LF, trailing white space goes; a blank text adds nothing.
    void add(const QString &text);
    // A framework error caught while an event was handled: its description, then the stack as a
    // second entry when there is one.
    void addFrameworkError(const QString &description, const QString &stack = {});

    // The entries joined by "\n", without a final line break.
    QString dump() const;
    QStringList lines() const;
    qsizetype totalChars() const;

    // Where the report goes: the per-user data directory of this instance. Without one set, the
    // application data directory.
    void setReportDirectory(const QString &directory);
    QString reportDirectory() const;
    // Writes the report (header, separator, entries) readable by the user alone and completes with
    // its path. Throws FeedbackReportError when it cannot be written; the log is unchanged.
    QCoro::Task<QString> writeReport(QString header);
    static QString reportContent(const QString &header, const QString &dump);

    // Texts masked in every entry from now on (texts shorter than 4 characters are not taken:
    // masking them would garble the log without protecting anything).
    void addSecret(const QString &secret);
    void forgetSecret(const QString &secret);

    // The sink for the XMPP layer: its info, warning and error lines as "<level> <text>", with
    // markup, credential-looking values and long encoded tokens removed.
    static std::shared_ptr<xmpp::Logger> xmppLogger();
    // The entry text for one line of the XMPP layer, or empty when the line is not logged.
    static QString xmppEntry(int level, const QString &line);

    // Pure helpers, exposed for tests.
    static QString cleanText(const QString &text);
    static QString timestamp(std::chrono::system_clock::time_point at);

    void resetForTesting();

private:
    FeedbackLog() = default;
    void addLocked(const QString &text);
    QString masked(QString text) const;

    mutable QMutex m_mutex;
    std::deque<QString> m_lines;
    qsizetype m_totalChars = 0;
    bool m_installed = false;
    QStringList m_secrets;
    QString m_reportDirectory;
};

} // namespace morvex
