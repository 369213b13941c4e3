#pragma once

#include "domain/workspace/workspace_repository.h"

#include <QHash>

namespace morvex {

// The workspace sections over fixed sample data held in memory. Nothing is fetched or stored;
// read marks last as long as the object.
class DemoWorkspaceRepository final : public WorkspaceRepository {
    Q_OBJECT
public:
    // The contacts' addresses are on domain; the deployment's default domain when empty.
    explicit DemoWorkspaceRepository(const QString &domain = QString(), QObject *parent = nullptr);

    QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const override;
    WorkspaceItemPtr item(WorkspaceKind kind, const QString &id) const override;
    void markRead(WorkspaceKind kind, const QString &id) override;
    int badgeFor(WorkspaceKind kind) const override;

private:
    void seed(const QString &domain);

    QHash<WorkspaceKind, QList<WorkspaceItemPtr>> items_;
};

} // namespace morvex
