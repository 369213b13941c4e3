#pragma once

// Every picture of the chat (album cells, single images, the viewer) goes through one handle,
// UlvoCachedImage: downloads land in the disk cache, decodes run off the UI thread at the width
// the picture is shown at, and lazy pictures start only once near the screen, through the gate.

#include "async/task_scope.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <optional>
#include <utility>

namespace morvex {

// The queue of deferred image decodes: at most two start per drawn frame, in the order they
// came into view, and none while the message list scrolls. A job already handed to a frame
// still runs when a scroll starts meanwhile. UI thread only.
class UlvoImageDecodeGate {
public:
    static constexpr int maxInFlight = 2;

    static void schedule(std::function<void()> job);
    // Set by the message list on every scroll start and update.
    static void setPaused(bool paused);
    // Clears the paused flag and starts queued jobs; nothing when not paused.
    static void resume();

    // The view that draws the frames: frameDrawn() after each of its paints, and requestFrame
    // asks it for one while jobs wait. Without one, a posted event stands in for the frame.
    static void setFrameSource(QObject *owner, std::function<void()> requestFrame);
    static void clearFrameSource(QObject *owner);
    // A frame was drawn: the jobs handed to it run (after the paint, from the event loop).
    static void frameDrawn();

    static bool paused();
    static int inFlight();
    static int queued();
    // Drops every queued job and resets the counters (tests).
    static void resetForTest();

private:
    static void pump();
};

// The physical width to decode a picture at: the box width, else the hint, else 320, times the
// pixel ratio (2 when unknown), rounded and clamped to 32..1280; none for a width that is not
// finite or not positive (the picture then decodes at its own size).
std::optional<int> cachePx(std::optional<double> boxWidth, std::optional<double> widthHint,
                           std::optional<double> devicePixelRatio);

// http(s), in any case: fetched through the disk cache. Anything else handed to an image view is
// a file of this client's own (the rows check the media-source rule before building one).
bool isRemoteImageSource(const QString &source);

// Decodes a file at most px wide (0: its own size), keeping the aspect; a null image when it
// cannot be read or is larger than UlvoImageLoader::kMaxDecodePixels. Safe on any thread.
QImage decodeImageFile(const QString &path, int px);

// Loads pictures for the handles: the file from the disk cache (one download per URL), one
// decode per source and width off the UI thread, the result kept among the process's decoded
// pictures (ImageMemoryCache: 2000 of them, 200 MiB). Of those, the pictures no handle shows any
// more stay only within kReleasedMarginBytes, the most recently let go kept: a long chat
// scrolled through holds what is near the screen, not the whole budget. UI thread.
class UlvoImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDecodePixels = 40'000'000;
    // The decoded pictures kept for handles that have gone (a row scrolled far away), so that
    // scrolling back a little finds them decoded.
    static constexpr qint64 kReleasedMarginBytes = 32LL * 1024 * 1024;

    // One for the process: the memory cache's budget holds for every view together.
    static UlvoImageLoader &instance();

    // The memory key of a source at a decode width.
    static QString keyFor(const QString &source, int px);
    std::optional<QPixmap> cached(const QString &source, int px) const;
    bool failed(const QString &source, int px) const
    {
        return m_failed.contains(keyFor(source, px));
    }
    // Starts the load unless it runs or is done; finished() follows either way, with the picture
    // or a null one when it failed.
    void request(const QString &source, int px);

    // A handle shows (or waits for) the picture of key; release() when it no longer does.
    void hold(const QString &key);
    void release(const QString &key);
    // The bytes of decoded pictures that no handle holds.
    qint64 releasedBytes() const { return m_releasedBytes; }

    // Sees every file handed to the decoder, on the thread that decodes it (tests and
    // benchmarks); a plain function, so that setting it races with no decode.
    using DecodeObserver = void (*)(const QString &path);
    static void setDecodeObserver(DecodeObserver observer);

    // Forgets the decoded pictures and the failures (not the disk cache).
    void resetForTesting();

signals:
    void finished(const QString &key, const QPixmap &pixmap);

private:
    UlvoImageLoader() = default;
    QCoro::Task<void> load(QString source, int px);

    void keepReleased(const QString &key);
    void trimReleased();

    QSet<QString> m_running;
    QSet<QString> m_failed;
    QHash<QString, int> m_holders;
    // Keys of decoded pictures no handle holds, the most recently let go first, with the bytes
    // each counted for.
    std::list<std::pair<QString, qint64>> m_released;
    QHash<QString, std::list<std::pair<QString, qint64>>::iterator> m_releasedAt;
    qint64 m_releasedBytes = 0;
    TaskScope m_tasks;
};

enum class UlvoImageFit { cover, contain };

// The picture of a failed image, centred in box.
void paintImageError(QPainter &painter, const QRectF &box, const QColor &color);

// One picture of the chat: the source, how it fills its box, and whether it waits until it
// comes into view. Not a widget, so that a row cell and the viewer use the same one.
class UlvoCachedImage : public QObject {
    Q_OBJECT
public:
    enum class State { Waiting, Loading, Ready, Failed };

    struct Options {
        QString source;
        UlvoImageFit fit = UlvoImageFit::cover;
        std::optional<double> width, height;
        bool lazy = true;
        std::optional<double> widthHint;
        // A failed picture shows the error picture on its tile; without it just the tile.
        bool errorPicture = true;
        // Of the screen it is drawn on (2 when unknown): known before the first decode, so that
        // none is made at a width the screen does not need.
        std::optional<double> devicePixelRatio;
    };

    explicit UlvoCachedImage(Options options, QObject *parent = nullptr);
    ~UlvoCachedImage() override;

    const QString &source() const { return m_options.source; }
    bool local() const { return !isRemoteImageSource(m_options.source); }
    bool shouldLazy() const { return m_options.lazy && !local(); }
    bool armed() const { return m_armed; }
    State state() const { return m_state; }
    const QPixmap &pixmap() const { return m_image; }
    // The held own file's picture while the URL that replaced it loads.
    const QPixmap &heldPixmap() const { return m_heldImage; }
    std::optional<int> decodeWidth() const;
    const std::optional<QString> &heldLocalPath() const { return m_held; }

    void setDevicePixelRatio(qreal ratio);
    // A new source: an own file turning into its URL is held on screen until the URL draws.
    void setSource(const QString &source);
    // Near the screen: queue the start on the gate.
    void arm();

    // Draws the tile and the picture (or the held file) into box; the error picture in muted
    // when it failed.
    void paint(QPainter &painter, const QRectF &box, const QColor &tile,
               const QColor &muted = QColor(128, 128, 128)) const;

signals:
    void changed();

private:
    void start();
    void take(const QString &key, const QPixmap &pixmap);
    void holdKey(const QString &key);

    Options m_options;
    qreal m_ratio = 2;
    bool m_armed = false;
    bool m_armQueued = false;
    State m_state = State::Waiting;
    QPixmap m_image;
    QPixmap m_heldImage;
    std::optional<QString> m_held;
    QString m_key;
    QString m_heldKey; // the key this handle holds at the loader
};

// The widget of one picture: the quiet tile, the picture once loaded, the error picture when it
// failed; a lazy one arms when it comes within 96 px of the screen.
class UlvoCachedImageView : public QWidget {
    Q_OBJECT
public:
    UlvoCachedImageView(UlvoCachedImage::Options options, QWidget *parent = nullptr);

    UlvoCachedImage *handle() const { return m_handle; }
    // The corner radius the picture is clipped to.
    void setRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

    // Makes the one-shot gate that calls onVisible once the widget comes within margin px of
    // the screen (the message list's visibility gate). Without one, a lazy view arms on its
    // first paint.
    using GateFactory =
        std::function<QObject *(QWidget *widget, qreal margin, std::function<void()> onVisible)>;
    static void setGateFactory(GateFactory factory);
    static const GateFactory &gateFactoryForViews() { return gateFactory(); }
    static constexpr qreal kGateMargin = 96;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    static GateFactory &gateFactory();

    UlvoCachedImage *m_handle;
    QPointer<QObject> m_gate;
    qreal m_radius = 0;
};

} // namespace morvex
