/*
 * Shows the files staged for sending as a strip of tiles, with a cancel button, a caption field
 * and a line of key hints. The controller owns the state: its changed signal makes rebuild throw
 * the tiles away and create them anew from files(), and the caption field edits the controller's
 * own document. Pictures outlive the tiles in the shared images_ map, keyed by file path, so a
 * rebuild does not decode them again. A tile without a known picture loads it in a task and
 * repaints itself when it arrives.
 */
#include "presentation/composer/ulvo_attach_bar.h"

#include "async/off_thread.h"
#include "async/task_scope.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace morvex {

// An image without a path counts as a plain file, since there is nothing to decode. A video keeps
// its kind even then, and its tile shows the film icon.
AttachThumbKind attachThumbKind(const QString &mime, const QString &path)
{
    if (mime.startsWith(QLatin1String("image/")) && !path.isEmpty())
        return AttachThumbKind::Image;
    if (mime.startsWith(QLatin1String("video/")))
        return AttachThumbKind::Video;
    return AttachThumbKind::File;
}

namespace {

constexpr int kCancel = 28;

TextStyle captionStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .height = 1.466, .size = 15});
}

// Reads a picture scaled to cover a square of side px (device pixels).
QImage coverImage(const QString &path, int px)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Asking the reader for a small size spares a full decode where the format supports it.
        // For 4000x3000 and px = 112 this is 149x112: the short side fills the square and the long
        // one sticks out. The target is square, so a rotation by setAutoTransform still leaves
        // both sides large enough.
        const QSize scaled = full.scaled(px, px, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(scaled);
    }
    QImage img = reader.read();
    if (img.isNull())
        return img;
    // Brings the picture to covering size also when the reader could not tell its size beforehand.
    // The copy then cuts out the middle: for 149x112 it starts at x = (149 - 112) / 2 = 18.
    img = img.scaled(px, px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return img.copy((img.width() - px) / 2, (img.height() - px) / 2, px, px);
}

// Runs onTap_ when the left button is released inside it. It takes no focus, so a click leaves the
// focus where it was, for instance in the caption.
class CancelButton final : public QWidget {
public:
    CancelButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setFixedSize(kCancel, kCancel);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setToolTip(AppLocalizations::of(parent).composer_cancel());
    }
    void click()
    {
        if (onTap_)
            onTap_();
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        hovered_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Dragging off the button before letting go calls the tap off.
        if (e->button() == Qt::LeftButton && rect().contains(e->pos()))
            click();
    }
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(hovered_ ? c.rowHover : c.hoverTint);
        // The half pixel inset puts the middle of the 1 px pen on pixel centres, which keeps the
        // border sharp under antialiasing.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        UlvoIcons::paint(p, QRectF(6, 6, 16, 16), QStringLiteral("x"),
                         hovered_ ? c.text : c.textSecondary, 2);
    }

private:
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// One staged file as a tile. The constructor takes the picture from the shared map or schedules
// loadImage; until a picture is there, paintEvent draws an icon instead.
class Thumb final : public QWidget {
public:
    Thumb(const StagedAttachFile &file, std::shared_ptr<AttachThumbImages> images, QWidget *parent)
        : QWidget(parent), file_(file), kind_(attachThumbKind(file.mime, file.file.path)),
          images_(std::move(images))
    {
        setFixedSize(UlvoAttachBar::kThumb, UlvoAttachBar::kThumb);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(file.name());
        if (kind_ == AttachThumbKind::File || file.file.path.isEmpty())
            return;
        // Decoded once per staged file, on a worker: a large picture never holds up the tray.
        const auto known = images_->find(file.file.path);
        // After a rebuild this is the usual way in: the new tile finds the picture its predecessor
        // stored and needs no task.
        if (known != images_->end()) {
            image_ = *known;
            return;
        }
        QPointer<Thumb> self(this);
        // The load starts from the event loop, after the constructor has returned. A tile deleted
        // before that, as by a second rebuild, takes its timer call with it.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->tasks_.spawn("[AttachBar] thumbnail", self->loadImage());
        });
    }

    bool hasImage() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceHigh);
        p.drawRoundedRect(box, 8, 8);
        QPainterPath clip;
        // The clip keeps the square picture inside the rounded corners. The border is drawn after
        // the restore, so that it lies over the picture's edge and is not cut itself.
        clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        p.save();
        p.setClipPath(clip);
        // An image still loading, or one that failed to decode, fails this test and ends in the
        // last branch, with the file icon and its name.
        if (kind_ == AttachThumbKind::Image && !image_.isNull()) {
            p.drawImage(QRectF(rect()), image_);
        } else if (kind_ == AttachThumbKind::Video) {
            if (!image_.isNull()) {
                p.drawImage(QRectF(rect()), image_);
            } else {
                UlvoIcons::paint(p, QRectF(18, 18, 20, 20), QStringLiteral("film"), c.accent, 2);
            }
            const TextStyle chip = UlvoType::sansStyle(
                {.color = c.textSecondary, .height = 1.2, .size = 8, .weight = 700});
            const QString label = AppLocalizations::of(this).composer_videoChip();
            // The chip is as wide as its translated label plus 4 px on either side, so it is
            // measured at paint time.
            const qreal w = UlvoText::lineWidth(label, chip) + 8;
            const QRectF r(3, 3, w, chip.lineHeightPx() + 2);
            QColor fill = c.surface;
            fill.setAlphaF(0.9);
            p.setBrush(fill);
            p.drawRoundedRect(r, 4, 4);
            UlvoText::paint(p, r.adjusted(4, 1, 0, 0), label, chip);
        } else {
            UlvoIcons::paint(p, QRectF(18, 12, 20, 20), QStringLiteral("file"), c.accent, 2);
            const TextStyle nameStyle =
                UlvoType::sansStyle({.color = c.text, .height = 1.2, .size = 8});
            // The strip is laid out from the bottom edge upwards, 2 px clear of it, and its height
            // follows the line height of the name plus 2 px above and below.
            const QRectF strip(2, height() - 2 - (nameStyle.lineHeightPx() + 4), width() - 4,
                               nameStyle.lineHeightPx() + 4);
            QColor fill = c.surface;
            fill.setAlphaF(0.88);
            p.setBrush(fill);
            p.drawRoundedRect(strip, 4, 4);
            const QString name = QFontMetricsF(nameStyle.font())
                                     .elidedText(file_.name(), Qt::ElideRight, strip.width() - 4);
            UlvoText::paint(p, strip.adjusted(2, 2, -2, -2), name, nameStyle);
        }
        p.restore();
        p.setPen(QPen(c.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 8, 8);
    }

private:
    // Fetches the picture in up to two steps: a video first yields the path of a still, then the
    // still or the image itself is decoded off the thread. Leaving early at either step keeps the
    // icon on the tile.
    QCoro::Task<void> loadImage()
    {
        QString picture = file_.file.path;
        if (kind_ == AttachThumbKind::Video) {
            const std::optional<QString> still =
                co_await guarded(tasks_, VideoThumbnails::get(picture));
            if (!still)
                co_return;
            picture = *still;
        }
        const qreal dpr = devicePixelRatioF();
        // Decoding in device pixels keeps the tile sharp on scaled screens: at a ratio of 2 the
        // side is twice kThumb.
        const int px = qRound(UlvoAttachBar::kThumb * dpr);
        // The lambda copies the path and the size, so the worker does not reach into the widget.
        auto decode = [picture, px] { return coverImage(picture, px); };
        QImage img = co_await guarded(tasks_, runOffThread(std::move(decode)));
        if (img.isNull())
            co_return;
        img.setDevicePixelRatio(dpr);
        image_ = img;
        // The key is the staged file's own path, not that of a video's still, because the
        // constructor looks it up and rebuild prunes by that path.
        images_->insert(file_.file.path, img);
        update();
    }

    StagedAttachFile file_;
    AttachThumbKind kind_;
    std::shared_ptr<AttachThumbImages> images_;
    QImage image_;
    // Declared last and therefore destroyed first, while the members loadImage works with still
    // exist.
    TaskScope tasks_;
};

// The tile after the last thumbnail, standing for the files that got none: a count of 3 reads
// "+3".
class Overflow final : public QWidget {
public:
    Overflow(int count, QWidget *parent) : QWidget(parent), count_(count)
    {
        setFixedSize(UlvoAttachBar::kThumb, UlvoAttachBar::kThumb);
        setFocusPolicy(Qt::NoFocus);
    }
    QString text() const { return QStringLiteral("+%1").arg(count_); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.panel);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const TextStyle s =
            UlvoType::sansStyle({.color = c.textSecondary, .size = 12, .weight = 600});
        const qreal lh = s.lineHeightPx();
        UlvoText::paint(p, QRectF(0, (height() - lh) / 2, width(), lh), text(), s,
                        Qt::AlignHCenter);
    }

private:
    int count_;
};

} // namespace

// --- Caption field ------------------------------------------------------------------------------

AttachCaptionEdit::AttachCaptionEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setCursorWidth(1);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    setProperty("morvexEditable", true);
}

// The document's height is in lines and is turned into pixels here. With a spacing of 20 and a
// margin of 4, one line gives 20 + 8 + 14 = 42, and six lines give 142, held at 120; beyond that
// the field scrolls.
int AttachCaptionEdit::wantedHeight() const
{
    const qreal docH = document()->size().height() * QFontMetricsF(font()).lineSpacing();
    const int h = int(std::ceil(docH + document()->documentMargin() * 2)) + 14;
    return std::clamp(h, 22 + 14, 120);
}

void AttachCaptionEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        if (onSend)
            onSend();
        // Enter is used up even without an onSend handler, so it does not slip a line break into
        // the caption.
        event->accept();
        return;
    }
    if (enter) {
        // Shift+Enter is a line break.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// --- Bar ----------------------------------------------------------------------------------------

UlvoAttachBar::UlvoAttachBar(UlvoAttachController *controller, std::function<void()> onCancel,
                             std::function<void()> onSend, QWidget *parent)
    : QWidget(parent), controller_(controller), onCancel_(std::move(onCancel)),
      onSend_(std::move(onSend))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const UlvoColors &c = UlvoContext::ulvo(this);
    auto *outer = new QVBoxLayout(this);
    // The 3 px on the left leave room for the accent stripe that paintEvent draws there.
    outer->setContentsMargins(3, 0, 0, 0);
    outer->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 8, 8, 0);
    row->setSpacing(8);
    cancel_ = new CancelButton([this] { clickCancel(); }, this);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    scroll_ = ulvoClearScrollArea(this, {.horizontal = Qt::ScrollBarAsNeeded,
                                         .vertical = Qt::ScrollBarAlwaysOff,
                                         .clearSheet = true});
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFixedHeight(kThumb + 2);
    scroll_->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    strip_ = new QWidget;
    strip_->setAutoFillBackground(false);
    strip_->setStyleSheet(QStringLiteral("background: transparent;"));
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(0, 0, 0, 0);
    stripLayout_->setSpacing(6);
    scroll_->setWidget(strip_);
    row->addWidget(scroll_, 1);
    outer->addLayout(row);

    caption_ = new AttachCaptionEdit(this);
    // The field works directly on the controller's document, so the caption is not tied to this
    // widget's life. This has to come before the connect to contentsChanged below, which would
    // otherwise listen to the field's default document.
    caption_->setDocument(controller_->caption());
    caption_->setFont(captionStyle(c).font());
    caption_->setPlaceholderText(AppLocalizations::of(this).composer_addCaption());
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    pal.setColor(QPalette::Base, Qt::transparent);
    caption_->setPalette(pal);
    caption_->setContentsMargins(8, 6, 8, 0);
    caption_->onSend = [this] {
        if (onSend_)
            onSend_();
    };
    caption_->installEventFilter(this);
    caption_->setFixedHeight(caption_->wantedHeight());
    connect(caption_->document(), &QTextDocument::contentsChanged, this, [this] {
        // The height is fixed, so it must be set again whenever the text changes; updateGeometry
        // then tells the parent layout that sizeHint has changed too.
        caption_->setFixedHeight(caption_->wantedHeight());
        updateGeometry();
    });
    outer->addWidget(caption_);

    auto *hint = new QWidget(this);
    hint->setFixedHeight(int(std::ceil(11 * 1.35)) + 6);
    outer->addWidget(hint);
    // The hint is a bare QWidget with no paint code of its own. eventFilter recognises it by its
    // object name and paints it, so the name and the filter belong together.
    hint->installEventFilter(this);
    hint->setObjectName(QStringLiteral("attachHint"));

    connect(controller_, &UlvoAttachController::changed, this, &UlvoAttachBar::rebuild);
    connect(controller_, &UlvoAttachController::captionFocusRequested, this,
            [this] { caption_->setFocus(Qt::OtherFocusReason); });
    // The signal covers later changes; this call shows the files staged before the bar existed.
    rebuild();
}

void UlvoAttachBar::clickCancel()
{
    if (onCancel_)
        onCancel_();
}

QSize UlvoAttachBar::sizeHint() const
{
    // Adds up the rows built in the constructor: the top margin, the scroll area, the caption and
    // the hint, whose height is ceil(14.85) + 6 = 21. A change to one of those heights must be
    // repeated here.
    return QSize(320, 8 + kThumb + 2 + caption_->wantedHeight() + int(std::ceil(11 * 1.35)) + 6);
}

// Starts from an empty strip each time instead of working out what changed. The map is pruned
// before the new tiles are made, as they look up their pictures while being constructed.
void UlvoAttachBar::rebuild()
{
    for (QWidget *w : std::as_const(thumbs_))
        delete w;
    thumbs_.clear();
    // Clears what the first loop did not: the overflow tile and the stretch. The stretch has no
    // widget, and deleting a null pointer does nothing.
    while (QLayoutItem *item = stripLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    overflow_ = 0;
    if (!controller_)
        return;
    const QList<StagedAttachFile> files = controller_->files();
    // Pictures of files that left the tray are forgotten; the others are not decoded again.
    QSet<QString> shown;
    // Files past kMaxThumbs have no tile and are left out of the set, so their pictures go as well
    // and are decoded again if they move up.
    for (int i = 0; i < files.size() && i < kMaxThumbs; ++i)
        shown.insert(files[i].file.path);
    // erase returns the next valid iterator, which lets entries be removed while walking the map.
    for (auto it = images_->begin(); it != images_->end();)
        it = shown.contains(it.key()) ? std::next(it) : images_->erase(it);
    for (int i = 0; i < files.size() && i < kMaxThumbs; ++i) {
        auto *t = new Thumb(files[i], images_, strip_);
        thumbs_.append(t);
        stripLayout_->addWidget(t);
    }
    if (files.size() > kMaxThumbs) {
        overflow_ = int(files.size()) - kMaxThumbs;
        stripLayout_->addWidget(new Overflow(overflow_, strip_));
    }
    // Takes up the spare width, so that a few tiles stay together on the left.
    stripLayout_->addStretch(1);
    update();
}

// Asks for the caption focus on the first show alone, so that hiding and showing the bar later
// does not pull the focus away from elsewhere. The request waits for the event loop and checks
// again, since the bar may by then be hidden or the tray empty.
void UlvoAttachBar::showEvent(QShowEvent *)
{
    if (focusAsked_)
        return;
    focusAsked_ = true;
    QPointer<UlvoAttachBar> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && self->controller_ && self->controller_->hasPending())
            self->caption_->setFocus(Qt::OtherFocusReason);
    });
}

bool UlvoAttachBar::thumbHasImage(int index) const
{
    // An index out of range gives a null pointer and so false. The cast holds because rebuild puts
    // nothing but Thumb objects into thumbs_.
    const auto *t = static_cast<const Thumb *>(thumbs_.value(index));
    return t && t->hasImage();
}

bool UlvoAttachBar::eventFilter(QObject *watched, QEvent *event)
{
    // Passes the caption's focus on to the controller. These events still return false below, so
    // the field handles them as usual.
    if (watched == caption_ && controller_) {
        if (event->type() == QEvent::FocusIn)
            controller_->setCaptionFocused(true);
        else if (event->type() == QEvent::FocusOut)
            controller_->setCaptionFocused(false);
    }
    if (watched->objectName() == QLatin1String("attachHint") && event->type() == QEvent::Paint) {
        auto *w = static_cast<QWidget *>(watched);
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(w);
        const TextStyle s = UlvoType::sansStyle({.color = c.textMuted, .height = 1.35, .size = 11});
        const QString text = QFontMetricsF(s.font()).elidedText(
            AppLocalizations::of(this).composer_attachKeys(), Qt::ElideRight, w->width() - 24);
        UlvoText::paint(p, QRectF(12, 0, w->width() - 24, s.lineHeightPx()), text, s);
        // The hint is fully painted at this point, and returning true stops the event from
        // reaching the widget.
        return true;
    }
    return false;
}

void UlvoAttachBar::paintEvent(QPaintEvent *)
{
    if (!controller_ || controller_->files().isEmpty())
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline rounds the two top corners by 8 px and leaves the bottom ones square. It serves
    // twice: as the background fill and as the clip that bends the accent stripe along the top
    // left corner.
    QPainterPath path;
    const QRectF r = QRectF(rect());
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + 8);
    path.quadTo(r.topLeft(), QPointF(r.left() + 8, r.top()));
    path.lineTo(r.right() - 8, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 8));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    p.fillPath(path, c.surfaceLow);
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(0, 0, 3, height()), c.accent);
    p.restore();
}

} // namespace morvex
