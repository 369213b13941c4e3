/*
 * Stacks captions and tab buttons in a scroll area and reports which tab the user picked.
 * rebuild() creates the list from the groups that fit the admin flag, while setInputs() decides
 * between such a rebuild and just moving the highlight. A click or key press runs the button's tap
 * callback, which passes the tab to the select callback held by the navigation. A tap does not
 * move the highlight by itself: the owner answers by calling setInputs(). A language change also
 * rebuilds the list, because the captions are stored as finished text.
 */
#include "presentation/settings/ulvo_settings_nav.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/ulvo_settings_controls.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morvex {

namespace {

// A group caption: capitals, heading colour, size 11, weight 700.
class NavHead : public QWidget {
public:
    explicit NavHead(const QString &title, QWidget *parent = nullptr)
        : QWidget(parent), title_(title.toUpper())
    {
        // captions() finds the heads by this name and then casts to NavHead, so no other widget
        // inside the list may carry it.
        setObjectName(QStringLiteral("settingsNavHead"));
        // 25 px in all: the text strip that paintEvent() draws at y 7, 11 px high, with 7 px above
        // and below.
        setFixedHeight(7 + 11 + 7);
    }
    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        SansArgs a;
        a.size = 11;
        a.weight = 700;
        a.letterSpacing = 0.33;
        a.height = 1.0;
        const TextStyle s = UlvoType::sansStyle(a).withColor(UlvoContext::ulvo(this).heading);
        UlvoText::paint(p, QRectF(10, 7, width() - 20, 11), title_, s);
    }

private:
    QString title_;
};

} // namespace

UlvoSettingsTabButton::UlvoSettingsTabButton(UlvoSettingsTab tab, bool selected,
                                             std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), tab_(tab), selected_(selected), onTap_(std::move(onTap))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus, so the focus ring does not stay behind after clicking
    // a tab.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Set once here; after a language change rebuild() makes new buttons, which brings the name up
    // to date.
    setAccessibleName(label());
}

void UlvoSettingsTabButton::setSelected(bool selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QString UlvoSettingsTabButton::label() const
{
    return settingsTabLabel(tab_, AppLocalizations::of(this));
}

QSize UlvoSettingsTabButton::sizeHint() const
{
    return {160, 40};
}

void UlvoSettingsTabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    // The half pixel puts the 1 px border on pixel centres, so it stays sharp. A 160 x 40 button
    // gives a box from 6.5 to 153.5 across and 0.5 to 39.5 down.
    const QRectF box = QRectF(rect()).adjusted(6.5, 0.5, -6.5, -0.5);
    QColor label = c.textSecondary;
    // Selection wins over hover, so a selected tab looks the same under the mouse. The focus ring
    // further down is added on top of either look.
    if (selected_) {
        UlvoBoxDecoration d;
        d.fill = c.rowSelected;
        d.borderColor = QColor::fromRgba(0x1F589008);
        d.borderWidth = 1;
        d.radius = 6;
        UlvoPaint::paintBox(p, box, d);
        label = dark ? c.accent : c.text;
    } else if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.rowHover);
        p.drawRoundedRect(box, 6, 6);
        label = c.text;
    }
    if (hasFocus()) {
        p.setPen(QPen(settingsFocusRing(c).color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    }
    const qreal x = box.left() + 10;
    UlvoIcons::paint(p, QRectF(x, box.center().y() - 7, 14, 14), settingsTabGlyph(tab_), c.teal,
                     1.75);
    SansArgs a;
    a.size = 13;
    a.weight = selected_ ? 600 : 400;
    const TextStyle s = UlvoType::sansStyle(a).withColor(label);
    p.setFont(s.font());
    p.setPen(label);
    // With the 160 px example, x is 16.5, the text starts at 38.5 after the 14 px glyph and its 8
    // px gap, and 105 px remain before the label is elided.
    const QRectF textRect(x + 14 + 8, box.top() + 6, box.right() - 10 - (x + 22), box.height() - 12);
    // The local colour hides the method of the same name, hence this->label().
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(this->label(), Qt::ElideRight, int(textRect.width())));
}

void UlvoSettingsTabButton::enterEvent(QEnterEvent *e)
{
    QWidget::enterEvent(e);
    if (!hovered_) {
        hovered_ = true;
        update();
    }
}

void UlvoSettingsTabButton::leaveEvent(QEvent *e)
{
    QWidget::leaveEvent(e);
    if (hovered_) {
        hovered_ = false;
        update();
    }
}

void UlvoSettingsTabButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing outside the button cancels the tap, so a press can still be dragged away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
        // The call may lead to a rebuild that deletes this button together with onTap_; the local
        // copy keeps the running function alive. No member may be used after it.
        auto tap = onTap_;
        tap();
    }
}

void UlvoSettingsTabButton::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        onTap_) {
        auto tap = onTap_;
        tap();
        return;
    }
    // The base class ignores other keys, which lets them travel on to the parent.
    QWidget::keyPressEvent(e);
}

UlvoSettingsNav::UlvoSettingsNav(UlvoSettingsTab selected,
                                 std::function<void(UlvoSettingsTab)> onSelect, bool isAdmin,
                                 QWidget *parent)
    : QWidget(parent), selected_(selected), onSelect_(std::move(onSelect)), isAdmin_(isAdmin)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    scroll_ = ulvoClearScrollArea(this, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    col->addWidget(scroll_);
    rebuild();
}

// No rebuild is needed: the button callbacks read onSelect_ at the moment of the tap.
void UlvoSettingsNav::setOnSelect(std::function<void(UlvoSettingsTab)> onSelect)
{
    onSelect_ = std::move(onSelect);
}

void UlvoSettingsNav::setInputs(UlvoSettingsTab selected, bool isAdmin)
{
    if (isAdmin != isAdmin_) {
        // Both fields must be set before rebuild(), which reads them to choose the groups and the
        // highlighted tab.
        selected_ = selected;
        isAdmin_ = isAdmin;
        rebuild();
        return;
    }
    selected_ = selected;
    // With the same groups the buttons are kept, and so are their hover state, the focus and the
    // scroll position.
    for (UlvoSettingsTabButton *b : buttons())
        b->setSelected(b->tab() == selected);
}

void UlvoSettingsNav::rebuild()
{
    // Read before the old list is replaced. On the first build there is no list and the position
    // is 0.
    const int scrollY = list_ ? scroll_->verticalScrollBar()->value() : 0;
    auto *list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto *col = new QVBoxLayout(list);
    col->setContentsMargins(8, 0, 8, 4);
    col->setSpacing(0);
    const AppLocalizations &texts = AppLocalizations::of(this);
    for (const UlvoSettingsNavGroup &g : ulvoSettingsNavGroupsFor(isAdmin_)) {
        auto *inner = new QWidget;
        auto *ic = new QVBoxLayout(inner);
        ic->setContentsMargins(0, 0, 0, 4);
        ic->setSpacing(0);
        ic->addWidget(new NavHead(settingsGroupCaption(g, texts)));
        for (UlvoSettingsTab tab : g.tabs) {
            ic->addWidget(new UlvoSettingsTabButton(tab, tab == selected_, [this, tab] {
                if (onSelect_) {
                    // Copied because the callback may itself call setOnSelect() and replace the
                    // function that is running.
                    auto cb = onSelect_;
                    cb(tab);
                }
            }));
        }
        col->addWidget(new UlvoSection(inner, {}, QMarginsF(0, 4, 0, 8)));
    }
    // Takes up the spare height, so the groups stay at the top of a tall column.
    col->addStretch(1);
    scroll_->setWidget(list); // deletes the previous list
    // QScrollArea::setWidget() turns this property on, so it can be cleared only afterwards;
    // otherwise the list would paint an opaque background.
    list->setAutoFillBackground(false);
    // Until this line list_ still points to the deleted widget, so nothing that calls buttons() or
    // captions() may come between.
    list_ = list;
    scroll_->verticalScrollBar()->setValue(scrollY);
}

QStringList UlvoSettingsNav::captions() const
{
    QStringList out;
    if (!list_)
        return out;
    for (QWidget *w : list_->findChildren<QWidget *>(QStringLiteral("settingsNavHead")))
        out << static_cast<NavHead *>(w)->title();
    return out;
}

QList<UlvoSettingsTabButton *> UlvoSettingsNav::buttons() const
{
    return list_ ? list_->findChildren<UlvoSettingsTabButton *>() : QList<UlvoSettingsTabButton *> {};
}

void UlvoSettingsNav::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        rebuild();
    QWidget::changeEvent(e);
}

} // namespace morvex
