/*
 * Builds the panel beside the chat: a header with title, buttons and search, a body that shows one
 * of five kinds of content, and the footer. Free functions turn RosterPanelInputs into plain
 * values (header model, body kind, width) and the widgets apply them. UlvoRosterPanel::setInputs
 * stores the inputs first, then brings header, body, footer and width into line with them. Chat
 * state takes a second path: updateRowContext passes it to the rows without touching the inputs.
 * Clicks and typing run the callbacks held in the inputs, while row actions are dispatched to the
 * ChatBloc.
 */
#include "presentation/roster/ulvo_roster_panel.h"

#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/desktop_integration/version_badge.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

// ---- Pure parts ----

QString rosterPanelTitle(UlvoShellView view, const AppLocalizations &t)
{
    switch (view) {
    case UlvoShellView::messages:
        return t.rosterTitleMessages();
    case UlvoShellView::rooms:
        return t.rosterTitleRooms();
    case UlvoShellView::mail:
        return t.rosterTitleMail();
    case UlvoShellView::notes:
        return t.rosterTitleNotes();
    case UlvoShellView::calendar:
        return t.rosterTitleCalendar();
    case UlvoShellView::reminders:
        return t.rosterTitleReminders();
    case UlvoShellView::agentmail:
        return t.rosterTitleAgentmail();
    case UlvoShellView::search:
        return t.rosterTitleSearch();
    case UlvoShellView::contacts:
        return t.rosterTitleContacts();
    case UlvoShellView::settings:
        return t.rosterTitleSettings();
    }
    // Reached by a value that none of the cases names; the messages title stands in.
    return t.rosterTitleMessages();
}

// Messages and settings have no case of their own and get the chats hint. For settings it stays
// unseen, as the header model turns the search row off there.
QString rosterSearchPlaceholder(UlvoShellView view, const AppLocalizations &t)
{
    switch (view) {
    case UlvoShellView::mail:
        return t.rosterSearchMail();
    case UlvoShellView::agentmail:
        return t.rosterSearchAgentmail();
    case UlvoShellView::notes:
        return t.rosterSearchNotes();
    case UlvoShellView::calendar:
        return t.rosterSearchCalendar();
    case UlvoShellView::reminders:
        return t.rosterSearchReminders();
    case UlvoShellView::rooms:
        return t.rosterSearchRooms();
    case UlvoShellView::contacts:
        return t.rosterSearchContacts();
    case UlvoShellView::search:
        return t.rosterSearchEverything();
    default:
        return t.rosterSearchChats();
    }
}

// An empty name means that the view has no action. rosterHeaderModel then leaves out the theme
// button as well, not just the action button.
QString rosterPanelActionIcon(UlvoShellView view)
{
    switch (view) {
    case UlvoShellView::messages:
        return QStringLiteral("file-edit");
    case UlvoShellView::rooms:
        return QStringLiteral("plus");
    case UlvoShellView::mail:
        return QStringLiteral("mail");
    case UlvoShellView::notes:
        return QStringLiteral("file-text");
    case UlvoShellView::calendar:
        return QStringLiteral("calendar");
    case UlvoShellView::reminders:
        return QStringLiteral("bell");
    case UlvoShellView::agentmail:
        return QStringLiteral("bot");
    case UlvoShellView::search:
        return QStringLiteral("search");
    case UlvoShellView::contacts:
        return QStringLiteral("user-plus");
    case UlvoShellView::settings:
        return QString();
    }
    return QString();
}

// Works from its arguments alone, so the header can compare the result with its last model and
// skip the rebuild. Callbacks enter the model only as "is set": swapping one function for another
// does not change it.
RosterHeaderModel rosterHeaderModel(const RosterPanelInputs &in, const AppLocalizations &t)
{
    RosterHeaderModel m;
    const bool small = in.view == UlvoShellView::settings;
    m.small = small;
    m.rowHeight = small ? 28 : 32;
    m.title = rosterPanelTitle(in.view, t);
    m.drawerButton = bool(in.onOpenRailDrawer);
    m.versionBadge = !in.compact && !small;
    const QString action = rosterPanelActionIcon(in.view);
    // The demo switch adds buttons to the other views; messages has them regardless. Calendar with
    // showDemoChrome off has an icon name but shows no button, and settings shows none either way
    // because its name is empty.
    const bool buttons =
        !action.isEmpty() && (in.showDemoChrome || in.view == UlvoShellView::messages);
    if (buttons) {
        m.themeButton = bool(in.onToggleTheme);
        m.actionIcon = action;
        m.actionRunsNewChat = in.view == UlvoShellView::messages;
    }
    m.themeIcon = in.dark ? QStringLiteral("sun") : QStringLiteral("moon");
    // The settings size wins over the embedded one. An embedded 44 px button is centred on a 32 px
    // row, so it reaches 6 px beyond it above and below: exactly the top padding and the gap
    // before the search field. Changing one of these numbers means checking the others.
    m.buttonSize = small ? 28 : in.embedded ? 44 : 32;
    m.iconSize = small ? 14 : 18;
    m.searchRow = !small;
    m.searchHint = rosterSearchPlaceholder(in.view, t);
    m.paletteTrigger = bool(in.onOpenPalette);
    m.sectionPadding = QMarginsF(8, small ? 4 : 6, 8, small ? 5 : 8);
    m.sectionBottomMargin = small ? 4 : 6;
    m.outerTop = in.flushTop ? 0 : 8;
    m.outerBottom = in.view == UlvoShellView::messages ? 2 : small ? 0 : 8;
    return m;
}

// A kind is chosen only if everything it needs is present, otherwise the placeholder or, for
// messages, the flat list is used. applyBody relies on this: it dereferences treeCollapse for the
// tree without testing it again.
RosterBodyKind rosterBodyKind(const RosterPanelInputs &in)
{
    const bool tree = in.treeCollapse.has_value() && bool(in.onToggleTreeGroup);
    if (in.view == UlvoShellView::messages)
        return tree ? RosterBodyKind::tree : RosterBodyKind::flatList;
    if (in.view == UlvoShellView::settings && in.settingsTab && in.onSelectSettingsTab)
        return RosterBodyKind::settingsNav;
    if (workspaceKind(in.view) && in.workspace && in.onSelectWorkspace && tree)
        return RosterBodyKind::workspaceList;
    return RosterBodyKind::placeholder;
}

// No value means that the panel sets no width of its own and the surrounding layout decides. The
// added pixel is the divider: a compact panel without a handset width is 260 + 1 = 261 wide, a
// normal one 281.
std::optional<int> rosterPanelWidth(bool embedded, bool compact, const ScreenMetrics &screen)
{
    if (embedded)
        return std::nullopt;
    const qreal handset = UlvoLayout::handsetRosterPanelWidth(screen);
    // A handset width above zero goes before the compact setting.
    const int column = handset > 0 ? int(handset) : compact ? 260 : 280;
    return column + 1;
}

// ---- Placeholder body ----

UlvoRosterPanelBody::UlvoRosterPanelBody(UlvoShellView view, QWidget *parent)
    : QWidget(parent), view_(view)
{
    // Colours are looked up at each paint, so a repaint is all that a theme change needs.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

QString UlvoRosterPanelBody::text() const
{
    return AppLocalizations::of(this).rosterSearchComingSoon();
}

void UlvoRosterPanelBody::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle st = UlvoType::sansStyle({.color = c.textMuted, .size = 13});
    // Icon (32), gap (8) and one line of text are centred as one block. The text therefore starts
    // 40 below the top of the icon.
    const qreal h = 32 + 8 + st.lineHeightPx();
    const qreal top = (height() - h) / 2;
    UlvoIcons::paint(p, QRectF(width() / 2.0 - 16, top, 32, 32), QStringLiteral("search"),
                     c.textMuted, 1.5);
    UlvoText::paint(p, QRectF(12, top + 40, width() - 24, st.lineHeightPx()), text(), st,
                    Qt::AlignHCenter | Qt::AlignTop);
}

// ---- Header ----

namespace {

// A square ink-well with a line icon.
class PanelAction : public QAbstractButton {
public:
    explicit PanelAction(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt send the HoverEnter and HoverLeave events that event() turns into repaints.
        // Without it the hover tint could stay behind or fail to appear.
        setAttribute(Qt::WA_Hover);
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }
    void configure(const QString &icon, int size, int iconSize)
    {
        icon_ = icon;
        iconSize_ = iconSize;
        setFixedSize(size, size);
        // A new icon at the same size causes no resize, so the repaint has to be asked for.
        update();
    }
    QString icon() const { return icon_; }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pressed wins over hovered: the accent tint replaces the hover tint, they are not laid
        // over each other.
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? withAlpha(c.accent, 0.18) : c.hoverTint);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        if (hasFocus()) {
            p.setPen(QPen(withAlpha(c.accent, 0.8), 1.5));
            p.setBrush(Qt::NoBrush);
            // The ring runs 1 px inside the edge. Half of its 1.5 px pen, 0.75, lies outside that
            // path, so the stroke still fits in the widget and is not clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
        const qreal s = iconSize_;
        UlvoIcons::paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), icon_,
                         c.textSecondary, 1.75);
    }

private:
    QString icon_;
    int iconSize_ = 18;
};

} // namespace

// The header row, the search field and the box drawn around them. Children are placed by hand in
// layoutChildren, and the title is painted rather than being a label, so geometry and painting
// both start from sectionRect. The header sets its own fixed height from the model and the screen
// insets.
class RosterPanelHeader : public QWidget {
public:
    explicit RosterPanelHeader(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        drawer_ = new PanelAction(this);
        badge_ = new QWidget(this); // the version badge's place
        // While the width is zero layoutChildren leaves out both the badge and the gap beside it.
        badge_->setFixedSize(0, 0);
        // The chip's label changes width ("checking…", the check mark): the title makes room.
        connect(VersionBadge::plugInto(badge_), &VersionBadge::sizeChanged, this,
                [this] { layoutChildren(); });
        theme_ = new PanelAction(this);
        action_ = new PanelAction(this);
        plain_ = new UlvoSearchField(this);
        plain_->setFontSize(13);
        // preferredHeight counts the same 34 for this field; the two have to change together.
        plain_->setBoxHeight(34);
        plain_->setRightPadding(10);
        search_ = plain_;
        wireSearch(plain_);
        // The click handlers read inputs_ when the click comes, so callbacks replaced by a later
        // setInputs take effect without connecting again.
        connect(drawer_, &QAbstractButton::clicked, this, [this] {
            if (inputs_.onOpenRailDrawer)
                inputs_.onOpenRailDrawer();
        });
        connect(theme_, &QAbstractButton::clicked, this, [this] {
            if (inputs_.onToggleTheme)
                inputs_.onToggleTheme();
        });
        connect(action_, &QAbstractButton::clicked, this, [this] {
            // Outside the messages view the demo actions do nothing.
            if (model_.actionRunsNewChat && inputs_.onNewChat)
                inputs_.onNewChat();
        });
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                [this] { update(); });
    }

    void setInputs(const RosterPanelInputs &in)
    {
        // Stored before the early return below, because new callbacks must be kept even when the
        // model comes out the same.
        inputs_ = in;
        RosterHeaderModel m = rosterHeaderModel(in, AppLocalizations::of(this));
        for (UlvoSearchField *field : {plain_, trigger_ ? trigger_->field() : nullptr}) {
            // Text is written only when it differs. A parent that hands back what was just typed
            // thus leaves the cursor where it is; a real change puts it at the end.
            if (field && field->lineEdit()->text() != in.searchText) {
                field->lineEdit()->setText(in.searchText);
                field->lineEdit()->setCursorPosition(int(in.searchText.size()));
            }
        }
        // The initialized_ test lets the first call through even if its model equals a
        // default-constructed one; otherwise the children would never be configured.
        if (m == model_ && initialized_)
            return;
        initialized_ = true;
        model_ = std::move(m);
        drawer_->configure(QStringLiteral("panel-left"), model_.buttonSize, model_.iconSize);
        theme_->configure(model_.themeIcon, model_.buttonSize, model_.iconSize);
        action_->configure(model_.actionIcon, model_.buttonSize, model_.iconSize);
        drawer_->setVisible(model_.drawerButton);
        theme_->setVisible(model_.themeButton);
        action_->setVisible(!model_.actionIcon.isEmpty());
        badge_->setVisible(model_.versionBadge);
        // With a way to open the palette the field carries its opener.
        if (model_.paletteTrigger && !trigger_) {
            // Made on first need, then kept and only hidden or shown. The opener looks up
            // onOpenPalette when it runs, like the buttons.
            trigger_ = new CmdkRosterTrigger(
                model_.searchHint,
                [this] {
                    if (inputs_.onOpenPalette)
                        inputs_.onOpenPalette();
                },
                AppLocalizations::of(this).cmdk_paletteTooltip(), this);
            // The loop above ran before this field existed, so it gets the current search text
            // here.
            trigger_->field()->lineEdit()->setText(in.searchText);
            wireSearch(trigger_->field());
        }
        // trigger_ is set whenever paletteTrigger is: the block above has just made sure of it.
        search_ = model_.paletteTrigger ? trigger_->field() : plain_;
        plain_->setVisible(model_.searchRow && !model_.paletteTrigger);
        if (trigger_)
            trigger_->setVisible(model_.searchRow && model_.paletteTrigger);
        search_->setHint(model_.searchHint);
        action_->setAccessibleName(model_.title);
        // Has to follow the model and trigger changes, which preferredHeight reads, and come
        // before layoutChildren, whose section box is measured from height().
        setFixedHeight(preferredHeight());
        layoutChildren();
        update();
    }

    const RosterHeaderModel &headerModel() const { return model_; }
    UlvoSearchField *searchField() const { return search_; }
    // isVisibleTo asks whether the button would show if the header did, so the answer is right
    // even before the panel is on screen. A hidden button is returned as null.
    QAbstractButton *actionButton() const { return action_->isVisibleTo(this) ? action_ : nullptr; }
    QAbstractButton *themeButton() const { return theme_->isVisibleTo(this) ? theme_ : nullptr; }
    QAbstractButton *drawerButton() const { return drawer_->isVisibleTo(this) ? drawer_ : nullptr; }
    QWidget *badgeSlot() const { return badge_; }

    // The top inset of a flush header: the handset inset and the safe area.
    qreal topInset() const
    {
        if (!inputs_.flushTop)
            return model_.outerTop;
        const ScreenMetrics m = ScreenMetrics::of(this);
        // A negative handset inset counts as zero; the safe area is added in either case.
        return std::max<qreal>(UlvoLayout::rosterPanelTopInset(m), 0) + m.viewPadding.top();
    }
    QMarginsF sides() const
    {
        const ScreenMetrics m = ScreenMetrics::of(this);
        QMarginsF s = UlvoLayout::sidebarHorizontal(m);
        return s;
    }
    // The box behind title and search, without the outer insets. What is subtracted here must
    // match what preferredHeight adds, or the content no longer fills the box.
    QRectF sectionRect() const
    {
        const QMarginsF s = sides();
        return QRectF(s.left(), topInset(), width() - s.left() - s.right(),
                      height() - topInset() - model_.outerBottom - model_.sectionBottomMargin);
    }
    // The two single pixels are the box's border. Messages with the plain field and no flush top
    // gives 8 + 1 + 6 + (32 + 6 + 34) + 8 + 1 + 6 + 2 = 104, of which sectionRect is 88. Rounding
    // up keeps a fractional inset from cutting off the last row of pixels.
    int preferredHeight() const
    {
        const int field = model_.paletteTrigger && trigger_ ? trigger_->sizeHint().height() : 34;
        const qreal inner = model_.rowHeight + (model_.searchRow ? 6 + field : 0);
        return int(std::ceil(topInset() + 1 + model_.sectionPadding.top() + inner +
                             model_.sectionPadding.bottom() + 1 + model_.sectionBottomMargin +
                             model_.outerBottom));
    }

protected:
    void changeEvent(QEvent *e) override
    {
        // The title and the search hint are the language's.
        if (e->type() == QEvent::LanguageChange && initialized_)
            setInputs(inputs_);
        QWidget::changeEvent(e);
    }
    void resizeEvent(QResizeEvent *) override
    {
        // The top inset comes from the screen metrics and can change along with the size. Setting
        // the height only when it differs ends the recursion: the resize it causes finds the
        // height already right.
        const int h = preferredHeight();
        if (h != height())
            setFixedHeight(h);
        layoutChildren();
    }

    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = sectionRect();
        UlvoPaint::paintBox(p, box, UlvoSection::decoration(c, UlvoContext::isDark(this), box));
        const TextStyle st = UlvoType::sansStyle({.color = c.heading, .size = 15, .weight = 700});
        // The title is shortened to the space layoutChildren left for it, which may be zero in a
        // narrow panel.
        const QString shown = QFontMetricsF(st.font()).elidedText(
            model_.title, Qt::ElideRight, std::max(0.0, titleRect_.width()));
        UlvoText::paint(p, titleRect_, shown, st, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    // Works inwards from both ends of the row, and the title gets the rest. With 32 px buttons the
    // drawer takes 32 + 4 = 36 on the left, action and theme take 32 + 2 + 32 + 4 = 70 on the
    // right; a 300 px row without a badge leaves the title 194.
    void layoutChildren()
    {
        const QRectF box = sectionRect();
        const QRectF inner =
            box.adjusted(1 + model_.sectionPadding.left(), 1 + model_.sectionPadding.top(),
                         -1 - model_.sectionPadding.right(), -1 - model_.sectionPadding.bottom());
        const QRectF row(inner.left(), inner.top(), inner.width(), model_.rowHeight);
        qreal left = row.left();
        qreal right = row.right();
        const int b = model_.buttonSize;
        auto place = [&](QWidget *w, qreal x) {
            w->move(int(std::round(x)), int(std::round(row.center().y() - b / 2.0)));
        };
        if (model_.drawerButton) {
            place(drawer_, left);
            left += b + 4;
        }
        if (!model_.actionIcon.isEmpty()) {
            right -= b;
            place(action_, right);
            // Nested under the action because the model sets themeButton only together with an
            // action icon.
            if (model_.themeButton) {
                right -= 2 + b;
                place(theme_, right);
            }
            right -= 4;
        }
        // The badge's width is read from the widget, not from the model, so this has to run again
        // when the badge changes size.
        const qreal badgeW = model_.versionBadge ? badge_->width() : 0;
        if (model_.versionBadge && badgeW > 0) {
            badge_->move(int(right - badgeW), int(row.center().y() - badge_->height() / 2.0));
            right -= badgeW + 6;
        }
        titleRect_ = QRectF(left, row.top(), std::max(0.0, right - left), row.height());
        if (model_.searchRow) {
            QWidget *field =
                model_.paletteTrigger && trigger_ ? static_cast<QWidget *>(trigger_) : plain_;
            // toAlignedRect rounds outwards, so fractional insets never make the field smaller
            // than asked.
            field->setGeometry(
                QRectF(inner.left(), row.bottom() + 6, inner.width(), field->sizeHint().height())
                    .toAlignedRect());
        }
        update();
    }

    RosterPanelInputs inputs_;
    RosterHeaderModel model_;
    bool initialized_ = false;
    PanelAction *drawer_;
    QWidget *badge_;
    PanelAction *theme_;
    PanelAction *action_;
    void wireSearch(UlvoSearchField *field)
    {
        connect(field->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
            // Kept so that a language change, which replays inputs_, does not bring back older
            // text. textEdited reports the user's edits only; the setText calls in setInputs do
            // not come back through here.
            inputs_.searchText = text;
            if (inputs_.onSearchChanged)
                inputs_.onSearchChanged(text);
        });
    }

    UlvoSearchField *plain_;
    CmdkRosterTrigger *trigger_ = nullptr;
    UlvoSearchField *search_; // the one shown
    // Written by layoutChildren and read by paintEvent.
    QRectF titleRect_;
};

// ---- Panel ----

UlvoRosterPanel::UlvoRosterPanel(ChatBloc *bloc, RosterPanelInputs inputs, QWidget *parent)
    : QWidget(parent), bloc_(bloc)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    header_ = new RosterPanelHeader(this);
    column_->addWidget(header_);

    auto *bodyHost = new QWidget(this);
    bodies_ = new QStackedLayout(bodyHost);
    bodies_->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the stack makes bodyHost its owner. The other bodies
    // work the same way.
    tree_ = new UlvoRosterTree;
    bodies_->addWidget(tree_);

    // The flat list: one row per conversation, 2 apart, inset like the tree.
    flat_ = new QWidget;
    flatStack_ = new QStackedLayout(flat_);
    flatEmpty_ = new RosterNoConversations;
    auto *flatContent = new QWidget;
    flatContent->setAttribute(Qt::WA_TranslucentBackground);
    auto *flatCol = new QVBoxLayout(flatContent);
    flatCol->setContentsMargins(8, 4, 8, 4);
    flatColumn_ = new RosterRowColumn;
    flatCol->addWidget(flatColumn_);
    flatCol->addStretch(1);
    QScrollArea *flatScroll =
        ulvoClearScrollArea(nullptr, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(flatScroll, flatContent);
    // With flatColumn_ as the context object the connection ends when the column is destroyed, so
    // the lambda cannot run on a dead one.
    connect(flatScroll->verticalScrollBar(), &QScrollBar::valueChanged, flatColumn_,
            [this] { flatColumn_->refreshVisibleRows(); });
    // The order matters: applyBody picks by index, 0 for the empty notice and 1 for the list.
    flatStack_->addWidget(flatEmpty_);
    flatStack_->addWidget(flatScroll);
    bodies_->addWidget(flat_);

    settingsSlot_ = new QWidget;
    workspaceSlot_ = new QWidget;
    placeholder_ = new UlvoRosterPanelBody(inputs.view);
    bodies_->addWidget(settingsSlot_);
    bodies_->addWidget(workspaceSlot_);
    bodies_->addWidget(placeholder_);
    // The stretch gives the body all the height that header and footer leave.
    column_->addWidget(bodyHost, 1);

    // Starts with empty inputs; the setInputs call at the end of this constructor supplies the
    // real ones.
    footer_ = new UlvoRosterFooter(bloc, {}, this);
    column_->addWidget(footer_);

    // Select first, delete second. Tree and flat list share these actions, so a row behaves alike
    // in both; without a bloc they do nothing.
    const ConvRowActions actions {
        [this](const QString &jid) {
            if (bloc_)
                bloc_->dispatch(SelectChat {jid, std::nullopt, std::nullopt});
        },
        [this](const QString &jid) {
            if (bloc_)
                bloc_->dispatch(DeleteConversation {jid});
        }};
    tree_->setRowActions(actions);
    flatColumn_->setActions(actions);

    if (bloc_) {
        connect(bloc_, &ChatBloc::stateChanged, this,
                [this](const ChatState &state, const ChatState &) { updateRowContext(state); });
        // stateChanged reports later changes only, so the present state is read once here.
        context_ = rowContext(bloc_->state());
        ownJid_ = bloc_->state().ownJid;
    }
    tree_->setRowContext(context_);
    flatColumn_->setContext(context_);
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
    // Comes last because it reaches into the header, all the bodies' widgets and the footer, and
    // passes on ownJid_.
    setInputs(inputs);
}

UlvoRosterPanel::~UlvoRosterPanel() = default;

// Picks out the parts of the chat state that rows depend on, so that updateRowContext can ignore
// changes to the rest.
ConvRowContext UlvoRosterPanel::rowContext(const ChatState &s) const
{
    return {s.ownJid, s.activeChatJid, s.nudgeSignalJid, s.nudgeSignalEpoch};
}

void UlvoRosterPanel::updateRowContext(const ChatState &state)
{
    const ConvRowContext next = rowContext(state);
    if (next != context_) {
        context_ = next;
        tree_->setRowContext(context_);
        flatColumn_->setContext(context_);
    }
    // The tree takes the own JID along with its sessions, so a new JID means handing the sessions
    // over again. They come from the last inputs, as this path brings none.
    if (state.ownJid != ownJid_) {
        ownJid_ = state.ownJid;
        tree_->setSessions(inputs_.sessions, ownJid_);
    }
}

RosterFooterInputs UlvoRosterPanel::footerInputs() const
{
    RosterFooterInputs f;
    f.onSignOut = inputs_.onSignOut;
    f.connecting = inputs_.connecting;
    f.connectError = inputs_.connectError;
    f.onRetry = inputs_.onRetry;
    f.storeBlocked = inputs_.storeBlocked;
    // The strip follows the window only with the demo content on.
    f.showAd = inputs_.showDemoChrome ? std::nullopt : std::optional<bool>(false);
    return f;
}

void UlvoRosterPanel::setInputs(const RosterPanelInputs &inputs)
{
    // The steps below read inputs_ rather than the argument, so it has to be stored first.
    inputs_ = inputs;
    header_->setInputs(inputs_);
    applyBody();
    footer_->setInputs(footerInputs());
    applyWidth();
}

// Feeds only the list that is about to be shown. The other one keeps the sessions it was last
// given until its own kind is chosen again.
void UlvoRosterPanel::applyBody()
{
    bodyKind_ = rosterBodyKind(inputs_);
    switch (bodyKind_) {
    case RosterBodyKind::tree:
        tree_->setOnToggleTreeGroup(inputs_.onToggleTreeGroup);
        tree_->setTreeCollapse(*inputs_.treeCollapse);
        tree_->setSessions(inputs_.sessions, ownJid_);
        bodies_->setCurrentWidget(tree_);
        break;
    case RosterBodyKind::flatList:
        flatColumn_->setItems(inputs_.sessions);
        flatStack_->setCurrentIndex(inputs_.sessions.isEmpty() ? 0 : 1);
        bodies_->setCurrentWidget(flat_);
        break;
    case RosterBodyKind::settingsNav:
        bodies_->setCurrentWidget(settingsSlot_);
        break;
    case RosterBodyKind::workspaceList:
        bodies_->setCurrentWidget(workspaceSlot_);
        break;
    case RosterBodyKind::placeholder:
        bodies_->setCurrentWidget(placeholder_);
        break;
    }
}

void UlvoRosterPanel::applyWidth()
{
    const std::optional<int> w =
        rosterPanelWidth(inputs_.embedded, inputs_.compact, ScreenMetrics::of(this));
    if (w) {
        setFixedWidth(*w);
        // The divider takes the last pixel.
        setContentsMargins(0, 0, 1, 0);
    } else {
        // Undoes an earlier setFixedWidth, which sets both minimum and maximum. Without this a
        // panel that becomes embedded would keep its old width.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setContentsMargins(0, 0, 0, 0);
    }
}

void UlvoRosterPanel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    const QMarginsF side = UlvoLayout::sidebarHorizontal(ScreenMetrics::of(this));
    // Reaches the layout around the flat list's column and replaces the side margins of 8 set in
    // the constructor with those for the current screen.
    flatColumn_->parentWidget()->layout()->setContentsMargins(int(side.left()), 4,
                                                              int(side.right()), 4);
    const std::optional<int> w =
        rosterPanelWidth(inputs_.embedded, inputs_.compact, ScreenMetrics::of(this));
    // The width can depend on the screen metrics, so it is checked again after a resize. Nothing
    // is done once it matches, which keeps this from calling itself without end.
    if (w && *w != width())
        applyWidth();
}

void UlvoRosterPanel::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    const bool divider = !inputs_.embedded;
    // The gradient spans the column without the divider. At 281 px wide it fills 0 to 280 and the
    // divider takes the pixel at 280; an embedded panel has no divider and is filled completely.
    const QRectF column = QRectF(rect()).adjusted(0, 0, divider ? -1 : 0, 0);
    p.fillRect(column, c.gradSidebar(column));
    if (divider)
        p.fillRect(QRectF(column.right(), 0, 1, height()), c.border);
}

QSize UlvoRosterPanel::sizeHint() const
{
    const std::optional<int> w =
        rosterPanelWidth(inputs_.embedded, inputs_.compact, ScreenMetrics::of(this));
    // 360 stands in for the width when embedded, where the panel has none of its own.
    return QSize(w.value_or(360), 600);
}

const RosterHeaderModel &UlvoRosterPanel::headerModel() const
{
    return header_->headerModel();
}

QWidget *UlvoRosterPanel::body() const
{
    return bodies_->currentWidget();
}

// Null in the settings view: the header still holds a field there but does not show it.
UlvoSearchField *UlvoRosterPanel::searchField() const
{
    return header_->headerModel().searchRow ? header_->searchField() : nullptr;
}

QAbstractButton *UlvoRosterPanel::actionButton() const
{
    return header_->actionButton();
}

QAbstractButton *UlvoRosterPanel::themeButton() const
{
    return header_->themeButton();
}

QAbstractButton *UlvoRosterPanel::drawerButton() const
{
    return header_->drawerButton();
}

QWidget *UlvoRosterPanel::versionBadgeSlot() const
{
    return header_->badgeSlot();
}

// Asks only the list on show, since the hidden one may hold rows from earlier inputs. Bodies
// without conversation rows give null.
UlvoConvRow *UlvoRosterPanel::rowFor(const QString &jid) const
{
    if (bodyKind_ == RosterBodyKind::tree)
        return tree_->rowFor(jid);
    if (bodyKind_ == RosterBodyKind::flatList)
        return flatColumn_->rowFor(jid);
    return nullptr;
}

} // namespace morvex
