#include "presentation/chat/rows/message_text_layout.h"

#include "domain/text_bounds.h"
#include "presentation/smileys/pixel_smiley.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/theme/ulvo_colors.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <algorithm>
#include <cmath>
#include <functional>

namespace morvex {

namespace {

constexpr int kSmileyObject = QTextFormat::UserObject + 17;
constexpr int kSmileyRefProperty = QTextFormat::UserProperty + 17;
constexpr int kSmileySizeProperty = QTextFormat::UserProperty + 18;

class SmileyObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit SmileyObject(QObject *parent) : QObject(parent) { }

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        const qreal size = format.doubleProperty(kSmileySizeProperty);
        return QSizeF(size + 4, size);
    }

    void drawObject(QPainter *p, const QRectF &rect, QTextDocument *, int,
                    const QTextFormat &format) override
    {
        const auto ref = format.property(kSmileyRefProperty).value<SmileyRef>();
        const qreal size = format.doubleProperty(kSmileySizeProperty);
        const QRectF square(rect.left() + 2, rect.top() + (rect.height() - size) / 2, size, size);
        if (t_placing)
            (*t_placing)(p->transform().mapRect(square), ref);
        else
            paintSmiley(*p, square, ref);
    }

    // While set, the smileys are placed (reported where they would be drawn), not drawn.
    static thread_local std::function<void(const QRectF &, const SmileyRef &)> *t_placing;
};

thread_local std::function<void(const QRectF &, const SmileyRef &)> *SmileyObject::t_placing =
    nullptr;

} // namespace

bool smileyHasPicture(const SmileyRef &ref)
{
    switch (ref.set) {
    case SmileyRef::Set::Pixel:
        return pixel::smileyByName(ref.name) != nullptr;
    case SmileyRef::Set::Classic:
        return QFile::exists(smileyAssetPath(ref.classicIndex));
    case SmileyRef::Set::Zarn:
        return QFile::exists(zarnSmileyAsset(ref.name));
    }
    return false;
}

void paintSmiley(QPainter &p, const QRectF &square, const SmileyRef &ref)
{
    switch (ref.set) {
    case SmileyRef::Set::Pixel:
        if (const PixelSmiley *s = pixel::smileyByName(ref.name); s && !s->frames.isEmpty())
            PixelSpriteView::paint(p, square, s->frames.first());
        return;
    case SmileyRef::Set::Classic: {
        SmileyAtlas &atlas = SmileyAtlas::instance();
        if (const SmileySheet *sheet = atlas.loaded(ref.classicIndex)) {
            paintSmileySheet(
                p, square, *sheet,
                smileyFrame(SmileyClock::instance().elapsedMs(), sheet->frames, sheet->fps));
        } else {
            atlas.request(ref.classicIndex); // the view repaints when it arrives
        }
        return;
    }
    case SmileyRef::Set::Zarn:
        paintZarnSmiley(p, square, ref.name);
        return;
    }
}

MessageTextLayout::MessageTextLayout() = default;
MessageTextLayout::~MessageTextLayout() = default;

void MessageTextLayout::setText(const QString &text, const TextStyle &style, const Options &options)
{
    if (doc_ && text == text_ && style == style_ && options.smileySize == options_.smileySize &&
        options.links == options_.links && options.linkColor == options_.linkColor)
        return;
    text_ = text;
    style_ = style;
    options_ = options;
    // Direction controls are drawn as marks, never applied.
    const QString shown = inertBidiText(text);
    tokens_ = options.links ? tokenizeMessageText(shown) : tokenizeSmileyText(shown);
    build();
}

void MessageTextLayout::build()
{
    doc_ = std::make_unique<QTextDocument>();
    doc_->setDocumentMargin(0);
    doc_->setUndoRedoEnabled(false);
    const QFont font = style_.font();
    doc_->setDefaultFont(font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc_->setDefaultTextOption(opt);
    doc_->documentLayout()->registerHandler(kSmileyObject, new SmileyObject(doc_.get()));

    const qreal lineHeight = style_.lineHeightPx();
    // Lines keep at least the style's height; the spare leading goes above and below alike.
    shift_ = std::max<qreal>(0, (lineHeight - QFontMetricsF(font).height()) / 2);

    QTextCursor cursor(doc_.get());
    QTextBlockFormat block;
    block.setLineHeight(lineHeight, QTextBlockFormat::MinimumHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat plain;
    plain.setFont(font);
    if (style_.color)
        plain.setForeground(*style_.color);
    for (const BodyToken &t : tokens_) {
        switch (t.kind) {
        case BodyToken::Kind::Text:
            cursor.insertText(t.text, plain);
            break;
        case BodyToken::Kind::Link: {
            QTextCharFormat link = plain;
            link.setAnchor(true);
            link.setAnchorHref(t.text);
            link.setForeground(options_.linkColor);
            link.setFontUnderline(true);
            link.setUnderlineColor(withAlpha(options_.linkColor, 0.28));
            cursor.insertText(t.text, link);
            break;
        }
        case BodyToken::Kind::Smiley: {
            if (!smileyHasPicture(t.smiley)) {
                cursor.insertText(t.text, plain);
                break;
            }
            QTextCharFormat obj = plain;
            obj.setObjectType(kSmileyObject);
            obj.setProperty(kSmileyRefProperty, QVariant::fromValue(t.smiley));
            obj.setProperty(kSmileySizeProperty, options_.smileySize);
            obj.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), obj);
            break;
        }
        }
    }
    laidOutWidth_ = -1;
    natural_.reset();
    moving_.reset();
}

int MessageTextLayout::animatedSmileyCount() const
{
    int n = 0;
    for (const BodyToken &t : tokens_)
        n += (t.kind == BodyToken::Kind::Smiley && t.smiley.set == SmileyRef::Set::Classic &&
              smileyHasPicture(t.smiley))
            ? 1
            : 0;
    return n;
}

int MessageTextLayout::smileyCount() const
{
    int n = 0;
    for (const BodyToken &t : tokens_)
        n += (t.kind == BodyToken::Kind::Smiley && smileyHasPicture(t.smiley)) ? 1 : 0;
    return n;
}

void MessageTextLayout::layoutAt(qreal width)
{
    if (!doc_)
        build();
    width = std::max<qreal>(1, width);
    if (laidOutWidth_ == width)
        return;
    doc_->setTextWidth(width);
    laidOutWidth_ = width;
    moving_.reset();
}

QRegion MessageTextLayout::animatedSmileyRegion(qreal width)
{
    if (text_.isEmpty())
        return {};
    layoutAt(width);
    placeMovingSmileys();
    return movingRegion_;
}

void MessageTextLayout::placeMovingSmileys()
{
    if (moving_)
        return;
    moving_.emplace();
    movingRegion_ = QRegion();
    const bool anyClassic = std::any_of(tokens_.cbegin(), tokens_.cend(), [](const BodyToken &t) {
        return t.kind == BodyToken::Kind::Smiley && t.smiley.set == SmileyRef::Set::Classic;
    });
    if (!anyClassic)
        return;
    // The layout says where it draws each object: one drawing pass that places them.
    std::function<void(const QRectF &, const SmileyRef &)> place = [this](const QRectF &square,
                                                                          const SmileyRef &ref) {
        if (ref.set != SmileyRef::Set::Classic)
            return;
        moving_->append({square, ref});
        movingRegion_ += square.toAlignedRect();
    };
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    p.translate(0, shift_);
    SmileyObject::t_placing = &place;
    doc_->documentLayout()->draw(&p, QAbstractTextDocumentLayout::PaintContext());
    SmileyObject::t_placing = nullptr;
}

QList<QRectF> MessageTextLayout::animatedSmileySquares(qreal width)
{
    QList<QRectF> out;
    if (text_.isEmpty())
        return out;
    layoutAt(width);
    placeMovingSmileys();
    for (const MovingSmiley &s : std::as_const(*moving_))
        out.append(s.square);
    return out;
}

qreal MessageTextLayout::heightForWidth(qreal width)
{
    if (text_.isEmpty())
        return 0;
    layoutAt(width);
    return std::ceil(doc_->size().height());
}

qreal MessageTextLayout::naturalWidth(qreal maxWidth)
{
    if (text_.isEmpty())
        return 0;
    // Rows ask for the natural width and then lay the text out at it: remembering the answer
    // keeps the next measurement from laying the text out at both widths again.
    if (natural_ && natural_->first == maxWidth)
        return natural_->second;
    layoutAt(maxWidth);
    const qreal w = std::min(maxWidth, std::ceil(doc_->idealWidth()));
    natural_ = qMakePair(maxWidth, w);
    return w;
}

void MessageTextLayout::paint(QPainter &p, const QPointF &topLeft, qreal width,
                              const QRegion &dirty)
{
    if (text_.isEmpty())
        return;
    layoutAt(width);
    if (!dirty.isEmpty())
        placeMovingSmileys();
    if (!dirty.isEmpty() && !moving_->isEmpty()) {
        // A clock tick: only smileys to draw, the text around them stays as it is.
        if ((dirty.translated(-topLeft.toPoint()) - movingRegion_).isEmpty()) {
            for (const MovingSmiley &s : std::as_const(*moving_)) {
                const QRectF square = s.square.translated(topLeft);
                if (dirty.intersects(square.toAlignedRect()))
                    paintSmiley(p, square, s.ref);
            }
            return;
        }
    }
    p.save();
    p.translate(topLeft.x(), topLeft.y() + shift_);
    QAbstractTextDocumentLayout::PaintContext ctx;
    if (!dirty.isEmpty())
        ctx.clip = QRectF(dirty.boundingRect()).translated(-topLeft.x(), -topLeft.y() - shift_);
    if (style_.color)
        ctx.palette.setColor(QPalette::Text, *style_.color);
    doc_->documentLayout()->draw(&p, ctx);
    p.restore();
}

QString MessageTextLayout::linkAt(const QPointF &pos, qreal width)
{
    if (text_.isEmpty())
        return {};
    layoutAt(width);
    return doc_->documentLayout()->anchorAt(pos - QPointF(0, shift_));
}

} // namespace morvex

#include "message_text_layout.moc"
