#pragma once

// What the version chip shows: the running version, "checking…" while an update check runs,
// and a check mark for 2.5 s when a check ends (or 45 s after a tap that got no answer). It
// starts manual checks through the updater and follows the updater's events while it exists.

#include "async/scheduler.h"
#include "async/task_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class AppUpdater;
class UpdaterBackend;

enum class CheckFeedback { idle, hit, miss };

struct AppVersionInfo {
    QString version;
    QString buildNumber;
};

// "1.2.3", or "1.2.3+45" when the build number is not blank.
QString versionBadgeText(const AppVersionInfo &info);

struct VersionBadgeDeps {
    Scheduler *scheduler = nullptr; // Scheduler::system() when null
    AppUpdater *updater = nullptr; // no checks without one
    // Lets the window close normally, for an updater that quits to install.
    std::function<void()> allowWindowClose;
    // The running version; this build's when empty.
    std::function<QCoro::Task<AppVersionInfo>()> loadVersion;
    std::function<void(const QString &line)> log; // the debug log when empty

    // The process's updater, scheduler and desktop integration.
    static VersionBadgeDeps process();
};

class VersionBadgeModel final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kNoAnswerFallback {45'000};
    static constexpr std::chrono::milliseconds kFeedbackShown {2'500};

    explicit VersionBadgeModel(VersionBadgeDeps deps, QObject *parent = nullptr);
    ~VersionBadgeModel() override;

    static AppVersionInfo buildVersion();

    const std::optional<QString> &version() const { return m_version; }
    bool checking() const { return m_checking; }
    CheckFeedback feedback() const { return m_feedback; }
    bool timerPending() const { return m_timer.isActive(); }
    // Empty while the version is unknown.
    QString label() const;
    bool enabled() const { return !m_checking; }

    // A tap on the chip: starts a manual check unless one runs.
    void tap();

signals:
    void changed();

private:
    class UpdaterBridge;
    friend class UpdaterBridge;

    QCoro::Task<void> loadVersion();
    QCoro::Task<void> runCheck();
    void onUpdaterChecking();
    void onUpdaterError(const QString &message);
    void finishCheck(CheckFeedback result);
    void armFeedbackReset();
    void stopCheckingSilently();

    VersionBadgeDeps m_deps;
    Scheduler *m_scheduler;
    std::optional<QString> m_version;
    bool m_checking = false;
    CheckFeedback m_feedback = CheckFeedback::idle;
    OneShotTimer m_timer;
    std::unique_ptr<UpdaterBridge> m_bridge;
    TaskScope m_tasks;
};

} // namespace morvex
