/*
 * Describes the machine a feedback message comes from and builds that message's first lines and
 * its address. Files under a root directory are reduced to a key=value dump, which is parsed into
 * a map and formatted as a few readable lines. The reading runs on a worker under a time limit
 * while the calling coroutine polls it. When it is late, throws or yields nothing usable, a
 * shorter description from Qt's own system queries takes its place.
 */
#include "data/feedback/feedback_report.h"

#include "async/off_thread.h"
#include "async/scheduler.h"
#include "domain/jid_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <cmath>
#include <memory>

namespace morvex {

namespace {

// A file that cannot be opened gives the same empty text as an empty one, so callers need one test
// for both.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The files read here are small; a bound keeps a strange one from being read whole.
    return QString::fromUtf8(f.read(1 << 20));
}

bool present(const QString &value)
{
    const QString v = value.trimmed();
    return !v.isEmpty() && v != QLatin1String("null");
}

// PRETTY_NAME wins when it has a value; otherwise NAME and VERSION are joined, and the final trim
// removes the space left by a missing part.
QString osReleaseName(const QString &root)
{
    const QString text = readText(QDir(root).filePath(QStringLiteral("etc/os-release")));
    QString pretty, name, version;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Strips one pair of matching quotes; a value opened with one kind and closed with the
        // other stays whole. The length test keeps a lone quote character from counting as both
        // ends.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith('\'')) &&
            value.endsWith(value.front()))
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(eq);
        if (key == QLatin1String("PRETTY_NAME"))
            pretty = value;
        else if (key == QLatin1String("NAME"))
            name = value;
        else if (key == QLatin1String("VERSION"))
            version = value;
    }
    if (!pretty.isEmpty())
        return pretty;
    return (name + QLatin1Char(' ') + version).trimmed();
}

} // namespace

QString readMachineDump(const QString &root)
{
    const QDir r(root);
    QStringList lines;

    const QString vendor = readText(r.filePath(QStringLiteral("sys/class/dmi/id/sys_vendor")));
    const QString product = readText(r.filePath(QStringLiteral("sys/class/dmi/id/product_name")));
    const QString model = (vendor.trimmed() + QLatin1Char(' ') + product.trimmed()).trimmed();
    if (!model.isEmpty())
        lines << QStringLiteral("model=") + model;

    // Physical cores: distinct (physical id, core id) pairs; without them the "cpu cores" field.
    const QString cpuinfo = readText(r.filePath(QStringLiteral("proc/cpuinfo")));
    QString cpuName, physical, coresField;
    QSet<QString> cores;
    // The variable physical holds the last package id seen, so this relies on "physical id" coming
    // before "core id" in a processor's block. Two hardware threads of one core give the same
    // pair, such as 0:3, and the set counts it once.
    for (const QString &raw : cpuinfo.split(QLatin1Char('\n'))) {
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString key = raw.left(colon).trimmed();
        const QString value = raw.mid(colon + 1).trimmed();
        if (key == QLatin1String("model name") && cpuName.isEmpty())
            cpuName = value;
        else if (key == QLatin1String("physical id"))
            physical = value;
        else if (key == QLatin1String("core id"))
            cores.insert(physical + QLatin1Char(':') + value);
        else if (key == QLatin1String("cpu cores") && coresField.isEmpty())
            coresField = value;
    }
    if (!cpuName.isEmpty())
        lines << QStringLiteral("cpu=") + cpuName;
    if (!cores.isEmpty())
        lines << QStringLiteral("cores=") + QString::number(cores.size());
    else if (!coresField.isEmpty())
        lines << QStringLiteral("cores=") + coresField;

    const QString meminfo = readText(r.filePath(QStringLiteral("proc/meminfo")));
    static const QRegularExpression memTotal(QStringLiteral("^MemTotal:\\s*(\\d+)\\s*kB"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = memTotal.match(meminfo);
    // The field is in units of 1024 bytes while the dump carries bytes: 16384 kB becomes
    // ram=16777216.
    if (m.hasMatch())
        lines << QStringLiteral("ram=") + QString::number(m.captured(1).toLongLong() * 1024);

    // The release name comes from the given root, but the kernel version is that of the running
    // system, whatever the root.
    const QString os = osReleaseName(root);
    if (!os.isEmpty())
        lines << QStringLiteral("os=") +
                (os + QLatin1Char(' ') + QSysInfo::kernelVersion()).trimmed();
    return lines.join(QLatin1Char('\n'));
}

QMap<QString, QString> parseSpecDump(const QString &output)
{
    QMap<QString, QString> out;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Cuts at the first equals sign, so a value may hold more of them: a=b=c gives key a and
        // value b=c. A repeated key keeps its last value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        out.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

QString formatBytes(qint64 n)
{
    constexpr qint64 mib = 1048576;
    constexpr qint64 gib = 1073741824;
    if (n < 1)
        return {};
    if (n < gib)
        return QString::number(qint64(std::round(double(n) / mib))) + QStringLiteral(" MB");
    const double g = double(n) / gib;
    // One decimal below ten, none from there on: 8589934592 bytes give "8.0 GB" and 17179869184
    // give "16 GB".
    return QString::number(g, 'f', g < 10 ? 1 : 0) + QStringLiteral(" GB");
}

QString formatSpecLines(const QMap<QString, QString> &specs)
{
    QStringList lines;
    if (present(specs.value(QStringLiteral("model"))))
        lines << specs.value(QStringLiteral("model")).trimmed();
    if (present(specs.value(QStringLiteral("cpu"))))
        lines << specs.value(QStringLiteral("cpu")).trimmed();
    if (present(specs.value(QStringLiteral("cores"))))
        lines << specs.value(QStringLiteral("cores")).trimmed() + QStringLiteral(" cores");
    if (present(specs.value(QStringLiteral("ram")))) {
        bool ok = false;
        const qint64 ram = specs.value(QStringLiteral("ram")).trimmed().toLongLong(&ok);
        if (ok && ram > 0)
            lines << formatBytes(ram);
    }
    if (present(specs.value(QStringLiteral("os"))))
        lines << specs.value(QStringLiteral("os")).trimmed();
    return lines.join(QLatin1Char('\n'));
}

QString feedbackArchLabel()
{
    const QString arch = QSysInfo::buildCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    return arch;
}

QString feedbackOsName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType();
#endif
}

QString fallbackSpecs()
{
    QStringList lines;
    const QString os = QSysInfo::prettyProductName().trimmed();
    if (!os.isEmpty())
        lines << os;
    const int cpus = QThread::idealThreadCount();
    if (cpus > 0)
        lines << QString::number(cpus) + QStringLiteral(" cores");
    lines << feedbackArchLabel();
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> machineSpecs(std::function<QString()> query, std::chrono::milliseconds limit)
{
    // The query reads files only; it runs on a worker so that a slow file system never holds the
    // event loop, and its answer is not awaited beyond the limit.
    auto read = [query = std::move(query)]() -> QString {
        // A failing query turns into empty output, which leads to the fallback below instead of an
        // exception in the awaiting caller.
        try {
            return query();
        } catch (...) {
            return {};
        }
    };
    // Started here; a job not done by the limit runs to its end unawaited.
    QCoro::Task<QString> run = runOffThread(std::move(read));
    // Checked every few milliseconds, so that neither a slow query nor the limit holds anything.
    QElapsedTimer waited;
    waited.start();
    while (!run.isReady() && waited.elapsed() < limit.count())
        co_await Scheduler::system().sleep(std::chrono::milliseconds(10));
    // Readiness is asked again because the job may have finished during the last sleep; its answer
    // is then used even if the limit has just passed. Only a finished task is awaited, so this
    // line cannot hold the caller.
    const QString output = run.isReady() ? (co_await std::move(run)).trimmed() : QString();
    if (output.isEmpty())
        co_return fallbackSpecs();
    const QString description = formatSpecLines(parseSpecDump(output));
    // Output without a known key, such as foo=1, is not empty yet formats to nothing, hence this
    // second way to the fallback.
    co_return description.isEmpty() ? fallbackSpecs() : description;
}

QCoro::Task<QString> machineSpecs()
{
    // The lambda is needed because readMachineDump takes a root, and its default value applies
    // only in a direct call, not through a std::function without parameters.
    return machineSpecs([] { return readMachineDump(); });
}

// With version 1.4.0, build 27 and label x64 on Linux the first line reads "1.4.0+27 · linux ·
// x64"; an empty build drops the plus sign too. Both returns end in a line break, so text added
// after the draft starts on a new line.
QString feedbackDraft(const QString &version, const QString &build, const QString &specs,
                      const QString &arch)
{
    const QString v = version.trimmed();
    const QString b = build.trimmed();
    const QString versionPart = b.isEmpty() ? v : v + QLatin1Char('+') + b;
    const QString first = versionPart + QStringLiteral(" · ") + feedbackOsName() +
        QStringLiteral(" · ") + arch.trimmed();
    const QString description = specs.trimmed();
    if (description.isEmpty())
        return first + QLatin1Char('\n');
    return first + QLatin1Char('\n') + description + QLatin1Char('\n');
}

QString feedbackTargetJid(const QString &ownJid, const QString &defaultDomain)
{
    const QString bare = bareJid(ownJid.trimmed());
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    const QString domain =
        (at < 0 || at == bare.size() - 1) ? defaultDomain.trimmed() : bare.mid(at + 1);
    return QStringLiteral("feedback@") + domain;
}

} // namespace morvex
