#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// The sections of the workspace, in declaration order.
enum class WorkspaceKind { mail, notes, calendar, reminders, agentmail, contacts, rooms };

// Every kind in declaration order.
const QList<WorkspaceKind> &allWorkspaceKinds();

// The base of the workspace items; one subclass per section.
struct WorkspaceItem {
    virtual ~WorkspaceItem() = default;
    QString id;
    bool unread = false;
};

// A demo contact of the contacts section.
struct ContactItem : WorkspaceItem {
    QString name;
    QString jid;
    QString role;
    QString group;
};

using WorkspaceItemPtr = std::shared_ptr<const WorkspaceItem>;

// The open workspace item: its section and its id.
struct WorkspaceSelection {
    WorkspaceKind kind = WorkspaceKind::mail;
    QString itemId;
    bool operator==(const WorkspaceSelection &) const = default;
};

// The source of workspace items, badges and read marks. Emits changed() after every change.
class WorkspaceRepository : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The kind's items in their order; empty when none.
    virtual QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const = 0;
    // The item of the kind with that id, or null.
    virtual WorkspaceItemPtr item(WorkspaceKind kind, const QString &id) const = 0;
    // Marks an existing unread item read and notifies; otherwise does nothing.
    virtual void markRead(WorkspaceKind kind, const QString &id) = 0;
    virtual int badgeFor(WorkspaceKind kind) const = 0;

signals:
    void changed();
};

} // namespace morvex
