/*
 * Translates the shell's model into inputs for a list widget and a detail widget. Each refresh
 * derives the section from the model's view, fills a fresh input struct per widget and hands over
 * the stored operations as callbacks. The detail exists from construction, while the list waits
 * until the roster panel offers its slot.
 */
#include "presentation/shell/shell_workspace.h"

#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/shell/shell_model.h"
#include "presentation/workspace/ulvo_workspace_detail.h"
#include "presentation/workspace/ulvo_workspace_list.h"

#include <QVBoxLayout>

namespace morvex {

ShellWorkspace::ShellWorkspace(Actions actions)
    : actions_(std::move(actions)), detail_(new UlvoWorkspaceDetail)
{ }

void ShellWorkspace::refresh(const ShellModel &model, UlvoRosterPanel *rosterPanel,
                             WorkspaceRepository *repository, int windowWidth)
{
    const std::optional<WorkspaceKind> kind = workspaceKind(model.view);
    if (!kind)
        return;

    // The list is built once, on the first refresh that finds the slot showing, and later
    // refreshes only replace its inputs. The layout must be created with it, since a widget can
    // hold just one.
    if (rosterPanel && rosterPanel->bodyKind() == RosterBodyKind::workspaceList) {
        QWidget *slot = rosterPanel->workspaceListSlot();
        if (!list_) {
            auto *box = new QVBoxLayout(slot);
            box->setContentsMargins(0, 0, 0, 0);
            list_ = new UlvoWorkspaceList({}, slot);
            box->addWidget(list_);
        }
        UlvoWorkspaceListInputs in;
        in.kind = *kind;
        in.repository = repository;
        in.query = model.searchText;
        // A selection made in another section is ignored, so its id is never looked up under this
        // kind.
        if (model.workspaceSelection && model.workspaceSelection->kind == *kind)
            in.selectedItemId = model.workspaceSelection->itemId;
        in.onSelect = actions_.select;
        in.treeCollapse = model.treeCollapse;
        in.onToggleGroup = actions_.toggleGroup;
        list_->setInputs(in);
    }

    UlvoWorkspaceDetailInputs d;
    d.kind = *kind;
    if (repository && model.workspaceSelection && model.workspaceSelection->kind == *kind)
        d.item = repository->item(*kind, model.workspaceSelection->itemId);
    d.onClose = actions_.closeDetail;
    // The cast gives null for a missing item as well as for another type, so onMessage stays unset
    // in both cases. The callback holds its own copies of the jid and the operation and does not
    // depend on the item living on.
    if (const auto *contact = dynamic_cast<const ContactItem *>(d.item.get())) {
        const QString jid = contact->jid;
        d.onMessage = [open = actions_.openContactChat, jid] { open(jid); };
    }
    // Replying is shown with the demo content but not built: it does nothing.
    if (model.showDemoChrome && (*kind == WorkspaceKind::mail || *kind == WorkspaceKind::agentmail))
        d.onReply = [] {};
    d.windowWidth = windowWidth;
    detail_->setInputs(d);
}

} // namespace morvex
