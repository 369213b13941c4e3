#include "app/startup.h"

#include "data/network/invite_link.h"
#include "presentation/widgets/image_memory_cache.h"

#include <QDebug>

#include <exception>

namespace morvex {

void limitImageCaches()
{
    ImageMemoryCache::setLimits(kImageCacheMaxEntries, kImageCacheMaxBytes);
}

QString instanceProfileFrom(const QStringList &args, const std::optional<QString> &environment)
{
    static const QString longPrefix = QStringLiteral("--instance=");
    static const QString shortPrefix = QStringLiteral("instance=");
    for (const QString &arg : args) {
        if (arg.startsWith(longPrefix))
            return arg.mid(longPrefix.size());
        if (arg.startsWith(shortPrefix))
            return arg.mid(shortPrefix.size());
    }
    return environment.value_or(QString());
}

std::optional<QString> inviteArgFrom(const QStringList &args)
{
    for (const QString &arg : args) {
        if (!arg.contains(QLatin1String("join")) && !arg.contains(QLatin1String("preauth=")))
            continue;
        if (inviteTokenFromText(arg, false))
            return arg;
    }
    return std::nullopt;
}

QString dataDirFor(const QString &base, const QString &profile)
{
    if (profile.isEmpty())
        return base;
    return base + QStringLiteral("/instances/") + profile;
}

void StartupSequence::add(QString name, Step step)
{
    m_steps.append({std::move(name), std::move(step)});
}

QStringList StartupSequence::names() const
{
    QStringList out;
    for (const Named &s : m_steps)
        out << s.name;
    return out;
}

QCoro::Task<bool> StartupSequence::run()
{
    for (const Named &s : m_steps) {
        QString failure;
        try {
            co_await guarded(m_tasks, s.step());
            continue;
        } catch (const ScopeClosed &) {
            throw;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        m_failedStep = s.name;
        m_failure = failure;
        qCritical().noquote() << QStringLiteral("[startup] %1 failed: %2").arg(s.name, failure);
        co_return false;
    }
    co_return true;
}

} // namespace morvex
