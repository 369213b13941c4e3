#include "domain/workspace/workspace_records.h"

namespace morvex {

const QList<WorkspaceKind> &allWorkspaceKinds()
{
    static const QList<WorkspaceKind> kinds {
        WorkspaceKind::mail,      WorkspaceKind::notes,     WorkspaceKind::calendar,
        WorkspaceKind::reminders, WorkspaceKind::agentmail, WorkspaceKind::contacts,
        WorkspaceKind::rooms,
    };
    return kinds;
}

} // namespace morvex
