/*
 * Builds the extended-status picker: title and description fields, a grid of pictures ending in a
 * "No icon" cell, a birthday box and three buttons. The choice lives in active_ and birthday_;
 * clicks go through setActive() and setBirthday(), which bring the widgets into line, while the
 * texts stay in their line edits until commit() reads them. OK and Reset run their callbacks and
 * then close the popup unless the callback destroyed it. Pure metrics functions turn a width and a
 * height limit into cell sizes and a grid height, which fitGrid() applies. The limit is 120 until
 * setScreenHeight() is called.
 */
#include "presentation/status/ulvo_xstatus_popup.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/status/status_popup_drawing.h"
#include "presentation/status/status_popup_frame.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

using namespace statusparts;

namespace {

// Must equal the number of cells XStatusGrid creates, one for each entry of xStatusAssets() plus
// one. Heights come from this constant while cells are placed by their real count, so with a 36th
// cell five columns would need an eighth row for which the canvas has no room.
constexpr int kCellCount = 35; // 34 pictures and "No icon"
// XStatusPreview shows this while no picture is chosen, whatever the state of the birthday box.
const QString kBirthdayPicture = QStringLiteral("assets/statuses/xstatuses/brth_bl.png");

} // namespace

// ---- Metrics ----

int ulvoXStatusGridColumns(qreal width)
{
    // Even without a width the result must be a usable count, because the callers divide by it.
    if (width <= 0)
        return 5;
    // n cells of 44 px with gaps of 6 take 50n - 6 px, so this is the largest n that keeps cells
    // at 44 px or more: 293 gives 5, 294 gives 6. The clamp lets cells shrink below 44 px under a
    // width of 244 and adds no tenth column from 494 on.
    return std::clamp(int(std::floor((width + 6) / 50)), 5, 9);
}

// The height limit cuts gridHeight alone, not the cells. For 244 px: 5 columns, cells of (244 -
// 24) / 5 = 44, 7 rows and a content height of 7 * 44 + 6 * 6 = 344. With a limit of 300
// gridHeight is 300, and relayoutCells() reads that difference as the need to scroll.
UlvoXStatusGridMetrics ulvoXStatusGridMetrics(qreal width, qreal heightLimit)
{
    UlvoXStatusGridMetrics m;
    const int c = ulvoXStatusGridColumns(width);
    // Below 24 px the gaps alone fill the width; the cells then have no size at all.
    m.cell = std::max(0.0, (width - (c - 1) * 6.0) / c);
    // Rounds up so that a part-filled last row counts: 6 columns give (35 + 5) / 6 = 6 rows, the
    // last with 5 cells.
    const int rows = (kCellCount + c - 1) / c;
    m.contentHeight = rows * m.cell + (rows - 1) * 6.0;
    m.gridHeight = std::min(m.contentHeight, heightLimit);
    // A 44 px cell would give 25.52 and is raised to 26; from about 69 px the size stays at 40.
    // The lower bound can be larger than a very small cell, so the cell caps it again when it
    // paints.
    m.iconSize = std::clamp(0.58 * m.cell, 26.0, 40.0);
    m.spacing = 6;
    return m;
}

// Keeps 280 px of the screen free for the rest until the floor of 120 takes over below 400 px. A
// height of 800 gives min(368, 520) = 368, 500 gives min(230, 220) = 220, and 380 gives 120
// instead of 100.
qreal ulvoXStatusGridHeightLimit(qreal screenHeight)
{
    return std::max(std::min(0.46 * screenHeight, screenHeight - 280), 120.0);
}

// A title goes out only together with a picture, even if the field still holds text. Birthday and
// description are kept either way, so a commit without a picture can carry both.
XStatusCommit xStatusCommitValues(const std::optional<XStatusAsset> &active, const QString &title,
                                  bool birthday, const QString &description)
{
    return {active, active ? title.trimmed() : QString(), birthday, description.trimmed()};
}

// ---- Grid ----

namespace {

// One square of the grid. An empty asset_ makes it the "No icon" cell, for painting as well as for
// selection. A click does not select it by itself; XStatusGrid does that through setSelected().
class XStatusGridCell : public InkButton {
public:
    XStatusGridCell(std::optional<XStatusAsset> asset, const QString &tooltip, QWidget *parent)
        : InkButton(parent), asset_(std::move(asset)), tip_(tooltip)
    {
        setAccessibleName(tooltip);
        tipTimer_.setSingleShot(true);
        tipTimer_.setInterval(400);
        // Hover is asked again when the wait ends. The tip hangs from the middle of the cell's
        // lower edge.
        QObject::connect(&tipTimer_, &QTimer::timeout, this, [this] {
            if (hovered())
                QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), tip_, this);
        });
    }

    const std::optional<XStatusAsset> &asset() const { return asset_; }
    QString tip() const { return tip_; }
    void setSelected(bool on)
    {
        if (selected_ == on)
            return;
        selected_ = on;
        update();
    }
    bool selected() const { return selected_; }
    void setIconSize(qreal s)
    {
        icon_ = s;
        update();
    }

protected:
    // Enter and Leave drive the timer and then still go to InkButton, which would otherwise miss
    // them. Only the ToolTip event ends here, or Qt's own delay could bring up a second tip.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ToolTip)
            return true; // shown by our own 400 ms timer
        if (e->type() == QEvent::Enter)
            tipTimer_.start();
        if (e->type() == QEvent::Leave) {
            tipTimer_.stop();
            QToolTip::hideText();
        }
        return InkButton::event(e);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (width() <= 0)
            return;
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(selected_ ? c.rowSelected : c.hoverTint);
        // A hovered cell gets the accent border as well, so only the fill tells the selected cell
        // from it.
        p.setPen(selected_ || hovered() ? QPen(c.accent, 1) : Qt::NoPen);
        p.drawRoundedRect(box, 8, 8);
        const QRectF inner = QRectF(rect()).adjusted(3, 3, -3, -3);
        // A 25 px cell leaves 19 px inside the 3 px margins, so the smallest icon size of 26 is
        // cut to 19 here.
        const qreal side = std::min({icon_, inner.width(), inner.height()});
        const QRectF pic(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
        if (asset_) {
            // When paintPicture() returns false, the generic image icon stands in so that the cell
            // is not left blank.
            if (!paintPicture(p, pic, asset_->assetPath(), devicePixelRatioF()))
                UlvoIcons::paint(p, pic, QStringLiteral("image"), c.textMuted, 1.5);
            return;
        }
        // "No icon": the glyph where a font has it, else the line icon of the same sign.
        QFont f = UlvoType::sansStyle({.size = 0.62 * icon_}).font();
        f.setFamilies({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"),
                       QStringLiteral("Apple Color Emoji")});
        const QString glyph = QString::fromUcs4(U"\U0001F6AB");
        if (QFontMetricsF(f).inFontUcs4(0x1F6AB)) {
            p.setFont(f);
            p.setPen(c.textSecondary);
            p.drawText(inner, Qt::AlignCenter, glyph);
        } else {
            const qreal g = 0.62 * icon_;
            UlvoIcons::paint(p,
                             QRectF(inner.center().x() - g / 2, inner.center().y() - g / 2, g, g),
                             QStringLiteral("ban"), c.textSecondary, 2);
        }
    }

private:
    std::optional<XStatusAsset> asset_;
    QString tip_;
    bool selected_ = false;
    qreal icon_ = 26;
    QTimer tipTimer_;
};

} // namespace

// The 35 cells in centred rows; scrolls inside its height when the rows need more.
class XStatusGrid : public QWidget {
public:
    XStatusGrid(const AppLocalizations &t,
                std::function<void(const std::optional<XStatusAsset> &)> pick, QWidget *parent)
        : QWidget(parent), pick_(std::move(pick))
    {
        scroll_ = ulvoClearScrollArea(
            this, {.resizable = false, .clearSheet = true, .bars = UlvoScrollBehavior {}});
        canvas_ = new QWidget;
        canvas_->setAttribute(Qt::WA_TranslucentBackground);
        ulvoSetClearWidget(scroll_, canvas_);
        for (const XStatusAsset &a : xStatusAssets())
            addCell(a, xStatusLabel(t, a.id));
        // Added last, so "No icon" is the final entry of cells() and closes the bottom row.
        addCell(std::nullopt, t.statusXNoIcon());
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QList<QAbstractButton *> cells() const
    {
        QList<QAbstractButton *> out;
        for (auto *c : cells_)
            out.append(c);
        return out;
    }

    // Pictures are compared by id. An empty value selects "No icon"; an id that no cell has leaves
    // every cell unselected.
    void setActive(const std::optional<XStatusAsset> &active)
    {
        for (XStatusGridCell *c : cells_)
            c->setSelected(active ? (c->asset() && c->asset()->id == active->id) : !c->asset());
    }

    // Lays out the cells again but leaves the grid's own height alone. The owner must then fix
    // that height from heightAt(), as setScreenHeight() does through fitGrid().
    void setHeightLimit(qreal limit)
    {
        if (limit_ == limit)
            return;
        limit_ = limit;
        relayoutCells();
    }
    qreal heightLimit() const { return limit_; }
    UlvoXStatusGridMetrics metrics() const { return ulvoXStatusGridMetrics(width(), limit_); }
    bool scrolls() const { return scroll_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

    // Height of the grid laid out at width w.
    int heightAt(int w) const
    {
        // Rounded up so that a fraction is not cut off: 250 px gives cells of 45.2 and a content
        // height of 352.4, hence 353 where the limit allows it.
        return int(std::ceil(ulvoXStatusGridMetrics(w, limit_).gridHeight));
    }
    QSize sizeHint() const override
    {
        // Without a width, 244 is assumed: five cells of 44 px and four gaps of 6.
        const int w = width() > 0 ? width() : 244;
        return QSize(w, heightAt(w));
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayoutCells(); }

private:
    void addCell(const std::optional<XStatusAsset> &asset, const QString &tip)
    {
        // The parent is canvas_, so the cells move with the scrolled content; canvas_ must exist
        // before the first call.
        auto *cell = new XStatusGridCell(asset, tip, canvas_);
        // The asset is captured as a copy, because the parameter may refer to a temporary, as it
        // does for "No icon".
        connect(cell, &QAbstractButton::clicked, this, [this, asset] {
            if (pick_)
                pick_(asset);
        });
        cells_.append(cell);
    }

    void relayoutCells()
    {
        scroll_->setGeometry(rect());
        // Overflow is judged at the full width, before a scroll bar takes its share, so showing
        // the bar cannot change the answer and make the layout flip back and forth.
        const UlvoXStatusGridMetrics full = ulvoXStatusGridMetrics(width(), limit_);
        const bool over = full.gridHeight < full.contentHeight;
        scroll_->setVerticalScrollBarPolicy(over ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // The always-shown bar takes its width from the cells.
        const qreal w = over ? width() - scroll_->verticalScrollBar()->sizeHint().width() : width();
        const UlvoXStatusGridMetrics m = ulvoXStatusGridMetrics(w, limit_);
        // Columns are counted again at the reduced width. A grid of 294 px holds 6, but with a bar
        // of 8 px the remaining 286 hold only 5, with larger cells and one more row.
        const int cols = ulvoXStatusGridColumns(w);
        canvas_->resize(int(std::floor(w)), int(std::ceil(m.contentHeight)));
        for (int i = 0; i < cells_.size(); ++i) {
            const int row = i / cols;
            // Full rows have cols cells and the last row has the rest, centred by x0. With 6
            // columns in 294 px the last row has 5 cells and is 244 px wide, so it starts at x =
            // 25.
            const int inRow = std::min(cols, int(cells_.size()) - row * cols);
            const qreal rowWidth = inRow * m.cell + (inRow - 1) * m.spacing;
            const qreal x0 = (w - rowWidth) / 2;
            const qreal x = x0 + (i % cols) * (m.cell + m.spacing);
            const qreal y = row * (m.cell + m.spacing);
            cells_[i]->setGeometry(QRectF(x, y, m.cell, m.cell).toRect());
            cells_[i]->setIconSize(m.iconSize);
        }
    }

    std::function<void(const std::optional<XStatusAsset> &)> pick_;
    QScrollArea *scroll_;
    QWidget *canvas_;
    QList<XStatusGridCell *> cells_;
    qreal limit_ = 120;
};

namespace {

// The 44 px picture beside the title field.
class XStatusPreview : public QWidget {
public:
    explicit XStatusPreview(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(44, 44);
        followTheme(this);
    }
    void setAsset(const std::optional<XStatusAsset> &a)
    {
        asset_ = a;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString path = asset_ ? asset_->assetPath() : kBirthdayPicture;
        if (!paintPicture(p, QRectF(rect()), path, devicePixelRatioF()))
            UlvoIcons::paint(p, QRectF(rect()), QStringLiteral("image"),
                             UlvoContext::ulvo(this).textMuted, 1.5);
    }

private:
    std::optional<XStatusAsset> asset_;
};

// The 16 px check box of the birthday row.
class BirthdayBox : public QAbstractButton {
public:
    explicit BirthdayBox(QWidget *parent) : QAbstractButton(parent)
    {
        setCheckable(true);
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2 px pen is centred on its path, so the inset of 1 keeps the outline inside the
        // widget. The checked box has no pen and grows back to the full 16 px.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.accent);
            p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 2, 2);
            QPen pen(c.onAccent, 1.8);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The tick is given in pixels of the 16 px box and does not scale, so it has to change
            // along with setFixedSize().
            const QPointF pts[3] = {{3.8, 8.2}, {6.6, 11}, {12.2, 5.2}};
            p.drawPolyline(pts, 3);
        } else {
            p.setPen(QPen(c.fieldBorder, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 2, 2);
        }
        if (hasFocus()) {
            p.setPen(QPen(withAlpha(c.accent, 0.6), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }
};

// The row around the box: a click beside the box flips it too.
class BirthdayRow : public QWidget {
public:
    // The row holds no state; flip must do the inverting. A left click on the box is taken by the
    // box itself and does not reach the row, so it is not flipped twice.
    BirthdayRow(const QString &label, std::function<void()> flip, QWidget *parent)
        : QWidget(parent), label_(label), flip_(std::move(flip))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        followTheme(this);
    }
    static TextStyle labelStyle() { return UlvoType::sansStyle({.size = 12}); }
    QSize sizeHint() const override
    {
        // 23 is the 16 px box plus a gap of 7, and paintEvent() starts the label at the same x.
        // The height never falls below the box.
        return QSizeF(23 + UlvoText::lineWidth(label_, labelStyle()),
                      std::max<qreal>(16, labelStyle().lineHeightPx()))
            .toSize();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Releasing outside the row cancels the click, as with an ordinary button.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && flip_)
            flip_();
    }
    // QWidget's own handler ignores a press, and Qt would then offer it to the parent and send the
    // release there too. Accepting it is what brings mouseReleaseEvent() to this row.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintElided(p, QRectF(23, 0, width() - 23, height()), label_,
                    labelStyle().withColor(UlvoContext::ulvo(this).text),
                    Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString label_;
    std::function<void()> flip_;
};

// OK: glossy, white label.
class GradOkButton : public InkButton {
public:
    GradOkButton(const QString &label, QWidget *parent) : InkButton(parent)
    {
        setText(label);
        setAccessibleName(label);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    static TextStyle labelStyle()
    {
        return UlvoType::sansStyle({.color = QColor(Qt::white), .size = 13, .weight = 600});
    }
    QSize sizeHint() const override
    {
        // 8 px of padding on each side, and 2 px more in height because paintEvent() insets the
        // box by 1 px at the top and at the bottom.
        return QSizeF(UlvoText::lineWidth(text(), labelStyle()) + 16,
                      labelStyle().lineHeightPx() + 16 + 2)
            .toSize();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
        QList<UlvoShadow> shadows = c.glossyHighlight();
        shadows.append({QColor::fromRgba(0x24000000), QPointF(0, -1), 0, 0});
        UlvoPaint::paintBox(p, box, {c.gradient(box), QColor(), 0, 9, shadows});
        if (isDown() || hovered()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::white, isDown() ? 0.18 : 0.08));
            p.drawRoundedRect(box, 9, 9);
        }
        UlvoText::paint(p, box, text(), labelStyle(), Qt::AlignCenter);
        if (hasFocus()) {
            p.setPen(QPen(c.accentInk, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
        }
    }
};

// Cancel and "Reset X-status": a border, filled while hovered.
class BorderCancelButton : public InkButton {
public:
    BorderCancelButton(const QString &label, bool destructive, QWidget *parent)
        : InkButton(parent), destructive_(destructive)
    {
        setText(label);
        setAccessibleName(label);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    TextStyle labelStyle(const UlvoColors &c) const
    {
        return destructive_ ? UlvoType::sansStyle({.color = c.danger, .size = 12})
                            : UlvoType::sansStyle({.color = c.textSecondary, .size = 13});
    }
    QSize sizeHint() const override
    {
        const TextStyle st = labelStyle(UlvoContext::ulvo(this));
        const qreal pad = destructive_ ? 7 : 8;
        // Cancel adds the same padding and inset as GradOkButton, so the two boxes line up in
        // their shared row. The destructive form paints its whole rect, with 7 px of padding and
        // nothing extra.
        return QSizeF(UlvoText::lineWidth(text(), st) + 16,
                      st.lineHeightPx() + 2 * pad + (destructive_ ? 0 : 2))
            .toSize();
    }
    bool destructive() const { return destructive_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = destructive_ ? QRectF(rect()) : QRectF(rect()).adjusted(0, 1, 0, -1);
        // An invalid colour means "no fill" for the idle button. The destructive tint has an alpha
        // of 0x1F, 31 of 255 or about 12 %, so the background shows through.
        const QColor fill = !hovered() && !isDown() ? QColor()
            : destructive_                          ? QColor::fromRgba(0x1FE5484D)
                                                    : c.hoverTint;
        // A brush made from an invalid colour would still be a solid one, so the idle button
        // passes an empty brush instead.
        UlvoPaint::paintBox(p, box, {fill.isValid() ? QBrush(fill) : QBrush(), c.border, 1, 9, {}});
        UlvoText::paint(p, box, text(), labelStyle(c), Qt::AlignCenter);
        if (hasFocus()) {
            p.setPen(QPen(withAlpha(c.accent, 0.7), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        }
    }

private:
    bool destructive_;
};

// Differs from the description's decoration only in the hint, which is set at 13 to match the text
// style the constructor gives the title field.
UlvoInputDecoration titleDecoration(const UlvoColors &c, const QString &hint)
{
    UlvoInputDecoration d = UlvoInputDecorations::statusDescription(c, hint);
    d.hintStyle = UlvoType::sansStyle({.color = c.textMuted, .size = 13});
    return d;
}

UlvoInputDecoration descriptionDecoration(const UlvoColors &c, const QString &hint)
{
    return UlvoInputDecorations::statusDescription(c, hint);
}

// The upper-cased "Description" caption.
class CaptionLabel : public QWidget {
public:
    CaptionLabel(const QString &text, QWidget *parent) : QWidget(parent), text_(text)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        followTheme(this);
    }
    static TextStyle style(const UlvoColors &c)
    {
        return UlvoType::sansStyle({.color = c.textMuted, .letterSpacing = 0.4, .size = 10});
    }
    QSize sizeHint() const override
    {
        // The width of 100 is nominal and not measured from the text; paintEvent() elides the
        // caption to the width it really gets.
        return QSizeF(100, style(UlvoContext::ulvo(this)).lineHeightPx()).toSize();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintElided(p, QRectF(rect()), text_, style(UlvoContext::ulvo(this)),
                    Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString text_;
};

} // namespace

// ---- UlvoXStatusPopup ----

UlvoXStatusPopup::UlvoXStatusPopup(std::optional<XStatusAsset> initialAsset, bool initialBirthday,
                                   const QString &initialTitle, const QString &initialDescription,
                                   CommitFn onCommit, std::function<void()> onReset,
                                   QWidget *parent)
    : QWidget(parent), active_(std::move(initialAsset)), birthday_(initialBirthday),
      onCommit_(std::move(onCommit)), onReset_(std::move(onReset))
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *column = new QWidget;
    column_ = column;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    head_ = new UlvoStatusPopupHead(t.statusXTitle().toUpper(), [this] { close(); });
    col->addWidget(head_);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    auto *preview = new XStatusPreview(column);
    preview_ = preview;
    titleRow->addWidget(preview, 0, Qt::AlignVCenter);
    title_ = new UlvoDecoratedField(&titleDecoration, column);
    title_->setHint(t.statusXTitleHint());
    title_->setTextStyle(UlvoType::sansStyle({.size = 13}));
    title_->setFixedHeight(34);
    title_->lineEdit()->setText(initialTitle);
    titleRow->addWidget(title_, 1, Qt::AlignVCenter);
    col->addLayout(titleRow);

    col->addSpacing(10);
    auto *caption = new CaptionLabel(t.statusXDescription().toUpper(), column);
    auto *captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(2, 0, 2, 0);
    captionRow->addWidget(caption);
    col->addLayout(captionRow);
    col->addSpacing(4);
    description_ = new UlvoDecoratedField(&descriptionDecoration, column);
    description_->setHint(t.statusXDescriptionHint());
    description_->setTextStyle(UlvoType::sansStyle({.size = 12}));
    description_->setFixedHeight(34);
    description_->lineEdit()->setText(initialDescription);
    auto *descRow = new QHBoxLayout;
    descRow->setContentsMargins(2, 0, 2, 0);
    descRow->addWidget(description_);
    col->addLayout(descRow);

    col->addSpacing(10);
    // The grid only reports the click. The new selection appears when setActive() comes back to it
    // through syncActive().
    grid_ = new XStatusGrid(
        t, [this](const std::optional<XStatusAsset> &a) { setActive(a); }, column);
    col->addWidget(grid_);

    col->addSpacing(10);
    // Inverts birthday_ through setBirthday(), which then checks or clears the box, so the row and
    // the box cannot drift apart.
    auto *bRow = new BirthdayRow(
        t.statusXBirthday(), [this] { setBirthday(!birthday_); }, column);
    birthdayRow_ = bRow;
    birthdayBox_ = new BirthdayBox(bRow);
    birthdayBox_->move(0, 0);
    // Already connected when the constructor sets the first check state. If that emits toggled,
    // birthday_ has the same value and setBirthday() returns at once.
    connect(birthdayBox_, &QAbstractButton::toggled, this, [this](bool on) { setBirthday(on); });
    auto *bWrap = new QHBoxLayout;
    bWrap->setContentsMargins(2, 0, 2, 0);
    bWrap->addWidget(bRow);
    col->addLayout(bWrap);

    col->addSpacing(10);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    ok_ = new GradOkButton(t.statusXOk(), column);
    cancel_ = new BorderCancelButton(t.statusXCancel(), false, column);
    buttons->addWidget(ok_, 1);
    buttons->addWidget(cancel_, 1);
    col->addLayout(buttons);
    connect(ok_, &QAbstractButton::clicked, this, [this] { commit(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { close(); });

    col->addSpacing(10);
    reset_ = new BorderCancelButton(t.statusXReset(), true, column);
    col->addWidget(reset_);
    col->addStretch(1);
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        // The callback may destroy the popup. The guard lives on the stack, so it can be tested
        // afterwards without touching a dead object; commit() does the same.
        QPointer<UlvoXStatusPopup> self(this);
        if (onReset_)
            onReset_();
        if (self)
            close();
    });

    chrome_ = new UlvoStatusPopupChrome(column, false, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);

    // The row's height follows the box and the label.
    bRow->setFixedHeight(bRow->sizeHint().height());
    // The hint is at least 16 high, so the offset is never negative; a row of 19 px puts the box
    // at y = 1.
    birthdayBox_->move(0, (bRow->sizeHint().height() - 16) / 2);
    // Uses preview_, title_ and grid_, so it has to come after all three are created.
    syncActive();
    birthdayBox_->setChecked(birthday_);
    // heightForWidth() subtracts the grid's maximum height, which is meaningful only once the
    // height is fixed, so this must happen before anyone asks. Under the starting limit of 120 the
    // result is 120, not the 344 of the full content.
    grid_->setFixedHeight(grid_->heightAt(244));
}

UlvoXStatusPopup::~UlvoXStatusPopup() = default;

QLineEdit *UlvoXStatusPopup::titleEdit() const
{
    return title_->lineEdit();
}

QLineEdit *UlvoXStatusPopup::descriptionEdit() const
{
    return description_->lineEdit();
}

QWidget *UlvoXStatusPopup::gridWidget() const
{
    return grid_;
}

QList<QAbstractButton *> UlvoXStatusPopup::cells() const
{
    return grid_->cells();
}

void UlvoXStatusPopup::setActive(const std::optional<XStatusAsset> &asset)
{
    active_ = asset;
    syncActive();
}

void UlvoXStatusPopup::syncActive()
{
    // The cast relies on the constructor, the only place that sets preview_, having stored an
    // XStatusPreview there.
    static_cast<XStatusPreview *>(preview_)->setAsset(active_);
    // The typed title stays while "No icon" is chosen, and comes back with a picture.
    title_->setEnabled(active_.has_value());
    title_->update();
    grid_->setActive(active_);
}

void UlvoXStatusPopup::setBirthday(bool on)
{
    // Stops the loop between the flag and the box. Both must already agree: after a click on the
    // box only the box has changed, and birthday_ still has to follow.
    if (birthday_ == on && birthdayBox_->isChecked() == on)
        return;
    // Set before the box is touched, because setChecked() emits toggled and calls back into this
    // method, which must then find both values equal.
    birthday_ = on;
    if (birthdayBox_->isChecked() != on)
        birthdayBox_->setChecked(on);
}

// To be called again whenever the screen height changes. The new limit alone only moves the cells;
// fitGrid() then gives the grid the matching height.
void UlvoXStatusPopup::setScreenHeight(qreal height)
{
    grid_->setHeightLimit(ulvoXStatusGridHeightLimit(height));
    fitGrid(width());
}

// The width left for the column, which is also the grid's, in a popup of the given width. It holds
// as long as the chrome insets the column by the shadow margins plus 16 px in all; 260 px inside
// the margins leave 244. Very narrow popups give 0, not a negative width.
int UlvoXStatusPopup::columnWidthFor(int width) const
{
    const QMarginsF m = statusPopupShadowMargins();
    return std::max(0, int(width - m.left() - m.right() - 16));
}

void UlvoXStatusPopup::fitGrid(int width)
{
    // The grid's height follows from its width; it is fixed before the column is laid out.
    const int h = grid_->heightAt(columnWidthFor(width));
    // The minimum is checked too, since a layout could have given the grid this height without it
    // being fixed. When both match, nothing is set and no new layout is triggered.
    if (grid_->height() != h || grid_->minimumHeight() != h)
        grid_->setFixedHeight(h);
}

void UlvoXStatusPopup::resizeEvent(QResizeEvent *e)
{
    fitGrid(width());
    QWidget::resizeEvent(e);
}

QSize UlvoXStatusPopup::sizeHint() const
{
    return chrome_->sizeHint();
}

// Swaps the grid's present height in the column's hint for the one it would have at this width,
// without changing the grid. A hint of 380 with the grid at 120 and 300 at the new width gives
// 560, plus 16 and the shadow margins. The subtraction is right only while the grid's height is
// fixed.
int UlvoXStatusPopup::heightForWidth(int width) const
{
    const QMarginsF m = statusPopupShadowMargins();
    const int column = column_->sizeHint().height() - grid_->maximumHeight() +
        grid_->heightAt(columnWidthFor(width));
    return int(std::ceil(column + 16 + m.top() + m.bottom()));
}

void UlvoXStatusPopup::commit()
{
    // Everything is read into a local before the callback runs, so the arguments stay valid even
    // if the callback destroys the popup and its fields.
    const XStatusCommit v = xStatusCommitValues(active_, title_->lineEdit()->text(), birthday_,
                                                description_->lineEdit()->text());
    QPointer<UlvoXStatusPopup> self(this);
    if (onCommit_)
        onCommit_(v.asset, v.title, v.birthday, v.description);
    if (self)
        close();
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer gets Qt's plain
// close and does not pass through closeUlvoStatusPopup().
void UlvoXStatusPopup::close()
{
    closeUlvoStatusPopup(this);
}

} // namespace morvex
