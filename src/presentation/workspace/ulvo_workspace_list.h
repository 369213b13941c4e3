#pragma once

#include "data/local/ui_prefs_store.h"
#include "domain/workspace/workspace_repository.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class UlvoTreeGroup;
class UlvoWorkspaceRow;

// What the shell hands the list on each of its rebuilds.
struct UlvoWorkspaceListInputs {
    WorkspaceKind kind = WorkspaceKind::mail;
    QPointer<WorkspaceRepository> repository;
    QString query; // the roster panel's search text
    std::optional<QString> selectedItemId;
    std::function<void(const QString &id)> onSelect;
    TreeCollapse treeCollapse = TreeCollapse::defaults(); // shared with the roster tree
    std::function<void(const QString &id)> onToggleGroup;
};

// One group of the contacts list.
struct WorkspaceContactGroup {
    QString id;
    QString title;
    bool defaultCollapsed = false;
    QList<std::shared_ptr<const ContactItem>> items;
};

// The three groups in their order, each with its contacts (online first, then by name in
// character-code order); groups without a contact are left out.
QList<WorkspaceContactGroup> workspaceContactGroups(const QList<WorkspaceItemPtr> &items,
                                                    const AppLocalizations &texts);
// The stored value of the group, else its default.
bool workspaceContactGroupCollapsed(const TreeCollapse &map, const WorkspaceContactGroup &group);
// The kind's items that match the query, in stored order.
QList<WorkspaceItemPtr> workspaceListItems(WorkspaceRepository *repository, WorkspaceKind kind,
                                           const QString &query);

// The items of a workspace section in the left column, contacts in their collapsible groups.
// Holds no state of its own: every change of the inputs lays it out anew.
class UlvoWorkspaceList : public QWidget {
    Q_OBJECT
public:
    explicit UlvoWorkspaceList(UlvoWorkspaceListInputs inputs = {}, QWidget *parent = nullptr);

    void setInputs(const UlvoWorkspaceListInputs &inputs);
    const UlvoWorkspaceListInputs &inputs() const { return inputs_; }

    // "Select an item to open" instead of rows.
    bool showsEmptyText() const;
    QString emptyText() const;
    QList<UlvoWorkspaceRow *> rows() const;
    UlvoWorkspaceRow *rowFor(const QString &id) const;
    // "contact-team", "contact-friends", "contact-beta"; null while the group is not shown.
    UlvoTreeGroup *group(const QString &id) const;
    QList<UlvoTreeGroup *> shownGroups() const;
    QScrollArea *scrollArea() const { return scroll_; }

protected:
    void changeEvent(QEvent *) override;

private:
    void rebuild();
    UlvoWorkspaceRow *makeRow(const WorkspaceItemPtr &item, QWidget *parent);
    void clearContent();

    UlvoWorkspaceListInputs inputs_;
    // What the last layout showed, so an equal rebuild keeps the widgets (and their hover).
    QList<WorkspaceItemPtr> shownItems_;
    bool built_ = false;
    QStackedLayout *stack_;
    QWidget *content_;
    QVBoxLayout *column_;
    QScrollArea *scroll_;
    QList<UlvoWorkspaceRow *> rows_;
    QList<QPair<QString, UlvoTreeGroup *>> groups_;
};

} // namespace morvex
