#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// The sections of the workspace, in declaration order (the order of the rail's badges).
enum class WorkspaceKind { mail, notes, calendar, reminders, agentmail, contacts, rooms };

// Every kind in declaration order.
const QList<WorkspaceKind> &allWorkspaceKinds();

// What the mail agent did with an agent-mail item.
enum class AgentMailAction { info, replied, draft, forward, sent };

// "WorkspaceKind.mail", "AgentMailAction.forward".
QString toString(WorkspaceKind kind);
QString toString(AgentMailAction action);

struct WorkspaceItem;
using WorkspaceItemPtr = std::shared_ptr<const WorkspaceItem>;

// The base of the workspace items; one subclass per kind of item. Items are values: a change
// is a new item in the old one's place.
struct WorkspaceItem {
    virtual ~WorkspaceItem() = default;

    QString id; // unique within its section

    virtual bool unread() const { return false; }
    virtual bool done() const { return false; }
    // The fields search looks in, joined with single spaces, lower-cased.
    virtual QString searchHay() const = 0;
    // A copy with the unread state set.
    virtual WorkspaceItemPtr copyWithUnread(bool unread) const = 0;

protected:
    WorkspaceItem() = default;
    WorkspaceItem(const WorkspaceItem &) = default;
    WorkspaceItem &operator=(const WorkspaceItem &) = default;
};

// A message of the mail and agent-mail sections.
struct MailItem : WorkspaceItem {
    QString sender; // display name
    QString address;
    QString subject;
    QString preview; // one line
    QString body; // may hold line breaks
    QString timeLabel; // a time or a day word
    bool isUnread = false;
    bool flagged = false; // kept, shown by no view
    std::optional<AgentMailAction> action; // agent mail only

    bool unread() const override { return isUnread; }
    QString searchHay() const override;
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

struct NoteItem : WorkspaceItem {
    QString title;
    QString snippet;
    QString body;
    QString updatedLabel;
    bool pinned = false;

    QString searchHay() const override;
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

struct CalendarItem : WorkspaceItem {
    QString title;
    QString time;
    QString date; // a day label
    QString location;
    QString description;

    QString searchHay() const override;
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

struct ReminderItem : WorkspaceItem {
    QString title;
    QString due;
    QString list;
    bool isDone = false;

    bool done() const override { return isDone; }
    QString searchHay() const override;
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

struct ContactItem : WorkspaceItem {
    QString name;
    QString jid; // bare; the chat that "Message" opens
    QString presence; // "online", "away" or "offline"
    QString role;
    QString group; // "team", "friends" or "beta"
    std::optional<QString> note;

    QString searchHay() const override;
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

struct RoomItem : WorkspaceItem {
    QString name;
    QString topic;
    int members = 0;
    int unreadCount = 0;
    QString description; // such as the latest message

    bool unread() const override { return unreadCount > 0; }
    QString searchHay() const override;
    // Read: no unread messages; unread: at least one.
    WorkspaceItemPtr copyWithUnread(bool unread) const override;
};

// True when the trimmed, lower-cased query is empty or occurs in the item's search text.
bool workspaceMatchesSearch(const WorkspaceItem &item, const QString &query);

// The item open in the shell's detail pane.
struct WorkspaceSelection {
    WorkspaceKind kind = WorkspaceKind::mail;
    QString itemId;
    bool operator==(const WorkspaceSelection &) const = default;
};

size_t qHash(const WorkspaceSelection &selection, size_t seed = 0) noexcept;

} // namespace morvex
