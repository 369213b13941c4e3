/*
 * Fills a detail header with at most one icon button, picked once in the constructor from the
 * workspace kind and from which callback is set. The chosen callback moves into the button, and
 * the icon name is kept beside it so that both can be read back later.
 */
#include "presentation/workspace/ulvo_workspace_header_actions.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QHBoxLayout>

namespace morvex {

UlvoWorkspaceHeaderActions::UlvoWorkspaceHeaderActions(WorkspaceKind kind,
                                                       std::function<void()> onReply,
                                                       std::function<void()> onMessage,
                                                       QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const AppLocalizations &t = AppLocalizations::of(this);
    if (kind == WorkspaceKind::contacts && onMessage) {
        icon_ = QStringLiteral("message-circle");
        button_ = new UlvoComposerIconButton(icon_, t.workspaceMessage(), std::move(onMessage), 32,
                                             18, this);
    } else if ((kind == WorkspaceKind::mail || kind == WorkspaceKind::agentmail) && onReply) {
        icon_ = QStringLiteral("reply");
        button_ =
            new UlvoComposerIconButton(icon_, t.workspaceReply(), std::move(onReply), 32, 18, this);
    }
    // A kind without an action, or one whose callback is empty, leaves button_ null; the row then
    // has no child and buttonTooltip() gives an empty string.
    if (button_)
        row->addWidget(button_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString UlvoWorkspaceHeaderActions::buttonTooltip() const
{
    return button_ ? button_->toolTip() : QString();
}

} // namespace morvex
