/*
 * Fills the workspace list and the detail pane from the model's current view, search text and
 * selection, and sends clicks in them back to the shell. refreshWorkspace() does nothing in a view
 * without a workspace kind. The list is created on first need and then reused.
 */
#include "presentation/shell/adaptive_chat_shell.h"

#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/workspace/ulvo_workspace_detail.h"
#include "presentation/workspace/ulvo_workspace_list.h"

#include <QVBoxLayout>

namespace morvex {

// Unchecked cast: workspaceSlot_ must hold an UlvoWorkspaceDetail.
UlvoWorkspaceDetail *AdaptiveChatShell::workspaceDetail() const
{
    return static_cast<UlvoWorkspaceDetail *>(workspaceSlot_);
}

void AdaptiveChatShell::openContactChat(const QString &jid)
{
    change([](ShellModel &m) { shellOpenContactChat(m); });
    bloc_->dispatch(CreateChat {jid, std::nullopt, std::nullopt, std::nullopt});
}

void AdaptiveChatShell::refreshWorkspace()
{
    const std::optional<WorkspaceKind> kind = workspaceKind(model_.view);
    if (!kind)
        return;

    // The list is touched only while the roster panel shows it; the detail below is updated in
    // either case.
    if (rosterPanel_ && rosterPanel_->bodyKind() == RosterBodyKind::workspaceList) {
        QWidget *slot = rosterPanel_->workspaceListSlot();
        if (!workspaceList_) {
            auto *box = new QVBoxLayout(slot);
            box->setContentsMargins(0, 0, 0, 0);
            workspaceList_ = new UlvoWorkspaceList({}, slot);
            box->addWidget(workspaceList_);
        }
        UlvoWorkspaceListInputs in;
        in.kind = *kind;
        in.repository = workspace_.get();
        in.query = model_.searchText;
        // A selection belongs to one kind. With a mail item selected and contacts on show, the
        // list gets no selected id and the detail gets no item.
        if (model_.workspaceSelection && model_.workspaceSelection->kind == *kind)
            in.selectedItemId = model_.workspaceSelection->itemId;
        in.onSelect = [this](const QString &id) { selectWorkspace(id); };
        in.treeCollapse = model_.treeCollapse;
        in.onToggleGroup = [this](const QString &id) { toggleTreeGroup(id); };
        workspaceList_->setInputs(in);
    }

    UlvoWorkspaceDetailInputs d;
    d.kind = *kind;
    if (workspace_ && model_.workspaceSelection && model_.workspaceSelection->kind == *kind)
        d.item = workspace_->item(*kind, model_.workspaceSelection->itemId);
    d.onClose = [this] { closeActiveDetail(); };
    // Without an item the cast gives null, so onMessage stays unset. The JID is captured by value,
    // so the callback does not depend on the item staying alive.
    if (const auto *contact = dynamic_cast<const ContactItem *>(d.item.get())) {
        const QString jid = contact->jid;
        d.onMessage = [this, jid] { openContactChat(jid); };
    }
    // Replying is shown with the demo content but not built: it does nothing.
    if (model_.showDemoChrome &&
        (*kind == WorkspaceKind::mail || *kind == WorkspaceKind::agentmail))
        d.onReply = [] {};
    d.windowWidth = width();
    workspaceDetail()->setInputs(d);
}

} // namespace morvex
