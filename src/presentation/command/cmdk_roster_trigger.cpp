/*
 * Lays out a search field together with one of two openers that run the same callback, a key chip
 * inside the field or an icon button beside it. The width of the top-level window, not of this
 * widget, decides which one shows. Construction, showing, and resizes of either this widget or its
 * window all lead to one layout routine, which sets the mode flag, places the children and fixes
 * the height. The openers only report clicks and read their hover state while painting.
 */
#include "presentation/command/cmdk_roster_trigger.h"

#include "presentation/command/cmdk_glyph_icon.h"
#include "presentation/command/cmdk_keycap.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

using cmdk::keycapSize;
using cmdk::paintKeycap;

namespace {

// A pointing-hand target that repaints on hover and runs onTap on a left click released inside.
class CmdkTapTarget : public QWidget {
public:
    CmdkTapTarget(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Dragging off the widget before letting go cancels the click, and an empty callback is
        // skipped because calling an empty std::function throws.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

class KeyChip : public CmdkTapTarget {
public:
    KeyChip(std::function<void()> onTap, QWidget *parent) : CmdkTapTarget(std::move(onTap), parent)
    {
        const QSizeF s = keycapSize(QStringLiteral("Ctrl+K"), true);
        setFixedSize(int(std::ceil(s.width())) + 4, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        paintKeycap(p, QRectF(rect()), AppLocalizations::of(this).cmdk_keyChip(), c,
                    hover ? c.accent : c.border, hover ? c.text : c.textMuted);
    }
};

class PaletteIconButton : public CmdkTapTarget {
public:
    PaletteIconButton(std::function<void()> onTap, QWidget *parent)
        : CmdkTapTarget(std::move(onTap), parent)
    {
        setFixedSize(44, 44);
        new UlvoInsetShadow(6, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        p.setPen(QPen(hover ? c.accent : c.sectionBorder, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // The 18 px glyph is centred by hand in the 44 px button: 13 + 18 + 13 = 44. Changing the
        // button size means changing this offset too.
        CmdkGlyphIcon::paint(p, QRectF(13, 13, 18, 18), CmdkGlyph::scanSearch,
                             hover ? c.text : c.textMuted);
    }
};

} // namespace

CmdkRosterTrigger::CmdkRosterTrigger(const QString &hint, std::function<void()> onOpen,
                                     const QString &tooltip, QWidget *parent)
    : QWidget(parent), onOpen_(std::move(onOpen))
{
    field_ = new UlvoSearchField(this);
    field_->setHint(hint);
    field_->setPlain(false);
    const auto open = [this] {
        if (onOpen_)
            onOpen_();
    };
    // The chip is a child of the field, so its position is in field coordinates, while the button
    // is a sibling of the field.
    chip_ = new KeyChip(open, field_);
    button_ = new PaletteIconButton(open, this);
    for (QWidget *w : {chip_, button_}) {
        w->setToolTip(tooltip);
        w->setAccessibleName(tooltip);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Must come after the field and both openers exist, since the layout uses all three without
    // null checks.
    relayout();
}

QWidget *CmdkRosterTrigger::opener() const
{
    return narrow_ ? button_ : chip_;
}

QSize CmdkRosterTrigger::sizeHint() const
{
    return QSize(240, narrow_ ? 44 : 34);
}

void CmdkRosterTrigger::relayout()
{
    const QWidget *top = window();
    // A parentless trigger is its own window and falls back to its own width.
    const qreal windowWidth = top && top != this ? top->width() : width();
    const bool narrow = windowWidth < 768;
    if (narrow != narrow_) {
        narrow_ = narrow;
        // sizeHint depends on the mode, so an enclosing layout has to ask for it again when the
        // mode flips.
        updateGeometry();
    }
    if (narrow_) {
        field_->setFontSize(16);
        field_->setBoxHeight(44);
        field_->setRightPadding(10);
        // Leaves an 8 px gap before the button: at width 300 the field is 248 wide and the button
        // starts at 256. Below 52 the field width stops at 0 instead of going negative.
        field_->setGeometry(0, 0, std::max(0, width() - 44 - 8), 44);
        button_->move(width() - 44, 0);
        button_->show();
        chip_->hide();
    } else {
        field_->setFontSize(13);
        field_->setBoxHeight(34);
        field_->setRightPadding(68);
        field_->setGeometry(0, 0, width(), 34);
        // Puts the chip 6 px from the field's right edge and centres it vertically; with its
        // height of 18 it lands at y = 8.
        chip_->move(field_->width() - 6 - chip_->width(), (34 - chip_->height()) / 2);
        chip_->show();
        chip_->raise();
        button_->hide();
    }
    // A changed height can cause another resize event and so another pass through here. That pass
    // finds the same height and the cycle ends.
    setFixedHeight(narrow_ ? 44 : 34);
}

void CmdkRosterTrigger::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    relayout();
}

void CmdkRosterTrigger::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The window is looked up on show because the trigger may have been placed in another parent
    // since construction. Repeated shows do no harm: Qt moves an already installed filter instead
    // of adding it twice.
    if (QWidget *top = window(); top && top != this)
        top->installEventFilter(this);
    relayout();
}

bool CmdkRosterTrigger::eventFilter(QObject *watched, QEvent *event)
{
    // A trigger whose own width stays the same gets no resize event when the window crosses 768,
    // so the window is watched too. The event is passed on, and the window still handles it.
    if (watched == window() && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace morvex
