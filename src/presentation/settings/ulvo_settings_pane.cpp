/*
 * Draws and arranges the options window: a title bar, a scrolling page with a faint word over it,
 * and a footer with two buttons. The inputs are kept in one struct; setInputs() replaces it,
 * passes a selection of it to the page content and refreshes texts and geometry. Button clicks
 * look up their callbacks in that struct when they happen, so replaced inputs take effect without
 * new connections. The outer frame, the scroll area and the watermark have no layout of their own,
 * and place() positions them whenever the pane, the page area or the phone look changes.
 */
#include "presentation/settings/ulvo_settings_pane.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morvex {

namespace {

// Exclusive limit: a 767 px window gets the phone look, a 768 px window does not.
constexpr int kPhoneWidth = 768;

QLinearGradient vertical(const QRectF &box, const QColor &top, const QColor &bottom)
{
    QLinearGradient g(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A line height of 1.0 makes the text line as tall as the font size, which the fixed text
// rectangles in this code count on.
TextStyle bold(qreal size, int weight, const QColor &color, std::optional<qreal> spacing = {})
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.height = 1.0;
    a.letterSpacing = spacing;
    return UlvoType::sansStyle(a).withColor(color);
}

// The back chevron of phone panes.
class BackButton : public QAbstractButton {
public:
    explicit BackButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab but not focused by a click, so the highlight for hasFocus() does not
        // linger after a mouse press.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const UlvoColors &c = UlvoContext::ulvo(this);
        if (isDown() || hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::white, 0.18));
            p.drawRoundedRect(rect(), 6, 6);
        }
        UlvoIcons::paint(p, QRectF(5, 5, 14, 14), QStringLiteral("chevron-left"),
                         withAlpha(c.onAccent, 0.92), 1.75);
    }
};

} // namespace

// The title gradient with the gear and "Options".
class UlvoSettingsPane::TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 7, 10, 8);
        row->setSpacing(0);
        back = new BackButton(this);
        row->addWidget(back);
        row->addSpacing(2);
        gap = row->itemAt(1);
        row->addStretch(1);
        // 39 px: the 24 px button plus the layout margins of 7 above and 8 below.
        setFixedHeight(7 + 24 + 7 + 1);
    }
    void setBack(bool shown)
    {
        back->setVisible(shown);
        update();
    }
    QString text() const { return QStringLiteral("Options"); }
    QAbstractButton *back;
    QLayoutItem *gap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const UlvoColors &c = UlvoContext::ulvo(this);
        const QRectF r = rect();
        p.fillRect(r, c.gradTitle(r));
        p.fillRect(QRectF(0, r.bottom(), r.width(), 1), c.glossBorder);
        qreal x = 10;
        // QRect::right() is the last pixel inside the button, so 1 is added to reach its edge and
        // 2 for the gap. A button at 10 to 33 puts the gear at 36; without the button it starts at
        // 10.
        if (back->isVisible())
            x = back->geometry().right() + 1 + 2;
        // The middle of the button row: 7 px of margin plus half of 24. The gear and the title are
        // both 14 px high and centred on it.
        const qreal mid = 7 + 12;
        UlvoIcons::paint(p, QRectF(x, mid - 7, 14, 14), QStringLiteral("settings"),
                         withAlpha(c.onAccent, 0.95), 1.75);
        x += 14 + 6;
        const TextStyle s = bold(13, 700, c.onAccent);
        const QRectF textRect(x, mid - 7, width() - x - 10, 14);
        // A dark copy 1 px lower is painted first as a shadow; the real text must follow so that
        // it lies on top.
        UlvoText::paint(p, textRect.translated(0, 1), text(), s.withColor(QColor::fromRgba(0x40000000)),
                        Qt::AlignLeft | Qt::AlignVCenter);
        UlvoText::paint(p, textRect, text(), s, Qt::AlignLeft | Qt::AlignVCenter);
    }
};

// The page title above the page.
class UlvoSettingsPane::PageTitle : public QWidget {
public:
    // 15 px for the text and 12 px of space before the page content.
    explicit PageTitle(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(15 + 12); }
    void setText(const QString &t)
    {
        text = t;
        update();
    }
    QString text;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        UlvoText::paint(p, QRectF(0, 0, width(), 15), text,
                        bold(15, 700, UlvoContext::ulvo(this).heading));
    }
};

// The large faint product word; every click goes through to the page.
class UlvoSettingsPane::Watermark : public QWidget {
public:
    explicit Watermark(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSize(qreal s)
    {
        size = s;
        update();
    }
    // Follows the current size field, so setSize() has to run before this is asked. The 2 px leave
    // some slack for rounded glyph edges.
    QSize sizeHint() const override
    {
        const TextStyle st = style();
        return {int(std::ceil(UlvoText::lineWidth(word(), st))) + 2, int(std::ceil(size)) + 2};
    }
    static QString word() { return QStringLiteral("Morvex"); }
    // Hides QWidget::style(): inside this class style() means the text style, not the widget's
    // QStyle.
    TextStyle style() const
    {
        return bold(size, 800, withAlpha(UlvoContext::ulvo(this).accent, 0.07), -1.28);
    }
    qreal size = 64;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        UlvoText::paint(p, rect(), word(), style(), Qt::AlignRight | Qt::AlignBottom);
    }
};

// The gradient under the scrolling page, with the watermark over it.
class UlvoSettingsPane::PageArea : public QWidget {
public:
    explicit PageArea(QWidget *parent = nullptr) : QWidget(parent) {}
    // Set by the pane right after construction. A resize that comes earlier is ignored by the null
    // check below.
    UlvoSettingsPane *pane = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const UlvoColors &c = UlvoContext::ulvo(this);
        p.fillRect(rect(), vertical(rect(), c.sectionTop, c.sectionBottom));
    }
    // The layout may resize this area after the pane's own resizeEvent() has already placed
    // things, so the scroll area and the watermark are fitted again to the final size.
    void resizeEvent(QResizeEvent *) override
    {
        if (pane)
            pane->place();
    }
};

UlvoSettingsFooterButton::UlvoSettingsFooterButton(Kind kind, QWidget *parent)
    : QAbstractButton(parent), kind_(kind)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    retranslate();
}

// The width depends on the text, so the layout has to be told about a new size along with the
// repaint.
void UlvoSettingsFooterButton::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    setText(kind_ == Kind::Ok ? t.settingsOk() : t.settingsCancel());
    updateGeometry();
    update();
}

// The visible box is the text plus 32 px, but at least 88; 4 px across and 8 px down are then
// added around it. A 40 px text gives 72, raised to 88, so 92 x 40; a 70 px text gives 102, so 106
// x 40.
QSize UlvoSettingsFooterButton::sizeHint() const
{
    const qreal w = UlvoText::lineWidth(text(), bold(13, 700, Qt::black)) + 32;
    // Room for the shadows around the 32 px box.
    return {int(std::ceil(std::max<qreal>(88, w))) + 4, 32 + 8};
}

void UlvoSettingsFooterButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    // Takes back exactly what sizeHint() added: 2 + 2 across and 3 + 5 down. The larger part is
    // below because the shadow falls downwards. The footer margins count on the same numbers.
    const QRectF box = QRectF(rect()).adjusted(2, 3, -2, -5);
    UlvoBoxDecoration d;
    d.radius = 8;
    d.borderColor = c.glossBorder;
    d.borderWidth = 1;
    QColor label;
    if (kind_ == Kind::Ok) {
        d.fill = c.gradient(box);
        d.shadows = c.glossyHighlight();
        d.shadows << UlvoShadow {QColor::fromRgba(0x24000000), QPointF(0, -1), 0, 0}
                  << UlvoShadow {QColor::fromRgba(0x14285A32), QPointF(0, 2), 6, 0};
        label = Qt::white;
    } else {
        // Hover changes the look of Cancel and leaves OK as it is, although hovered_ is tracked
        // for both kinds.
        if (hovered_) {
            d.fill = c.rowHover;
        } else {
            d.fill = vertical(box, c.plainTop, c.plainBottom);
            d.shadows = {UlvoShadow {withAlpha(Qt::white, 0.6), QPointF(0, 1), 0, 0}};
        }
        label = c.text;
    }
    UlvoPaint::paintBox(p, box, d);
    if (isDown()) {
        // The tint is cut to the same 8 px corners as the box; a plain rectangle would darken the
        // corners outside it.
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        p.fillPath(clip, withAlpha(Qt::black, 0.06));
    }
    if (hasFocus()) {
        p.setPen(QPen(settingsFocusRing(c).color, 2));
        p.setBrush(Qt::NoBrush);
        // The ring lies 1 px outside the box, so its radius is 8 + 1 to keep the curves parallel.
        p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 9, 9);
    }
    UlvoText::paint(p, box, text(), bold(13, 700, label), Qt::AlignCenter);
}

void UlvoSettingsFooterButton::enterEvent(QEnterEvent *e)
{
    QAbstractButton::enterEvent(e);
    if (!hovered_) {
        hovered_ = true;
        update();
    }
}

void UlvoSettingsFooterButton::leaveEvent(QEvent *e)
{
    QAbstractButton::leaveEvent(e);
    if (hovered_) {
        hovered_ = false;
        update();
    }
}

namespace {
// The footer: plainBottom with a top line, the buttons to the right.
class Footer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const UlvoColors &c = UlvoContext::ulvo(this);
        p.fillRect(rect(), c.plainBottom);
        p.fillRect(QRectF(0, 0, width(), 1), c.border);
    }
};
} // namespace

UlvoSettingsPane::UlvoSettingsPane(UlvoSettingsPaneInputs inputs, QWidget *parent)
    : QWidget(parent), in_(std::move(inputs))
{
    // The pane itself has no layout; place() sets the frame's geometry so that the painted border
    // around it stays free.
    frame_ = new QWidget(this);
    auto *col = new QVBoxLayout(frame_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    titleBar_ = new TitleBar(frame_);
    back_ = titleBar_->back;
    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (in_.onBack) {
            // The callback may call setInputs(), which replaces in_ and the function stored there.
            // The copy stays valid until the call returns. Cancel and OK do the same.
            auto cb = in_.onBack;
            cb();
        }
    });
    col->addWidget(titleBar_);

    pageArea_ = new PageArea;
    // Must be set before the area gets its size, since its resizeEvent() calls place() through
    // this pointer.
    pageArea_->pane = this;
    column_ = new QWidget;
    column_->setAttribute(Qt::WA_TranslucentBackground);
    auto *inner = new QVBoxLayout(column_);
    inner->setSpacing(0);
    title_ = new PageTitle;
    inner->addWidget(title_);
    content_ = new UlvoSettingsTabContent(contentInputs());
    inner->addWidget(content_);
    inner->addStretch(1);
    // A child of the page area without a layout, so that the watermark can overlap it. place()
    // gives it the size of the area.
    scroll_ = ulvoClearScrollArea(pageArea_, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(scroll_, column_);
    watermark_ = new Watermark(pageArea_);
    // Comes after the column, scroll area and watermark are built: the host may resize the page
    // area, and that reaches place(), which uses all three.
    QWidget *host = in_.toastHost ? in_.toastHost(pageArea_) : pageArea_;
    // If the factory returns null, the plain page area is used.
    col->addWidget(host ? host : pageArea_, 1);

    footer_ = new Footer(frame_);
    auto *row = new QHBoxLayout(footer_);
    // The space built into the buttons is subtracted, so the visible boxes keep 12 px at the sides
    // and 10 px above and below. The footer comes to 7 + 40 + 5 = 52 px, which is 10 + 32 + 10.
    row->setContentsMargins(12 - 2, 10 - 3, 12 - 2, 10 - 5);
    // Each button adds 2 px on its inner side, so a spacing of 4 shows as 8 px between the boxes.
    row->setSpacing(8 - 4);
    row->addStretch(1);
    cancel_ = new UlvoSettingsFooterButton(UlvoSettingsFooterButton::Kind::Cancel, footer_);
    ok_ = new UlvoSettingsFooterButton(UlvoSettingsFooterButton::Kind::Ok, footer_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (in_.onCancel) {
            auto cb = in_.onCancel;
            cb();
        }
    });
    connect(ok_, &QAbstractButton::clicked, this, [this] {
        if (in_.onSave) {
            auto cb = in_.onSave;
            cb();
        }
    });
    row->addWidget(cancel_);
    row->addWidget(ok_);
    col->addWidget(footer_);

    titleBar_->setBack(bool(in_.onBack));
    retranslate();
    // phonePane() depends on the width of the whole window, which can change without a resize of
    // this pane.
    window()->installEventFilter(this);
}

// Copies the fields the page content needs. The footer and back callbacks, compact and toastHost
// stay with the pane. A new content field has to be copied here too, or the content sees its
// default.
UlvoSettingsContentInputs UlvoSettingsPane::contentInputs() const
{
    UlvoSettingsContentInputs c;
    c.tab = in_.tab;
    c.values = in_.values;
    c.onChanged = in_.onChanged;
    c.adminService = in_.adminService;
    c.domain = in_.domain;
    c.ownLocalPart = in_.ownLocalPart;
    c.onlineJids = in_.onlineJids;
    c.showDemoChrome = in_.showDemoChrome;
    c.onShowDemoChrome = in_.onShowDemoChrome;
    c.onFeedback = in_.onFeedback;
    c.inviteRequests = in_.inviteRequests;
    c.defaultHost = in_.defaultHost;
    c.adminPages = in_.adminPages;
    return c;
}

void UlvoSettingsPane::setInputs(UlvoSettingsPaneInputs inputs)
{
    inputs.toastHost = in_.toastHost; // used once, at construction
    // Has to be compared before in_ is overwritten by the move below.
    const bool tabChanged = inputs.tab != in_.tab;
    in_ = std::move(inputs);
    titleBar_->setBack(bool(in_.onBack));
    content_->setInputs(contentInputs());
    retranslate();
    // Another tab starts at the top, while new inputs for the same tab, such as an edited value,
    // keep the scroll position.
    if (tabChanged)
        scroll_->verticalScrollBar()->setValue(0);
    // compact may have changed, and with it the insets and the watermark size.
    place();
}

bool UlvoSettingsPane::phonePane() const
{
    return in_.compact || window()->width() < kPhoneWidth;
}

QMargins UlvoSettingsPane::frameInsets() const
{
    // Desktop windows have no safe-area insets to add.
    return {12, 10, 12, 12};
}

QMargins UlvoSettingsPane::scrollInsets() const
{
    return phonePane() ? QMargins(12, 12, 12, 10) : QMargins(18, 14, 18, 12);
}

QRect UlvoSettingsPane::frameRect() const
{
    return rect().marginsRemoved(frameInsets());
}

QWidget *UlvoSettingsPane::pageArea() const
{
    return pageArea_;
}

QWidget *UlvoSettingsPane::watermark() const
{
    return watermark_;
}

QString UlvoSettingsPane::pageTitle() const
{
    return title_->text;
}

QString UlvoSettingsPane::titleBarText() const
{
    return titleBar_->text();
}

void UlvoSettingsPane::retranslate()
{
    title_->setText(settingsPaneTitle(in_.tab, AppLocalizations::of(this)));
    cancel_->retranslate();
    ok_->retranslate();
}

// Positions everything that has no layout. It may run at any time after construction, and
// repeating it with the same sizes gives the same result.
void UlvoSettingsPane::place()
{
    const QRect f = frameRect();
    // Leaves the 1 px border from paintEvent() visible. A 400 x 300 pane has a frame rectangle of
    // 376 x 278, so the frame widget gets 374 x 276.
    frame_->setGeometry(f.adjusted(1, 1, -1, -1));
    QPainterPath clip;
    clip.addRoundedRect(QRectF(frame_->rect()), 7, 7);
    // The title bar and footer fill square corners; the mask cuts them to the rounded frame. Its
    // radius is 7 because it lies 1 px inside the painted radius of 8.
    frame_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    const bool phone = phonePane();
    // Remembered so that eventFilter() can tell when the window crosses the phone limit.
    lastPhone_ = phone;
    column_->layout()->setContentsMargins(scrollInsets());
    scroll_->setGeometry(pageArea_->rect());
    // The size comes first, because the sizeHint() read on the next line is measured with it.
    watermark_->setSize(watermarkSize());
    const QSize wm = watermark_->sizeHint();
    const int right = phone ? 10 : 18, bottom = phone ? 10 : 12;
    watermark_->setGeometry(pageArea_->width() - right - wm.width(),
                            pageArea_->height() - bottom - wm.height(), wm.width(), wm.height());
    // Keeps the word above the scroll area, its sibling in the page area.
    watermark_->raise();
}

void UlvoSettingsPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    p.fillRect(rect(), c.surfaceAlt);
    const QRectF f = QRectF(frameRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    UlvoBoxDecoration d;
    // One more than the radius of the frame's mask, see place().
    d.radius = 8;
    d.borderColor = c.sectionBorder;
    d.borderWidth = 1;
    d.fill = vertical(f, c.sectionTop, c.sectionBottom);
    d.shadows = {UlvoShadow {QColor::fromRgba(dark ? 0x59000000 : 0x12003228), QPointF(0, 1), 2, 0},
                 UlvoShadow {withAlpha(Qt::white, dark ? 0.04 : 0.5), QPointF(0, 1), 0, 0}};
    UlvoPaint::paintBox(p, f, d);
}

void UlvoSettingsPane::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    place();
}

bool UlvoSettingsPane::eventFilter(QObject *watched, QEvent *event)
{
    // The phone look follows the window's width.
    if (watched == window() && event->type() == QEvent::Resize && phonePane() != lastPhone_)
        place();
    // The event is only observed here; the base class returns false, so the window still gets it.
    return QWidget::eventFilter(watched, event);
}

void UlvoSettingsPane::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retranslate();
    if (e->type() == QEvent::ParentChange)
        window()->installEventFilter(this);
    QWidget::changeEvent(e);
}

} // namespace morvex
