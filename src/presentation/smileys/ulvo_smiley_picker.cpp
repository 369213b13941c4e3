#include "presentation/smileys/ulvo_smiley_picker.h"

#include "domain/smiley_catalog.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace morvex {

namespace {
constexpr int kFaceGap = 2;

QLabel *sectionTitle(const QString &text, const UlvoColors &c, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(11);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c.textSecondary);
    l->setPalette(pal);
    return l;
}
} // namespace

SmileyGridView::SmileyGridView(Set set, bool compact, std::function<void(int)> onTapIndex,
                               QWidget *parent)
    : QWidget(parent), set_(set), compact_(compact), onTapIndex_(std::move(onTapIndex))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

int SmileyGridView::count() const
{
    return set_ == Set::Classic ? kClassicSmileyCount : int(zarnSmileyNames().size());
}

qreal SmileyGridView::cellWidth(int width) const
{
    return std::max<qreal>(1, (width - kFaceGap * (columns() - 1)) / qreal(columns()));
}

int SmileyGridView::heightForWidth(int) const
{
    const int rows = (count() + columns() - 1) / columns();
    return rows * cellHeight() + (rows - 1) * kFaceGap;
}

QSize SmileyGridView::sizeHint() const
{
    const int w = width() > 0 ? width() : columns() * 32;
    return QSize(w, heightForWidth(w));
}

QRectF SmileyGridView::cellRect(int index) const
{
    const qreal cw = cellWidth(width());
    const int r = index / columns(), c = index % columns();
    return QRectF(c * (cw + kFaceGap), r * (cellHeight() + kFaceGap), cw, cellHeight());
}

int SmileyGridView::cellAt(QPointF pos) const
{
    const qreal cw = cellWidth(width());
    if (pos.x() < 0 || pos.y() < 0)
        return -1;
    const int c = int(pos.x() / (cw + kFaceGap)), r = int(pos.y() / (cellHeight() + kFaceGap));
    if (c >= columns())
        return -1;
    const int i = r * columns() + c;
    if (i >= count() || !cellRect(i).contains(pos))
        return -1;
    return i;
}

void SmileyGridView::paintEvent(QPaintEvent *e)
{
    const UlvoColors &col = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < count(); ++i) {
        const QRectF cell = cellRect(i);
        if (!cell.intersects(e->rect()))
            continue;
        p.setPen(QPen(col.surfaceHigh, 1));
        p.setBrush(i == hovered_ ? col.surfaceHigh : col.surfaceLowest);
        p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const qreal s = std::min(smileySize(), std::min(cell.width(), cell.height()) - 4);
        const QRectF square(cell.center().x() - s / 2, cell.center().y() - s / 2, s, s);
        if (set_ == Set::Zarn) {
            paintZarnSmiley(p, square, zarnSmileyNames()[i]);
        } else if (i != hovered_) {
            // Still smileys: the first frame of the sheet.
            if (const SmileySheet *sheet = SmileyAtlas::instance().loaded(i))
                paintSmileySheet(p, square, *sheet, 0);
            else
                SmileyAtlas::instance().sheet(i, this, [this](const SmileySheet *) { update(); });
        }
    }
}

void SmileyGridView::setHovered(int index)
{
    if (index == hovered_)
        return;
    hovered_ = index;
    if (set_ == Set::Classic) {
        delete live_;
        live_ = nullptr;
        if (index >= 0) {
            // Only the smiley under the pointer runs on the shared clock.
            const QRectF cell = cellRect(index);
            const qreal s = std::min(smileySize(), std::min(cell.width(), cell.height()) - 4);
            live_ = new UlvoSmileyWebp(index, s, true, this);
            live_->setAttribute(Qt::WA_TransparentForMouseEvents);
            live_->move(int(std::round(cell.center().x() - s / 2)),
                        int(std::round(cell.center().y() - s / 2)));
            live_->show();
        }
    }
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void SmileyGridView::mouseMoveEvent(QMouseEvent *e)
{
    setHovered(cellAt(e->position()));
}

void SmileyGridView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int i = cellAt(e->position());
    if (i >= 0 && onTapIndex_)
        onTapIndex_(i);
}

void SmileyGridView::leaveEvent(QEvent *)
{
    setHovered(-1);
}

void SmileyGridView::resizeEvent(QResizeEvent *)
{
    const int h = hovered_;
    hovered_ = -1;
    setHovered(h);
}

UlvoSmileyPicker::UlvoSmileyPicker(std::function<void(const QString &)> onPick,
                                   std::function<void()> onClose, bool compact, QWidget *parent)
    : QWidget(parent), compact_(compact)
{
    const UlvoColors &c = UlvoContext::ulvo(parent);
    const AppLocalizations &t = AppLocalizations::of(parent);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(10);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->addWidget(sectionTitle(t.smileyPicker_title(), c, this));
    header->addStretch();
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setCursor(Qt::PointingHandCursor);
    close->setObjectName(QStringLiteral("smileyPickerClose"));
    connect(close, &QToolButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    header->addWidget(close);
    v->addLayout(header);

    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    auto *cv = new QVBoxLayout(content_);
    cv->setContentsMargins(0, 0, 4, 0);
    cv->setSpacing(0);
    classic_ = new SmileyGridView(
        SmileyGridView::Set::Classic, compact,
        [onPick](int i) {
            if (onPick)
                onPick(classicSmileys()[i].name);
        },
        content_);
    zarn_ = new SmileyGridView(
        SmileyGridView::Set::Zarn, compact,
        [onPick](int i) {
            if (onPick)
                onPick(zarnSmileyNames()[i]);
        },
        content_);
    cv->addWidget(classic_);
    cv->addSpacing(8);
    cv->addWidget(sectionTitle(t.smileyPicker_zarn(), c, content_));
    cv->addSpacing(6);
    cv->addWidget(zarn_);

    scroll_ = ulvoClearScrollArea(this, {.vertical = Qt::ScrollBarAlwaysOn});
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(content_);
    v->addWidget(scroll_);

    auto *hint = new QLabel(t.smileyPicker_hint(), this);
    QFont hf = hint->font();
    hf.setPixelSize(11);
    hf.setItalic(true);
    hint->setFont(hf);
    hint->setAlignment(Qt::AlignCenter);
    QPalette hp = hint->palette();
    hp.setColor(QPalette::WindowText, c.textMuted);
    hint->setPalette(hp);
    v->addWidget(hint);
    fitScroll();
}

QWidget *UlvoSmileyPicker::create(std::function<void(const QString &)> onPick,
                                  std::function<void()> onClose, bool compact, QWidget *parent)
{
    return new UlvoSmileyPicker(std::move(onPick), std::move(onClose), compact, parent);
}

void UlvoSmileyPicker::fitScroll()
{
    const int inner = std::max(
        100, scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : width() - 40);
    const int contentHeight =
        classic_->heightForWidth(inner) + 8 + 16 + 6 + zarn_->heightForWidth(inner);
    scroll_->setFixedHeight(std::min(maxScrollHeight(), contentHeight));
}

QSize UlvoSmileyPicker::sizeHint() const
{
    return QSize(width() > 0 ? width() : 640, QWidget::sizeHint().height());
}

void UlvoSmileyPicker::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fitScroll();
}

void UlvoSmileyPicker::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.sectionBorder, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace morvex
