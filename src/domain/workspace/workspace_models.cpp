#include "domain/workspace/workspace_models.h"

#include <QStringList>

namespace morvex {

namespace {

QString hay(const QStringList &fields)
{
    return fields.join(QLatin1Char(' ')).toLower();
}

template<typename T> WorkspaceItemPtr sameCopy(const T &item)
{
    return std::make_shared<const T>(item);
}

} // namespace

const QList<WorkspaceKind> &allWorkspaceKinds()
{
    static const QList<WorkspaceKind> kinds {
        WorkspaceKind::mail,      WorkspaceKind::notes,     WorkspaceKind::calendar,
        WorkspaceKind::reminders, WorkspaceKind::agentmail, WorkspaceKind::contacts,
        WorkspaceKind::rooms,
    };
    return kinds;
}

QString toString(WorkspaceKind kind)
{
    switch (kind) {
    case WorkspaceKind::mail:
        return QStringLiteral("WorkspaceKind.mail");
    case WorkspaceKind::notes:
        return QStringLiteral("WorkspaceKind.notes");
    case WorkspaceKind::calendar:
        return QStringLiteral("WorkspaceKind.calendar");
    case WorkspaceKind::reminders:
        return QStringLiteral("WorkspaceKind.reminders");
    case WorkspaceKind::agentmail:
        return QStringLiteral("WorkspaceKind.agentmail");
    case WorkspaceKind::contacts:
        return QStringLiteral("WorkspaceKind.contacts");
    case WorkspaceKind::rooms:
        return QStringLiteral("WorkspaceKind.rooms");
    }
    return QString();
}

QString toString(AgentMailAction action)
{
    switch (action) {
    case AgentMailAction::info:
        return QStringLiteral("AgentMailAction.info");
    case AgentMailAction::replied:
        return QStringLiteral("AgentMailAction.replied");
    case AgentMailAction::draft:
        return QStringLiteral("AgentMailAction.draft");
    case AgentMailAction::forward:
        return QStringLiteral("AgentMailAction.forward");
    case AgentMailAction::sent:
        return QStringLiteral("AgentMailAction.sent");
    }
    return QString();
}

QString MailItem::searchHay() const
{
    return hay({sender, address, subject, preview, body});
}

WorkspaceItemPtr MailItem::copyWithUnread(bool unread) const
{
    auto copy = std::make_shared<MailItem>(*this);
    copy->isUnread = unread;
    return copy;
}

QString NoteItem::searchHay() const
{
    return hay({title, snippet, body});
}

WorkspaceItemPtr NoteItem::copyWithUnread(bool) const
{
    return sameCopy(*this);
}

QString CalendarItem::searchHay() const
{
    return hay({title, location, description, date, time});
}

WorkspaceItemPtr CalendarItem::copyWithUnread(bool) const
{
    return sameCopy(*this);
}

QString ReminderItem::searchHay() const
{
    return hay({title, due, list});
}

WorkspaceItemPtr ReminderItem::copyWithUnread(bool) const
{
    return sameCopy(*this);
}

QString ContactItem::searchHay() const
{
    return hay({name, jid, role, group});
}

WorkspaceItemPtr ContactItem::copyWithUnread(bool) const
{
    return sameCopy(*this);
}

QString RoomItem::searchHay() const
{
    return hay({name, topic, description});
}

WorkspaceItemPtr RoomItem::copyWithUnread(bool unread) const
{
    auto copy = std::make_shared<RoomItem>(*this);
    if (!unread)
        copy->unreadCount = 0;
    else if (copy->unreadCount <= 0)
        copy->unreadCount = 1;
    return copy;
}

bool workspaceMatchesSearch(const WorkspaceItem &item, const QString &query)
{
    const QString q = query.trimmed().toLower();
    return q.isEmpty() || item.searchHay().contains(q);
}

size_t qHash(const WorkspaceSelection &selection, size_t seed) noexcept
{
    return qHashMulti(seed, int(selection.kind), selection.itemId);
}

} // namespace morvex
