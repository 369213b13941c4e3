#pragma once

#include "domain/workspace/workspace_models.h"

#include <QObject>

namespace morvex {

// A source of workspace items. Tells its listeners through changed() after every change, so that
// a real source can take the sample one's place.
class WorkspaceRepository : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The kind's items in their stored order, as a copy that later changes do not touch; empty
    // when the kind has none.
    virtual QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const = 0;
    // The first item of the kind with that id, or null.
    virtual WorkspaceItemPtr item(WorkspaceKind kind, const QString &id) const = 0;
    // Marks the first item of the kind with that id read, if it is unread, and notifies once;
    // otherwise changes nothing and notifies nobody.
    virtual void markRead(WorkspaceKind kind, const QString &id) = 0;
    // The count on the kind's rail item.
    virtual int badgeFor(WorkspaceKind kind) const = 0;

signals:
    void changed();
};

} // namespace morvex
