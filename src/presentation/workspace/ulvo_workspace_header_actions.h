#pragma once

#include "domain/workspace/workspace_models.h"

#include <QWidget>

#include <functional>

namespace morvex {

class UlvoComposerIconButton;

// The detail header's action: "Message" on a contact, "Reply" on mail, else nothing.
class UlvoWorkspaceHeaderActions : public QWidget {
    Q_OBJECT
public:
    UlvoWorkspaceHeaderActions(WorkspaceKind kind, std::function<void()> onReply,
                               std::function<void()> onMessage, QWidget *parent = nullptr);

    // Null when the box is empty.
    UlvoComposerIconButton *button() const { return button_; }
    QString buttonIcon() const { return icon_; }
    QString buttonTooltip() const;

private:
    UlvoComposerIconButton *button_ = nullptr;
    QString icon_;
};

} // namespace morvex
