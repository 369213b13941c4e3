/*
 * Keeps a bounded in-memory log for feedback reports and writes it to a file on request. Once
 * install has run, Qt messages, uncaught exceptions and task failures flow into add; XMPP lines
 * arrive there through the logger from xmppLogger, after xmppEntry has reduced them. Under
 * m_mutex, add masks the registered secrets, stamps the entry and drops the oldest ones over the
 * limit. writeReport joins the entries with a header and saves them.
 */
#include "data/feedback/feedback_log.h"

#include "async/task_scope.h"
#include "domain/checked_save.h"
#include "xmpp/logger.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

namespace morvex {

namespace {

QtMessageHandler g_previousHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
// Set while this thread adds an entry: anything printed from inside add() must not come back.
thread_local bool t_adding = false;

// Stores the bare message only; type and context go on to the handler that was there before, or to
// stderr if there was none, so normal output continues.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.isEmpty() && !t_adding)
        FeedbackLog::instance().add(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void terminateHandler()
{
    QString what = QStringLiteral("unknown error");
    // Terminate can also be called with no exception in flight; the pointer is then null and the
    // default text stays. Rethrowing is the way to get at the exception's type and message.
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            what = QString::fromUtf8(e.what());
        } catch (...) { }
    }
    FeedbackLog::instance().add(QStringLiteral("uncaught error: ") + what +
                                QStringLiteral("\n(no stack trace)"));
    if (g_previousTerminate)
        g_previousTerminate();
    // A terminate handler must not return, so this ends the process if the previous handler is
    // absent or comes back.
    std::abort();
}

QString rightTrimmed(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

FeedbackReportError::FeedbackReportError(QString message)
    : m_message(std::move(message)), m_what(m_message.toUtf8())
{ }

FeedbackLog &FeedbackLog::instance()
{
    static FeedbackLog log;
    return log;
}

// Works once per process. A second pass would store messageHandler as its own predecessor, and
// each message would then recurse without end.
void FeedbackLog::install()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_installed)
            return;
        m_installed = true;
    }
    g_previousHandler = qInstallMessageHandler(messageHandler);
    g_previousTerminate = std::set_terminate(terminateHandler);
    setTaskFailureSink([](const char *tag, const QString &what) {
        FeedbackLog::instance().add(QString::fromUtf8(tag) + QStringLiteral(" failed: ") + what);
    });
}

bool FeedbackLog::installed() const
{
    QMutexLocker lock(&m_mutex);
    return m_installed;
}

QString FeedbackLog::cleanText(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return rightTrimmed(t);
}

QString FeedbackLog::timestamp(std::chrono::system_clock::time_point at)
{
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(at.time_since_epoch()).count();
    // Rounds down, also before 1970, so that micro stays within 0 to 999: -1 µs gives ms -1 and
    // micro 999, where plain division would give 0 and -1. For 1045 µs the fraction reads .001045.
    const qint64 ms = us >= 0 ? us / 1000 : (us - 999) / 1000;
    const int micro = int(us - ms * 1000);
    QString out = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
                      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micro != 0)
        out += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    return out;
}

// Reads m_secrets, so the caller must hold m_mutex. The list's longest-first order matters: with
// "abcd" replaced before "abcdef", the "ef" would remain.
QString FeedbackLog::masked(QString text) const
{
    for (const QString &secret : m_secrets)
        text.replace(secret, kMask);
    return text;
}

void FeedbackLog::add(const QString &text)
{
    if (t_adding)
        return;
    t_adding = true;
    {
        QMutexLocker lock(&m_mutex);
        addLocked(text);
    }
    t_adding = false;
}

void FeedbackLog::addLocked(const QString &text)
{
    // Masking comes before the cleanup so that secrets are compared with the text as it was passed
    // in.
    const QString clean = cleanText(masked(text));
    if (clean.isEmpty())
        return;
    QString entry = timestamp(std::chrono::system_clock::now());
    entry += QLatin1Char(' ');
    entry += clean;
    // The extra 1 stands for the newline that dump puts between entries; the same amount must be
    // subtracted on removal or the total drifts.
    m_totalChars += entry.size() + 1;
    m_lines.push_back(std::move(entry));
    // The newest entry is kept even when it alone exceeds kMaxChars.
    while (m_totalChars > kMaxChars && m_lines.size() > 1) {
        m_totalChars -= m_lines.front().size() + 1;
        m_lines.pop_front();
    }
}

// Description and stack become two entries with their own timestamps, and another thread's entry
// may land between them.
void FeedbackLog::addFrameworkError(const QString &description, const QString &stack)
{
    add(description);
    if (!stack.trimmed().isEmpty())
        add(stack);
}

QString FeedbackLog::dump() const
{
    QMutexLocker lock(&m_mutex);
    QString out;
    for (const QString &line : m_lines) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += line;
    }
    return out;
}

QStringList FeedbackLog::lines() const
{
    QMutexLocker lock(&m_mutex);
    return QStringList(m_lines.begin(), m_lines.end());
}

qsizetype FeedbackLog::totalChars() const
{
    QMutexLocker lock(&m_mutex);
    return m_totalChars;
}

// An empty directory brings back the default location in reportDirectory.
void FeedbackLog::setReportDirectory(const QString &directory)
{
    QMutexLocker lock(&m_mutex);
    m_reportDirectory = directory;
}

QString FeedbackLog::reportDirectory() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_reportDirectory.isEmpty())
        return m_reportDirectory;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Trimming the header's end leaves exactly one blank line before the log marker, however many
// newlines the header ended with.
QString FeedbackLog::reportContent(const QString &header, const QString &dump)
{
    QString out = rightTrimmed(header);
    out += QStringLiteral("\n\n--- log ---\n");
    out += dump.isEmpty() ? QStringLiteral("(no log lines yet)") : dump;
    out += QLatin1Char('\n');
    return out;
}

// Failures surface as FeedbackReportError when the task is awaited. The file name is fixed, so
// reports in one directory share a path.
QCoro::Task<QString> FeedbackLog::writeReport(QString header)
{
    const QString directory = reportDirectory();
    if (directory.isEmpty())
        throw FeedbackReportError(QStringLiteral("no data directory for the report"));
    if (!QDir().mkpath(directory))
        throw FeedbackReportError(QStringLiteral("cannot create the report directory"));
    const QString path = QDir(directory).filePath(kReportName);
    const QByteArray bytes = reportContent(header, dump()).toUtf8();
    // The temporary file is the owner's before any byte is written, and the report keeps it.
    SaveOptions options;
    options.ownerOnly = true;
    const SaveResult saved = saveFileChecked(path, bytes, options);
    if (!saved.saved())
        throw FeedbackReportError(saved.error);
    co_return path;
}

void FeedbackLog::addSecret(const QString &secret)
{
    // Very short strings would also match inside ordinary words and blot out the log.
    if (secret.size() < 4)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_secrets.contains(secret))
        m_secrets.append(secret);
    // Longer secrets first, so that one containing another is masked whole.
    std::sort(m_secrets.begin(), m_secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

// Entries already stored keep their mask; only later text is affected.
void FeedbackLog::forgetSecret(const QString &secret)
{
    QMutexLocker lock(&m_mutex);
    m_secrets.removeAll(secret);
}

QString FeedbackLog::xmppEntry(int level, const QString &line)
{
    using L = xmpp::Logger::Level;
    // The level arrives as a plain int and is checked before the cast. Other levels give an empty
    // string, which xmppLogger skips.
    if (level != int(L::Info) && level != int(L::Warning) && level != int(L::Error))
        return {};
    const L lv = L(level);
    QString text = line;
    const QString prefix = xmpp::Logger::format(lv, QString());
    if (text.startsWith(prefix))
        text = text.mid(prefix.size());
    // Raw markup may carry a SASL exchange or a message body: keep only what precedes it.
    static const QRegularExpression markup(QStringLiteral("<[A-Za-z!?/]"));
    const QRegularExpressionMatch m = markup.match(text);
    if (m.hasMatch())
        text = text.left(m.capturedStart()) + QStringLiteral("[markup removed]");
    static const QRegularExpression keyValue(
        QStringLiteral("\\b(password|passwd|pass|pwd|secret|token|recovery[ _-]?code|"
                       "response|challenge|proof)(\\s*[=:]\\s*)\\S+"),
        QRegularExpression::CaseInsensitiveOption);
    // Keeps the key and its separator and masks the value up to the next space: "token = abc"
    // keeps "token = ".
    text.replace(keyValue, QStringLiteral("\\1\\2") + kMask);
    // Long unbroken encoded runs look like SASL payloads or keys.
    static const QRegularExpression encoded(QStringLiteral("[A-Za-z0-9+/_=-]{32,}"));
    text.replace(encoded, kMask);
    return xmpp::Logger::levelName(lv) + QLatin1Char(' ') + text;
}

std::shared_ptr<xmpp::Logger> FeedbackLog::xmppLogger()
{
    return std::make_shared<xmpp::Logger>(
        [](xmpp::Logger::Level level, const QString &line) {
            const QString entry = xmppEntry(int(level), line);
            if (!entry.isEmpty())
                FeedbackLog::instance().add(entry);
        },
        xmpp::Logger::Level::Info);
}

// Leaves m_installed and the hooks alone, so a later install still does nothing.
void FeedbackLog::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
    m_totalChars = 0;
    m_secrets.clear();
    m_reportDirectory.clear();
}

} // namespace morvex
