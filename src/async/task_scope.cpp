#include "async/task_scope.h"

#include <QDebug>

#include <exception>
#include <mutex>

namespace morvex {

namespace {

std::mutex &sinkMutex()
{
    static std::mutex m;
    return m;
}

TaskFailureSink &sinkSlot()
{
    static TaskFailureSink sink;
    return sink;
}

} // namespace

// Owns the spawned task; its own Task is dropped, so the frame frees itself when it ends. The
// state keeps the running count valid after the scope is gone.
QCoro::Task<> TaskScope::runDetached(const char *tag, QCoro::Task<> task,
                                     std::shared_ptr<TaskGuard::State> state)
{
    ++state->running;
    try {
        co_await std::move(task);
    } catch (const ScopeClosed &) {
        // its owner closed while it waited: ended on purpose
    } catch (const std::exception &e) {
        reportTaskFailure(tag, QString::fromUtf8(e.what()));
    } catch (...) {
        reportTaskFailure(tag, QStringLiteral("unknown exception"));
    }
    --state->running;
}

TaskScope::TaskScope() : m_state(std::make_shared<TaskGuard::State>()) { }

TaskScope::~TaskScope()
{
    close();
}

void TaskScope::spawn(const char *tag, QCoro::Task<> task)
{
    // The wrapper's own Task is dropped on purpose: QCoro then frees the frame when it ends.
    [[maybe_unused]] auto detached = runDetached(tag, std::move(task), m_state);
}

void TaskScope::close()
{
    m_state->closed = true;
}

void TaskScope::reopen()
{
    if (m_state->closed)
        m_state = std::make_shared<TaskGuard::State>();
}

void setTaskFailureSink(TaskFailureSink sink)
{
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void reportTaskFailure(const char *tag, const QString &what)
{
    TaskFailureSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    const char *label = tag ? tag : "[task]";
    if (sink)
        sink(label, what);
    else
        qWarning().noquote() << label << "detached task failed:" << what;
}

} // namespace morvex
