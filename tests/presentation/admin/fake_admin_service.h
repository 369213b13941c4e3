/*
 * Replaces the server side of the administration pages in tests. Each command first awaits step(),
 * which notes the call, waits at the gate if one is closed and throws if a failure was set. Only
 * after that does a command read or change the tables, so a failed one is counted but leaves them
 * as they were. A test fills the tables, sets hold() or failNext, starts a command and then looks
 * at calls.
 */
#pragma once

// An administration client that answers from the test's tables, counts its calls, and can hold
// a command until the test lets it go.

#include "async/completer.h"
#include "data/network/features/xmpp_admin_service.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <memory>

namespace morvex::test {

// Must outlive the commands started on it: a held step() reads failNext after it wakes.
class FakeAdminService : public XmppAdminService {
public:
    explicit FakeAdminService(const QString &ownJid = QStringLiteral("admin@example.org"))
        : XmppAdminService(ownJid, RawIq {})
    { }

    QList<AdminUserRow> users;
    QList<AdminOnlineSession> sessions;
    QStringList modules;
    // The next call of that kind fails with this message (once).
    std::optional<QString> failNext;
    // Read only when failNext is set. It is not cleared with it, so it holds for later failures
    // too.
    bool failOther = false; // the failure is not an AdminException
    QStringList calls; // "name arg..." of every call in order
    // Counts the links made, after step(), so a failed call uses up no number and the first link
    // ends in t=1.
    int invites = 0;

    // While set, every command waits for release() before it answers.
    void hold() { gate_ = std::make_unique<Completer>(); }
    // Leaves the completed gate in place, so later commands pass straight through until hold()
    // makes a new one.
    void release()
    {
        if (gate_)
            gate_->complete();
    }

    QCoro::Task<QList<AdminUserRow>> listUsers(QSet<QString> online) override
    {
        co_await step(QStringLiteral("listUsers"));
        // Works on a copy, so the flags in the table stay as the test wrote them. The online flag
        // of the answer comes from the argument alone, and a disabled row is offline even when its
        // jid is in the set.
        QList<AdminUserRow> rows = users;
        for (AdminUserRow &row : rows)
            row.online = !row.disabled && online.contains(row.jid);
        co_return rows;
    }
    QCoro::Task<QString> createInvite() override
    {
        co_await step(QStringLiteral("createInvite"));
        ++invites;
        co_return QStringLiteral("https://example.org/invite?t=%1").arg(invites);
    }
    QCoro::Task<void> addUser(QString username, QString password) override
    {
        co_await step(QStringLiteral("addUser ") + username + QLatin1Char(' ') + password);
        users << AdminUserRow {username, username + QStringLiteral("@example.org"), false, false};
    }
    QCoro::Task<QString> resetPassword(QString jid, QString password) override
    {
        co_await step(QStringLiteral("resetPassword ") + jid + QLatin1Char(' ') + password);
        co_return QStringLiteral("done");
    }
    // Only records the call: the row's disabled flag in the table does not change.
    QCoro::Task<QString> disableUser(QString jid) override
    {
        co_await step(QStringLiteral("disableUser ") + jid);
        co_return QStringLiteral("done");
    }
    QCoro::Task<QString> enableUser(QString jid) override
    {
        co_await step(QStringLiteral("enableUser ") + jid);
        co_return QStringLiteral("done");
    }
    QCoro::Task<QString> endUserSession(QString jid) override
    {
        co_await step(QStringLiteral("endUserSession ") + jid);
        co_return QStringLiteral("done");
    }
    // A batch is one entry in calls, with the jids joined by commas. A jid without a row is passed
    // over.
    QCoro::Task<void> deleteUsers(QStringList jids) override
    {
        co_await step(QStringLiteral("deleteUsers ") + jids.join(QLatin1Char(',')));
        for (const QString &jid : jids)
            users.removeIf([&](const AdminUserRow &r) { return r.jid == jid; });
    }
    QCoro::Task<QList<AdminOnlineSession>> listOnlineSessions() override
    {
        co_await step(QStringLiteral("listOnlineSessions"));
        // A copy: the task's result would otherwise take the member itself.
        const QList<AdminOnlineSession> copy = sessions;
        co_return copy;
    }
    QCoro::Task<QStringList> listModules() override
    {
        co_await step(QStringLiteral("listModules"));
        const QStringList copy = modules;
        co_return copy;
    }
    QCoro::Task<QString> reloadConfig() override
    {
        co_await step(QStringLiteral("reloadConfig"));
        co_return QStringLiteral("Configuration reloaded");
    }
    QCoro::Task<QString> shutdownServer() override
    {
        co_await step(QStringLiteral("shutdownServer"));
        co_return QStringLiteral("Server is about to shut down");
    }

    // Matches by prefix: "addUser" counts every such call, "addUser dave secret1" only those that
    // start with these arguments.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    QCoro::Task<void> step(QString call)
    {
        // Noted before the wait, so a test can count a command that is still held.
        calls << call;
        if (gate_ && !gate_->isCompleted()) {
            QPointer<Completer> gate = gate_.get();
            co_await qCoro(gate.data(), &Completer::completed);
        }
        // Looked at after the wait, so a failure may be set while the command is held. It is
        // cleared before the throw, and the next call succeeds.
        if (failNext) {
            const QString message = *failNext;
            failNext.reset();
            if (failOther)
                throw std::runtime_error(message.toStdString());
            throw AdminException(message);
        }
    }

    std::unique_ptr<Completer> gate_;
};

// Uses the domain that addUser uses. The online flag counts where a row is given to a function
// directly; listUsers works it out anew.
inline AdminUserRow userRow(const QString &name, bool online = false, bool disabled = false)
{
    return {name, name + QStringLiteral("@example.org"), online, disabled};
}

} // namespace morvex::test
