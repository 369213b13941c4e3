#pragma once

// The workspace sections in the shell: the section's list in the contact-list column and the
// open item's detail in the main pane. It acts on nothing itself: a pick, a group toggle, a close
// or "Message" on a contact goes to the shell's operations it is given.

#include <QString>

#include <functional>

namespace morvex {

struct ShellModel;
class UlvoRosterPanel;
class UlvoWorkspaceDetail;
class UlvoWorkspaceList;
class WorkspaceRepository;

class ShellWorkspace {
public:
    struct Actions {
        std::function<void(const QString &id)> select;
        std::function<void(const QString &groupId)> toggleGroup;
        std::function<void()> closeDetail;
        std::function<void(const QString &jid)> openContactChat;
    };

    // The detail is made at once, without a parent: the main pane's stack takes it.
    explicit ShellWorkspace(Actions actions);

    UlvoWorkspaceDetail *detail() const { return detail_; }
    // Null until a workspace section is first shown.
    UlvoWorkspaceList *list() const { return list_; }

    // Shows the section of the model's view; nothing when the view is no workspace section.
    void refresh(const ShellModel &model, UlvoRosterPanel *rosterPanel,
                 WorkspaceRepository *repository, int windowWidth);

private:
    Actions actions_;
    UlvoWorkspaceDetail *detail_;
    UlvoWorkspaceList *list_ = nullptr;
};

} // namespace morvex
