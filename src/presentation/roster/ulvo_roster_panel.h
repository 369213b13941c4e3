#pragma once

// The left column of the signed-in window: a header for the shell's current view, a body that
// depends on the view (the conversations as a three-group tree, a workspace section's items, the
// options navigation, or a placeholder) and the own-presence footer.

#include "data/local/ui_prefs_store.h"
#include "presentation/roster/ulvo_roster_footer.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/settings/ulvo_settings_model.h"
#include "presentation/widgets/ulvo_shell_view.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class ChatBloc;
struct ChatState;
class UlvoSearchField;
class WorkspaceRepository;

// Everything the shell hands the panel, rebuilt on each of its rebuilds. The search text is the
// shell's; the panel's field shows it and reports every edit through onSearchChanged.
struct RosterPanelInputs {
    UlvoShellView view = UlvoShellView::messages;
    QString searchText;
    std::function<void(const QString &)> onSearchChanged;
    RosterSessionList sessions; // already filtered and in roster order
    std::function<void()> onSignOut;
    std::function<void()> onNewChat;
    bool connecting = false;
    std::optional<QString> connectError;
    std::function<void()> onRetry;
    bool storeBlocked = false;
    bool embedded = false;
    bool flushTop = false;
    bool dark = false;
    std::function<void()> onToggleTheme;
    bool compact = false;
    std::function<void()> onOpenRailDrawer;
    std::optional<TreeCollapse> treeCollapse;
    std::function<void(const QString &id)> onToggleTreeGroup;
    std::optional<UlvoSettingsTab> settingsTab;
    std::function<void(UlvoSettingsTab)> onSelectSettingsTab;
    bool isAdmin = false;
    QPointer<WorkspaceRepository> workspace;
    std::optional<QString> selectedItemId;
    std::function<void(const QString &id)> onSelectWorkspace;
    bool showDemoChrome = false;
    std::function<void()> onOpenPalette;
};

// ---- Pure parts ----

struct RosterHeaderModel {
    bool small = false; // the settings view
    int rowHeight = 32;
    QString title;
    bool drawerButton = false;
    bool versionBadge = false;
    bool themeButton = false;
    QString themeIcon; // "sun" while dark, else "moon"
    QString actionIcon; // empty: no action button
    bool actionRunsNewChat = false;
    int buttonSize = 32;
    int iconSize = 18;
    bool searchRow = true;
    QString searchHint;
    bool paletteTrigger = false;
    QMarginsF sectionPadding; // inside the section box
    qreal sectionBottomMargin = 6;
    qreal outerTop = 8; // above the section box
    qreal outerBottom = 2; // below it
    bool operator==(const RosterHeaderModel &) const = default;
};

RosterHeaderModel rosterHeaderModel(const RosterPanelInputs &inputs, const AppLocalizations &texts);
QString rosterPanelTitle(UlvoShellView view, const AppLocalizations &texts);
QString rosterSearchPlaceholder(UlvoShellView view, const AppLocalizations &texts);
// The view's action icon; empty for settings.
QString rosterPanelActionIcon(UlvoShellView view);

enum class RosterBodyKind { tree, flatList, settingsNav, workspaceList, placeholder };
RosterBodyKind rosterBodyKind(const RosterPanelInputs &inputs);

// The panel's width with its 1 px divider; none when it fills its slot (embedded).
std::optional<int> rosterPanelWidth(bool embedded, bool compact, const ScreenMetrics &screen);

// ---- Views ----

// The placeholder body: a magnifier and "Search — coming soon".
class UlvoRosterPanelBody : public QWidget {
    Q_OBJECT
public:
    explicit UlvoRosterPanelBody(UlvoShellView view, QWidget *parent = nullptr);
    UlvoShellView view() const { return view_; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    UlvoShellView view_;
};

class RosterPanelHeader;

class UlvoRosterPanel : public QWidget {
    Q_OBJECT
public:
    UlvoRosterPanel(ChatBloc *bloc, RosterPanelInputs inputs, QWidget *parent = nullptr);
    ~UlvoRosterPanel() override;

    // Applies new inputs, changing only what differs: the tree keeps its rows and its scroll
    // position, and the search field its caret.
    void setInputs(const RosterPanelInputs &inputs);
    const RosterPanelInputs &inputs() const { return inputs_; }

    const RosterHeaderModel &headerModel() const;
    RosterBodyKind bodyKind() const { return bodyKind_; }
    QWidget *body() const;
    UlvoRosterTree *tree() const { return tree_; }
    RosterRowColumn *flatList() const { return flatColumn_; }
    UlvoRosterFooter *footer() const { return footer_; }
    UlvoSearchField *searchField() const;
    QAbstractButton *actionButton() const;
    QAbstractButton *themeButton() const;
    QAbstractButton *drawerButton() const;
    // Slots filled by later parts of the program.
    QWidget *versionBadgeSlot() const;
    QWidget *settingsNavSlot() const { return settingsSlot_; }
    QWidget *workspaceListSlot() const { return workspaceSlot_; }
    // The row of a conversation while it is built (tree or flat list).
    UlvoConvRow *rowFor(const QString &jid) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void updateRowContext(const ChatState &state);
    void applyBody();
    void applyWidth();
    ConvRowContext rowContext(const ChatState &state) const;
    RosterFooterInputs footerInputs() const;

    QPointer<ChatBloc> bloc_;
    RosterPanelInputs inputs_;
    RosterBodyKind bodyKind_ = RosterBodyKind::placeholder;
    ConvRowContext context_;
    std::optional<QString> ownJid_;
    QVBoxLayout *column_;
    RosterPanelHeader *header_;
    QStackedLayout *bodies_;
    UlvoRosterTree *tree_;
    QWidget *flat_;
    RosterRowColumn *flatColumn_;
    RosterNoConversations *flatEmpty_;
    QStackedLayout *flatStack_;
    QWidget *settingsSlot_;
    QWidget *workspaceSlot_;
    UlvoRosterPanelBody *placeholder_;
    UlvoRosterFooter *footer_;
};

} // namespace morvex
