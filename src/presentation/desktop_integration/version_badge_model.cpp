#include "presentation/desktop_integration/version_badge_model.h"

#include "presentation/desktop_integration/desktop_integration.h"
#include "presentation/i18n/app_localizations.h"
#include "services/updater/app_updater.h"

#include <QDebug>
#include <QPointer>

#ifndef MORVEX_VERSION
#define MORVEX_VERSION "0.0.0"
#endif
#ifndef MORVEX_BUILD_NUMBER
#define MORVEX_BUILD_NUMBER ""
#endif

namespace morvex {

QString versionBadgeText(const AppVersionInfo &info)
{
    const QString build = info.buildNumber.trimmed();
    if (build.isEmpty())
        return info.version;
    return info.version + QLatin1Char('+') + build;
}

VersionBadgeDeps VersionBadgeDeps::process()
{
    VersionBadgeDeps d;
    d.updater = AppUpdater::current();
    d.allowWindowClose = [] {
        if (DesktopIntegration *desktop = DesktopIntegration::current())
            desktop->allowClose();
    };
    return d;
}

// The badge's listener of the updater, registered from its creation until the badge goes.
class VersionBadgeModel::UpdaterBridge final : public UpdaterListener {
public:
    UpdaterBridge(VersionBadgeModel *model, UpdaterBackend *backend)
        : m_model(model), m_backend(backend)
    {
        if (m_backend)
            m_backend->addListener(this);
    }
    ~UpdaterBridge() override
    {
        if (m_backend)
            m_backend->removeListener(this);
    }

    void onUpdaterError(const QString &message) override { m_model->onUpdaterError(message); }
    void onCheckingForUpdate() override { m_model->onUpdaterChecking(); }
    void onUpdateAvailable() override { m_model->finishCheck(CheckFeedback::hit); }
    void onUpdateNotAvailable() override { m_model->finishCheck(CheckFeedback::miss); }
    void onBeforeQuitForUpdate() override
    {
        // Closing normally hides the window to the tray; the updater must be able to close it.
        if (m_model->m_deps.allowWindowClose)
            m_model->m_deps.allowWindowClose();
    }

private:
    VersionBadgeModel *m_model;
    UpdaterBackend *m_backend;
};

AppVersionInfo VersionBadgeModel::buildVersion()
{
    return {QStringLiteral(MORVEX_VERSION), QStringLiteral(MORVEX_BUILD_NUMBER)};
}

VersionBadgeModel::VersionBadgeModel(VersionBadgeDeps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_scheduler(m_deps.scheduler ? m_deps.scheduler : &Scheduler::system()),
      m_timer(*m_scheduler, this)
{
    if (!m_deps.log)
        m_deps.log = [](const QString &line) { qInfo().noquote() << line; };
    m_bridge = std::make_unique<UpdaterBridge>(
        this, m_deps.updater ? &m_deps.updater->backend() : nullptr);
    m_tasks.spawn("[version_badge] version", loadVersion());
}

VersionBadgeModel::~VersionBadgeModel()
{
    m_timer.cancel();
    m_tasks.close();
    m_bridge.reset();
}

QCoro::Task<void> VersionBadgeModel::loadVersion()
{
    AppVersionInfo info;
    // A copy: its captures must outlive this model if the model goes while it waits.
    if (const auto load = m_deps.loadVersion)
        info = co_await guarded(m_tasks, load());
    else
        info = buildVersion();
    m_version = versionBadgeText(info);
    emit changed();
}

QString VersionBadgeModel::label() const
{
    if (!m_version)
        return QString();
    if (m_checking)
        return AppLocalizations::of().versionBadgeChecking();
    if (m_feedback != CheckFeedback::idle)
        return QStringLiteral("v") + *m_version + QStringLiteral(" \u2713");
    return QStringLiteral("v") + *m_version;
}

void VersionBadgeModel::tap()
{
    if (m_checking)
        return;
    m_checking = true;
    m_feedback = CheckFeedback::idle;
    m_timer.start(kNoAnswerFallback, [this] {
        if (m_checking)
            finishCheck(CheckFeedback::miss);
    });
    emit changed();
    m_tasks.spawn("[version_badge] check", runCheck());
}

QCoro::Task<void> VersionBadgeModel::runCheck()
{
    AppUpdater *updater = m_deps.updater;
    std::exception_ptr failed;
    try {
        if (!updater)
            throw UpdaterError("no updater in this program");
        co_await guarded(m_tasks, updater->checkNow());
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed)
        co_return;
    m_deps.log(QStringLiteral("[version_badge] check invoke failed: ") +
               AppUpdater::describe(failed) +
               QStringLiteral("\nwhile asking the updater to check"));
    // The 45 s fallback then finds no check running.
    m_checking = false;
    emit changed();
}

void VersionBadgeModel::onUpdaterChecking()
{
    // Also for the updater's scheduled checks, which have no fallback of their own.
    if (m_checking)
        return;
    m_checking = true;
    emit changed();
}

void VersionBadgeModel::onUpdaterError(const QString &message)
{
    m_deps.log(QStringLiteral("[version_badge] updater error: ") + message);
    if (m_feedback == CheckFeedback::idle)
        stopCheckingSilently();
}

void VersionBadgeModel::stopCheckingSilently()
{
    m_timer.cancel();
    if (!m_checking)
        return;
    m_checking = false;
    emit changed();
}

void VersionBadgeModel::finishCheck(CheckFeedback result)
{
    // The first result of a check wins.
    if (m_feedback != CheckFeedback::idle)
        return;
    m_timer.cancel();
    m_checking = false;
    m_feedback = result;
    armFeedbackReset();
    emit changed();
}

void VersionBadgeModel::armFeedbackReset()
{
    m_timer.start(kFeedbackShown, [this] {
        m_feedback = CheckFeedback::idle;
        m_checking = false;
        emit changed();
    });
}

} // namespace morvex
