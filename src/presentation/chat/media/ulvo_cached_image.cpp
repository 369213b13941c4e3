/*
 * Loads chat pictures at the pixel width they are shown in and paints them. A UlvoCachedImage asks
 * the shared UlvoImageLoader, which fetches remote files, decodes on worker threads, stores the
 * pixmap in ImageMemoryCache and announces it by key through finished(). Handles hold their key,
 * so the loader can tell pixmaps in use from released ones, which it keeps up to a byte limit. A
 * lazy picture waits until it is armed, and arming passes through UlvoImageDecodeGate, which
 * spreads the starts over drawn frames. The gate and the loader's tables have no locks and belong
 * to the GUI thread.
 */
#include "presentation/chat/media/ulvo_cached_image.h"

#include "async/off_thread.h"
#include "data/services/image_cache.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/image_memory_cache.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>

#include <atomic>
#include <cmath>
#include <deque>

namespace morvex {

// --- decode gate --------------------------------------------------------------------------------

namespace {
// A job moves from queue to handed and then runs. inFlight counts it from the move to handed until
// it has run, which limits how many starts share a frame.
struct GateState {
    std::deque<std::function<void()>> queue;
    std::deque<std::function<void()>> handed; // jobs waiting for the next frame
    int inFlight = 0;
    bool paused = false;
    // Becomes null when the owner is destroyed without clearFrameSource(); askForFrame() then
    // falls back to the event loop.
    QPointer<QObject> frameOwner;
    std::function<void()> requestFrame;
    bool framePosted = false;
    // Raised by a reset so that posted frames of an earlier generation do not count.
    int generation = 0;
};

GateState &gate()
{
    static GateState state;
    return state;
}

// Asks the frame source for a repaint. Without one, a queued call plays the part of the frame, and
// framePosted keeps a second such call from being posted meanwhile.
void askForFrame()
{
    GateState &g = gate();
    if (g.frameOwner && g.requestFrame) {
        g.requestFrame();
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || g.framePosted)
        return;
    g.framePosted = true;
    const int generation = g.generation;
    QMetaObject::invokeMethod(
        app,
        [generation] {
            if (generation != gate().generation)
                return;
            gate().framePosted = false;
            UlvoImageDecodeGate::frameDrawn();
        },
        Qt::QueuedConnection);
}
} // namespace

// The job does not run inside this call, even when the gate is free: it waits for a frame and then
// for the event loop.
void UlvoImageDecodeGate::schedule(std::function<void()> job)
{
    if (!job)
        return;
    gate().queue.push_back(std::move(job));
    pump();
}

void UlvoImageDecodeGate::setPaused(bool paused)
{
    // Changes just the flag. Jobs already handed over still run, and a cleared flag starts nothing
    // by itself; resume() also pumps.
    gate().paused = paused;
}

void UlvoImageDecodeGate::resume()
{
    if (!gate().paused)
        return;
    gate().paused = false;
    pump();
}

void UlvoImageDecodeGate::setFrameSource(QObject *owner, std::function<void()> requestFrame)
{
    GateState &g = gate();
    g.frameOwner = owner;
    g.requestFrame = std::move(requestFrame);
    // Jobs waiting for a frame of the previous source would otherwise wait for one that may not
    // come.
    if (!g.handed.empty())
        askForFrame();
}

void UlvoImageDecodeGate::clearFrameSource(QObject *owner)
{
    GateState &g = gate();
    // A late call from a former owner must not remove the source of the present one.
    if (g.frameOwner != owner)
        return;
    g.frameOwner = nullptr;
    g.requestFrame = nullptr;
    if (!g.handed.empty())
        askForFrame();
}

void UlvoImageDecodeGate::frameDrawn()
{
    GateState &g = gate();
    if (g.handed.empty())
        return;
    std::deque<std::function<void()>> jobs;
    // Empties handed first, so that a job handed over from here on waits for the next frame.
    jobs.swap(g.handed);
    const int generation = g.generation;
    // After the paint that reported the frame, never inside it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [jobs = std::move(jobs), generation]() mutable {
            for (auto &job : jobs) {
                // A reset has already set inFlight to 0; going on would run dropped jobs and take
                // the count below zero. Checked before each job, since a job can itself cause the
                // reset.
                if (generation != gate().generation)
                    return;
                job();
                // Counted down after the job, so a job that schedules another still occupies its
                // own place.
                --gate().inFlight;
            }
            if (!gate().queue.empty())
                pump();
        },
        Qt::QueuedConnection);
}

bool UlvoImageDecodeGate::paused()
{
    return gate().paused;
}

int UlvoImageDecodeGate::inFlight()
{
    return gate().inFlight;
}

int UlvoImageDecodeGate::queued()
{
    return int(gate().queue.size());
}

void UlvoImageDecodeGate::resetForTest()
{
    GateState &g = gate();
    g.queue.clear();
    g.handed.clear();
    g.inFlight = 0;
    g.paused = false;
    g.framePosted = false;
    // Makes calls already posted by frameDrawn() or askForFrame() return without effect. The frame
    // source is kept.
    ++g.generation;
}

// Hands over jobs in the order they were scheduled until the limit is reached. While paused, or
// without an application object, they stay in the queue.
void UlvoImageDecodeGate::pump()
{
    GateState &g = gate();
    if (g.paused || !QCoreApplication::instance())
        return;
    bool handed = false;
    while (g.inFlight < maxInFlight && !g.queue.empty()) {
        g.handed.push_back(std::move(g.queue.front()));
        g.queue.pop_front();
        ++g.inFlight;
        handed = true;
    }
    // A start waiting for a frame must not wait for an unrelated repaint.
    if (handed)
        askForFrame();
}

// --- pure helpers -------------------------------------------------------------------------------

std::optional<int> cachePx(std::optional<double> boxWidth, std::optional<double> widthHint,
                           std::optional<double> devicePixelRatio)
{
    // A finite box width comes first, then the hint, then 320. A box without a bound therefore
    // falls through to the hint.
    double w = 320;
    if (boxWidth && std::isfinite(*boxWidth))
        w = *boxWidth;
    else if (widthHint)
        w = *widthHint;
    if (!std::isfinite(w) || w <= 0)
        return std::nullopt;
    const double ratio = devicePixelRatio.value_or(2.0);
    // 320 at a ratio of 2 gives 640; 10 gives 20, raised to 32; 900 gives 1800, cut to 1280.
    return std::clamp(int(std::lround(w * ratio)), 32, 1280);
}

// load() treats a source that is not remote as a path on disk.
bool isRemoteImageSource(const QString &source)
{
    return source.startsWith(u"http://", Qt::CaseInsensitive) ||
        source.startsWith(u"https://", Qt::CaseInsensitive);
}

namespace {
// Atomic because it is read on the decode workers while another thread may set it.
std::atomic<UlvoImageLoader::DecodeObserver> g_decodeObserver {nullptr};
} // namespace

void UlvoImageLoader::setDecodeObserver(DecodeObserver observer)
{
    g_decodeObserver.store(observer);
}

// Called on a worker, so it returns a QImage and leaves the QPixmap to the GUI thread. A null
// image stands for failure, including a size that is unknown or too large.
QImage decodeImageFile(const QString &path, int px)
{
    if (const UlvoImageLoader::DecodeObserver observer = g_decodeObserver.load())
        observer(path);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The bitmap of the largest picture allowed, 4 bytes a pixel, in MiB.
    reader.setAllocationLimit(int(UlvoImageLoader::kMaxDecodePixels * 4 / (1024 * 1024)) + 1);
    // Checked before the pixels are read, so an oversized picture costs no bitmap. The 64-bit
    // product cannot overflow as an int would.
    QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > UlvoImageLoader::kMaxDecodePixels)
        return {};
    // size() gives the stored size, while px means the width as shown. The flag is a bit shared by
    // the quarter-turn orientations, so it covers 270 degrees too.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // Scales down, not up. A picture stored as 4000x3000 and turned by 90 degrees counts as
    // 3000x4000; at px = 600 it becomes 600x800, and the reader is given 800x600.
    if (px > 0 && size.width() > px) {
        const QSize scaled = size.scaled(
            px, std::max(1, int(qint64(size.height()) * px / size.width())), Qt::KeepAspectRatio);
        // The reader scales before it rotates: give it the size of the stored orientation.
        reader.setScaledSize(reader.transformation() & QImageIOHandler::TransformationRotate90
                                 ? scaled.transposed()
                                 : scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Converted here on the worker, which leaves less to do for QPixmap::fromImage() on the GUI
    // thread.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// --- loader -------------------------------------------------------------------------------------

UlvoImageLoader &UlvoImageLoader::instance()
{
    // Not deleted at exit, so handles destroyed late can still release their keys.
    static UlvoImageLoader *loader = new UlvoImageLoader;
    return *loader;
}

// The width is part of the key: one source at two widths makes two entries, with loads, failures
// and holders of their own.
QString UlvoImageLoader::keyFor(const QString &source, int px)
{
    return QStringLiteral("chat-image|") + QString::number(px) + u'|' + source;
}

std::optional<QPixmap> UlvoImageLoader::cached(const QString &source, int px) const
{
    QPixmap pixmap;
    if (!ImageMemoryCache::find(keyFor(source, px), &pixmap))
        return std::nullopt;
    return pixmap;
}

void UlvoImageLoader::request(const QString &source, int px)
{
    const QString key = keyFor(source, px);
    // The load under way will answer this caller too, since finished() goes to every connected
    // handle.
    if (m_running.contains(key))
        return;
    QPixmap pixmap;
    // A failed key is not tried again; its answer is a null pixmap. Both answers are queued, so
    // the signal does not arrive inside the request() call.
    if (m_failed.contains(key) || ImageMemoryCache::find(key, &pixmap)) {
        QMetaObject::invokeMethod(
            this, [this, key, pixmap] { emit finished(key, pixmap); }, Qt::QueuedConnection);
        return;
    }
    // Entered before the load starts: one that ended at once would otherwise remove the key too
    // early and leave it marked as running.
    m_running.insert(key);
    m_tasks.spawn("[UlvoImageLoader] load", load(source, px));
}

// Counts holders. A key taken back from the released list leaves it, so trimReleased() cannot drop
// a picture in use.
void UlvoImageLoader::hold(const QString &key)
{
    ++m_holders[key];
    const auto at = m_releasedAt.find(key);
    if (at == m_releasedAt.end())
        return;
    m_releasedBytes -= (*at)->second;
    m_released.erase(*at);
    m_releasedAt.erase(at);
}

void UlvoImageLoader::release(const QString &key)
{
    const auto it = m_holders.find(key);
    if (it == m_holders.end())
        return;
    if (--*it > 0)
        return;
    m_holders.erase(it);
    // The last holder is gone, but the pixmap is kept for now in case the row scrolls back.
    keepReleased(key);
}

void UlvoImageLoader::keepReleased(const QString &key)
{
    QPixmap pixmap;
    // Skips a key already listed, whose bytes would be counted twice, and a key without a pixmap
    // in the cache.
    if (m_releasedAt.contains(key) || !ImageMemoryCache::find(key, &pixmap))
        return;
    const qint64 cost = ImageMemoryCache::costOf(pixmap);
    m_released.emplace_front(key, cost);
    // The stored iterator must stay valid while other entries come and go, so m_released needs a
    // container that guarantees this.
    m_releasedAt.insert(key, m_released.begin());
    m_releasedBytes += cost;
    trimReleased();
}

// Drops the longest released pixmaps first, from the back. One that is larger than the whole
// margin goes at once.
void UlvoImageLoader::trimReleased()
{
    while (m_releasedBytes > kReleasedMarginBytes && !m_released.empty()) {
        const auto &[key, cost] = m_released.back();
        ImageMemoryCache::remove(key);
        m_releasedBytes -= cost;
        m_releasedAt.remove(key);
        // Comes last because key and cost refer to this element.
        m_released.pop_back();
    }
}

void UlvoImageLoader::resetForTesting()
{
    // m_running and m_holders are left alone: loads under way still finish, and living handles
    // still release their keys.
    ImageMemoryCache::clear();
    m_released.clear();
    m_releasedAt.clear();
    m_releasedBytes = 0;
    m_failed.clear();
    MorvexImageCache::manager().resetForTesting();
}

// Takes the source by value, because the coroutine goes on after the caller's reference may be
// gone. A missing file and a failed decode end alike, in a null pixmap for finished().
QCoro::Task<void> UlvoImageLoader::load(QString source, int px)
{
    const QString key = keyFor(source, px);
    const std::optional<QString> file = isRemoteImageSource(source)
        ? co_await guarded(m_tasks, MorvexImageCache::manager().fileFor(source))
        : std::optional<QString>(source);
    QImage image;
    if (file) {
        const QString path = *file;
        image = co_await guarded(m_tasks, runOffThreadOn(MorvexImageCache::workers(), [path, px] {
                                     return decodeImageFile(path, px);
                                 }));
    }
    // Cleared before the signal, so that a listener asking again is not mistaken for one still
    // waiting.
    m_running.remove(key);
    QPixmap pixmap;
    if (image.isNull()) {
        m_failed.insert(key);
    } else {
        pixmap = QPixmap::fromImage(std::move(image));
        ImageMemoryCache::insert(key, pixmap);
        // Every handle that asked went meanwhile (scrolled past).
        if (!m_holders.contains(key))
            keepReleased(key);
    }
    emit finished(key, pixmap);
}

// --- the handle ---------------------------------------------------------------------------------

UlvoCachedImage::UlvoCachedImage(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    if (m_options.devicePixelRatio && *m_options.devicePixelRatio > 0)
        m_ratio = *m_options.devicePixelRatio;
    // A source that was armed once before skips the wait.
    m_armed = !shouldLazy() || UlvoArmedImageCache::contains(m_options.source);
    connect(&UlvoImageLoader::instance(), &UlvoImageLoader::finished, this, &UlvoCachedImage::take);
    if (m_armed)
        start();
}

UlvoCachedImage::~UlvoCachedImage()
{
    holdKey(QString());
}

void UlvoCachedImage::holdKey(const QString &key)
{
    if (key == m_heldKey)
        return;
    UlvoImageLoader &loader = UlvoImageLoader::instance();
    // Held before the old key is released: releasing may trim the released list, and the new key
    // could be the entry dropped.
    if (!key.isEmpty())
        loader.hold(key);
    if (!m_heldKey.isEmpty())
        loader.release(m_heldKey);
    m_heldKey = key;
}

std::optional<int> UlvoCachedImage::decodeWidth() const
{
    std::optional<double> box;
    if (m_options.width && std::isfinite(*m_options.width))
        box = m_options.width;
    return cachePx(box, m_options.widthHint, m_ratio);
}

void UlvoCachedImage::setDevicePixelRatio(qreal ratio)
{
    if (ratio <= 0 || qFuzzyCompare(ratio, m_ratio))
        return;
    const std::optional<int> before = decodeWidth();
    m_ratio = ratio;
    // Loads again only when the clamped width differs: at a width of 800, ratios of 1.75 and 2
    // both end at 1280. The old picture stays until the new one is ready.
    if (decodeWidth() != before && m_armed)
        start();
}

void UlvoCachedImage::setSource(const QString &source)
{
    if (source == m_options.source)
        return;
    // When a local file gives way to its remote URL, its picture is kept, and paint() shows it
    // until the remote one arrives.
    if (local() && isRemoteImageSource(source) && !m_image.isNull()) {
        m_held = m_options.source;
        m_heldImage = m_image;
    }
    m_options.source = source;
    if (!shouldLazy() || UlvoArmedImageCache::contains(source))
        m_armed = true;
    // Cleared before start(), which may fill it from the cache at once.
    m_image = QPixmap();
    m_state = State::Waiting;
    if (m_armed)
        start();
    else
        holdKey(QString());
    emit changed();
}

// Queues the start at the gate, at most once at a time. The handle may be destroyed, or armed by
// setSource(), before its turn comes, so the job checks for both.
void UlvoCachedImage::arm()
{
    if (m_armed || m_armQueued)
        return;
    m_armQueued = true;
    QPointer<UlvoCachedImage> self(this);
    UlvoImageDecodeGate::schedule([self] {
        if (!self || self->m_armed)
            return;
        self->m_armQueued = false;
        UlvoArmedImageCache::add(self->m_options.source);
        self->m_armed = true;
        self->start();
        emit self->changed();
    });
}

// Moves the hold to the new key, then takes the cached pixmap or asks for a load. It does not emit
// changed() itself; setSource() and the gate's job do so afterwards.
void UlvoCachedImage::start()
{
    const int px = decodeWidth().value_or(0);
    m_key = UlvoImageLoader::keyFor(m_options.source, px);
    holdKey(m_key);
    UlvoImageLoader &loader = UlvoImageLoader::instance();
    if (auto image = loader.cached(m_options.source, px)) {
        m_image = *image;
        m_state = State::Ready;
        m_held.reset();
        m_heldImage = QPixmap();
        return;
    }
    m_state = State::Loading;
    loader.request(m_options.source, px);
}

void UlvoCachedImage::take(const QString &key, const QPixmap &pixmap)
{
    // The signal reaches all connected handles, so other keys are ignored, as is a repeated answer
    // for a picture already shown.
    if (key != m_key || m_state == State::Ready)
        return;
    if (!pixmap.isNull()) {
        m_image = pixmap;
        m_state = State::Ready;
        // The remote picture is on screen: the own file it replaced is let go.
        m_held.reset();
        m_heldImage = QPixmap();
    } else {
        // The held picture is not dropped here, so a failed remote load still leaves the local one
        // on view.
        m_state = State::Failed;
    }
    emit changed();
}

namespace {
// Centres the scaled picture. For 400x200 in a box of 100x100, cover gives 200x100 and overflows
// by 50 on the left and right; contain gives 100x50 with 25 free above and below.
QRectF fitted(const QSizeF &image, const QRectF &box, UlvoImageFit fit)
{
    if (image.isEmpty())
        return box;
    const QSizeF s = image.scaled(box.size(),
                                  fit == UlvoImageFit::cover ? Qt::KeepAspectRatioByExpanding
                                                             : Qt::KeepAspectRatio);
    return QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(),
                  s.height());
}
} // namespace

void UlvoCachedImage::paint(QPainter &p, const QRectF &box, const QColor &tile,
                            const QColor &muted) const
{
    if (m_options.fit == UlvoImageFit::cover)
        p.fillRect(box, tile);
    const QPixmap &shown = !m_image.isNull() ? m_image : m_heldImage;
    if (shown.isNull() || !m_armed) {
        // With contain, the tile stands in for a missing picture and is not drawn behind one.
        if (m_options.fit == UlvoImageFit::contain)
            p.fillRect(box, tile);
        if (m_state == State::Failed && m_options.errorPicture)
            paintImageError(p, box, muted);
        return;
    }
    p.save();
    // Cuts off what cover lets overflow. Intersecting keeps the rounded clip that the view may
    // have set.
    p.setClipRect(box, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(fitted(shown.size(), box, m_options.fit), shown, QRectF(shown.rect()));
    p.restore();
}

void paintImageError(QPainter &p, const QRectF &box, const QColor &color)
{
    // A framed landscape with a slash, quiet on the tile.
    const qreal s = std::min({box.width(), box.height(), 40.0}) * 0.6;
    if (s < 6)
        return;
    const QRectF icon(box.center().x() - s / 2, box.center().y() - s * 0.4, s, s * 0.8);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(icon, 3, 3);
    p.drawPolyline(QPolygonF({icon.bottomLeft() + QPointF(s * 0.12, -s * 0.14), icon.center(),
                              QPointF(icon.center().x() + s * 0.15, icon.center().y() + s * 0.12),
                              icon.bottomRight() + QPointF(-s * 0.12, -s * 0.14)}));
    p.drawLine(icon.topLeft() + QPointF(-s * 0.1, -s * 0.1),
               icon.bottomRight() + QPointF(s * 0.1, s * 0.1));
    p.restore();
}

// --- the widget ---------------------------------------------------------------------------------

namespace {
// A ratio given by the caller wins; otherwise the widget's own is used, so the first load has the
// right width.
UlvoCachedImage::Options onScreen(UlvoCachedImage::Options options, const QWidget *widget)
{
    if (!options.devicePixelRatio)
        options.devicePixelRatio = widget->devicePixelRatioF();
    return options;
}
} // namespace

UlvoCachedImageView::UlvoCachedImageView(UlvoCachedImage::Options options, QWidget *parent)
    : QWidget(parent), m_handle(new UlvoCachedImage(onScreen(std::move(options), this), this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_handle, &UlvoCachedImage::changed, this, [this] {
        if (m_handle->armed() && m_gate) {
            delete m_gate;
        }
        update();
    });
    // Without a factory there is no gate, and the first paint arms the handle instead.
    if (!m_handle->armed() && gateFactory()) {
        // The gate's callback may come after the handle is gone.
        QPointer<UlvoCachedImage> handle(m_handle);
        m_gate = gateFactory()(this, kGateMargin, [handle] {
            if (handle)
                handle->arm();
        });
    }
}

UlvoCachedImageView::GateFactory &UlvoCachedImageView::gateFactory()
{
    static GateFactory factory;
    return factory;
}

void UlvoCachedImageView::setGateFactory(GateFactory factory)
{
    gateFactory() = std::move(factory);
}

void UlvoCachedImageView::showEvent(QShowEvent *)
{
    // The widget may be shown on another screen than it was created for.
    m_handle->setDevicePixelRatio(devicePixelRatioF());
}

void UlvoCachedImageView::paintEvent(QPaintEvent *)
{
    // Repeated paints do no harm, since arm() ignores calls while one is queued. The start itself
    // runs later, not inside this paint.
    if (!m_handle->armed() && !m_gate)
        m_handle->arm();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF box = QRectF(rect());
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, m_radius, m_radius);
        p.setClipPath(clip);
    }
    m_handle->paint(p, box, c.surfaceLow, c.textMuted);
}

} // namespace morvex
