#pragma once

// The program's start: the command line, the data directory of an instance, and the fixed
// sequence of start-up steps, each finished before the next begins.

#include "async/task_scope.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace morvex {

// The instance profile: the rest of the first argument that begins with "--instance=" or
// "instance=" (even when empty), else the environment's MORVEX_INSTANCE, else empty. Used as
// given: neither trimmed nor checked.
QString instanceProfileFrom(const QStringList &args, const std::optional<QString> &environment);
// The first argument that carries an invite (a token in a link, never a bare token) and names
// "join" or "preauth=", whole; or none.
std::optional<QString> inviteArgFrom(const QStringList &args);
// The data directory of a profile: the base itself, or base + "/instances/" + profile.
QString dataDirFor(const QString &base, const QString &profile);

// The limits of the pictures kept in memory, set at start-up (Qt's pixmap cache gets the same
// number of bytes).
inline constexpr int kImageCacheMaxEntries = 2000;
inline constexpr qint64 kImageCacheMaxBytes = 209'715'200;
void limitImageCaches();

// Named steps run in order; the first failure stops the sequence and is reported.
class StartupSequence {
public:
    using Step = std::function<QCoro::Task<void>()>;
    void add(QString name, Step step);
    QStringList names() const;
    // True when every step finished; on a failure, failedStep() and failure() say which and why
    // (the failure is also logged).
    QCoro::Task<bool> run();
    QString failedStep() const { return m_failedStep; }
    QString failure() const { return m_failure; }

private:
    struct Named {
        QString name;
        Step step;
    };
    QList<Named> m_steps;
    QString m_failedStep;
    QString m_failure;
    TaskScope m_tasks; // a sequence that goes ends its run at the step it waits for
};

} // namespace morvex
