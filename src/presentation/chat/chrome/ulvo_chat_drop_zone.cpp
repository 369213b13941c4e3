/*
 * Accepts files dragged onto the chat and shows a fading hint panel over the content while a drag
 * is active. The drag handlers report to depth_ and then call refresh(), which starts the fade or
 * hides the panel according to depth_.active(). The animation writes opacity_, and the overlay
 * reads it back from the zone when it paints. A drop ends the drag state first, then turns its
 * URLs into FileHandles for onFiles_.
 */
#include "presentation/chat/chrome/ulvo_chat_drop_zone.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace morvex {

// Keeps only local files, in drop order: web links, empty paths and folders are left out, so a
// drop of one folder and one picture yields the picture alone.
QList<FileHandle> droppedFiles(const QList<QUrl> &urls)
{
    QList<FileHandle> files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty() || QFileInfo(path).isDir())
            continue;
        files.append(FileHandle {path, std::nullopt, std::nullopt});
    }
    return files;
}

namespace {

class DropOverlay final : public QWidget {
public:
    DropOverlay(UlvoChatDropZone *zone) : QWidget(zone), zone_(zone)
    {
        // The overlay lies on top of the content, so without this it would take the mouse events
        // meant for what is below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!zone_->overlayShown() || zone_->overlayOpacity() <= 0)
            return;
        const UlvoColors &c = UlvoContext::ulvo(this);
        const AppLocalizations &t = AppLocalizations::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(zone_->overlayOpacity());
        // The 2-wide pen is centred on the outline; insetting by 1 keeps its outer half from being
        // clipped at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(withAlpha(c.accent, 0.55), 2));
        p.setBrush(lerpColor(c.surface, c.accent, 0.18));
        p.drawRoundedRect(box, 6, 6);

        const TextStyle title = UlvoType::sansStyle({.color = c.text, .size = 14, .weight = 600});
        const TextStyle sub = UlvoType::sansStyle({.color = c.textSecondary, .size = 12});
        // Leaves 16 on each side, so a width of 400 gives 368 for text; a zone narrower than 32
        // gives 0 and not a negative width.
        const qreal textW = std::max<qreal>(0, width() - 32);
        const qreal titleH = UlvoText::paragraphHeight(t.composer_dropTitle(), title, textW);
        const qreal subH = UlvoText::paragraphHeight(t.composer_dropSubtitle(), sub, textW);
        // Icon 32, gap 10, title, gap 4, subtitle: the steps of y below must add up to the same
        // parts, or the block is no longer centred.
        const qreal total = 32 + 10 + titleH + 4 + subH;
        qreal y = (height() - total) / 2;
        UlvoIcons::paint(p, QRectF((width() - 32) / 2.0, y, 32, 32), QStringLiteral("paperclip"),
                         c.accent, 2);
        y += 42;
        UlvoText::paint(p, QRectF(16, y, textW, titleH), t.composer_dropTitle(), title,
                        Qt::AlignHCenter);
        y += titleH + 4;
        UlvoText::paint(p, QRectF(16, y, textW, subH), t.composer_dropSubtitle(), sub,
                        Qt::AlignHCenter);
    }

private:
    UlvoChatDropZone *zone_;
};

} // namespace

UlvoChatDropZone::UlvoChatDropZone(QWidget *parent)
    : QWidget(parent), overlay_(new DropOverlay(this)), fade_(new QVariantAnimation(this))
{
    overlay_->hide();
    fade_->setEasingCurve(Motion::linear());
    // Checking depth_ as well as the opacity keeps a late animation step from showing the panel
    // after the drag has ended.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        opacity_ = v.toReal();
        overlay_->setVisible(depth_.active() && opacity_ > 0);
        overlay_->update();
    });
}

void UlvoChatDropZone::setContent(QWidget *content)
{
    if (content_ == content)
        return;
    content_ = content;
    if (content_) {
        // setParent hides a widget, so show() is needed even for content that was visible before.
        // The overlay is then raised because the new child is stacked above it.
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
        overlay_->raise();
    }
}

void UlvoChatDropZone::setDropEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    setAcceptDrops(enabled);
    // Disabling in the middle of a drag ends it here, so the panel does not stay up.
    if (!enabled) {
        depth_.done();
        refresh();
    }
}

void UlvoChatDropZone::setOnFiles(std::function<void(const QList<FileHandle> &)> onFiles)
{
    onFiles_ = std::move(onFiles);
}

void UlvoChatDropZone::resizeEvent(QResizeEvent *)
{
    if (content_)
        content_->setGeometry(rect());
    overlay_->setGeometry(rect());
}

void UlvoChatDropZone::refresh()
{
    const qreal target = depth_.active() ? 1.0 : 0.0;
    // Stopped before either branch so that a running fade cannot write over the opacity set below.
    fade_->stop();
    if (!depth_.active()) {
        // A finished or left drag hides the panel at once.
        opacity_ = 0;
        overlay_->hide();
        return;
    }
    overlay_->setGeometry(rect());
    // Raised on each showing, since other children may have come to lie above it.
    overlay_->raise();
    overlay_->show();
    const int ms = Motion::duration(kFadeMs);
    // With a duration of 0 the panel appears at once, and one that is already opaque does not fade
    // again when another enter arrives.
    if (ms == 0 || opacity_ >= target) {
        opacity_ = target;
        overlay_->update();
        return;
    }
    fade_->setDuration(ms);
    // Starts from the current value: a second enter at 0.4 goes on from 0.4 to 1 with no flash
    // back to 0.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
}

void UlvoChatDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the presence of URLs is checked here; whether they are usable files is decided on drop.
    if (!enabled_ || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    depth_.enter();
    refresh();
}

void UlvoChatDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (!enabled_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Moves arrive continually during a drag, so refresh() runs only when none is active yet;
    // otherwise each move would restart the fade.
    if (!depth_.active()) {
        depth_.update();
        refresh();
    }
}

void UlvoChatDropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    if (depth_.depth() == 0)
        return;
    depth_.exit();
    refresh();
}

void UlvoChatDropZone::dropEvent(QDropEvent *event)
{
    // Done before the enabled check and before onFiles_, so the panel is gone whether or not the
    // files are taken, and while the callback runs.
    if (depth_.active()) {
        depth_.done();
        refresh();
    }
    if (!enabled_)
        return;
    event->acceptProposedAction();
    const QList<FileHandle> files = droppedFiles(event->mimeData()->urls());
    // A drop with nothing but links or folders ends here without a call, so the callback never
    // gets an empty list.
    if (!files.isEmpty() && onFiles_)
        onFiles_(files);
}

} // namespace morvex
