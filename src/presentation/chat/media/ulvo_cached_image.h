#pragma once

// Every picture of the chat (album cells, single images, the viewer) goes through one handle,
// UlvoCachedImage: downloads land in the disk cache, decodes run off the UI thread at the width
// the picture is shown at, and lazy pictures start only once near the screen, through the gate.

#include "data/services/fetch_policy.h"
#include "domain/task_scope.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <optional>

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
// cannot be read or is larger than kMaxDecodePixels. Safe on any thread.
QImage decodeImageFile(const QString &path, int px);

// The decoded pictures in memory, least recently used out beyond 2000 entries or 200 MiB.
class UlvoDecodedImages {
public:
    static constexpr int kMaxEntries = 2000;
    static constexpr qint64 kMaxBytes = 200LL * 1024 * 1024;

    explicit UlvoDecodedImages(int maxEntries = kMaxEntries, qint64 maxBytes = kMaxBytes)
        : m_maxEntries(maxEntries), m_maxBytes(maxBytes) { }

    std::optional<QImage> get(const QString &key);
    void put(const QString &key, const QImage &image);
    int size() const { return int(m_index.size()); }
    qint64 bytes() const { return m_bytes; }
    void clear();

private:
    struct Entry {
        QString key;
        QImage image;
    };
    int m_maxEntries;
    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    std::list<Entry> m_order; // most recent first
    QHash<QString, std::list<Entry>::iterator> m_index;
};

// Loads pictures for the handles: one download per URL into the disk cache, one decode per
// source and width, results kept in memory. UI thread.
class UlvoImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDownloadBytes = 25LL * 1024 * 1024;
    static constexpr qint64 kMaxDecodePixels = 40'000'000;

    static UlvoImageLoader &instance();

    // The memory key of a source at a decode width.
    static QString keyFor(const QString &source, int px);
    std::optional<QImage> cached(const QString &source, int px);
    bool failed(const QString &source, int px) const { return m_failed.contains(keyFor(source, px)); }
    // Starts the load unless it runs or is done; finished() follows either way.
    void request(const QString &source, int px);

    void setFetchPolicyForTesting(FetchPolicy policy) { m_policy = std::move(policy); }
    // Forgets the decoded pictures and the failures (not the disk cache).
    void resetForTesting();
    UlvoDecodedImages &memory() { return m_memory; }

signals:
    void finished(const QString &key);
    void downloadEnded();

private:
    UlvoImageLoader();
    QCoro::Task<void> load(QString source, int px);
    QCoro::Task<std::optional<QString>> fileFor(QString source);

    FetchPolicy m_policy = FetchPolicy::standard();
    QNetworkAccessManager m_nam;
    UlvoDecodedImages m_memory;
    QSet<QString> m_running;
    QSet<QString> m_failed;
    QSet<QString> m_downloads; // URLs being downloaded
    QSet<QString> m_downloadFailed;
    TaskScope m_tasks;
};

enum class UlvoImageFit { cover, contain };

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
    };

    explicit UlvoCachedImage(Options options, QObject *parent = nullptr);

    const QString &source() const { return m_options.source; }
    bool local() const { return !isRemoteImageSource(m_options.source); }
    bool shouldLazy() const { return m_options.lazy && !local(); }
    bool armed() const { return m_armed; }
    State state() const { return m_state; }
    const QImage &image() const { return m_image; }
    std::optional<int> decodeWidth() const;
    const std::optional<QString> &heldLocalPath() const { return m_held; }

    void setDevicePixelRatio(qreal ratio);
    // A new source: an own file turning into its URL is held on screen until the URL draws.
    void setSource(const QString &source);
    // Near the screen: queue the start on the gate.
    void arm();

    // Draws the tile and the picture (or the held file) into box.
    void paint(QPainter &painter, const QRectF &box, const QColor &tile) const;

signals:
    void changed();

private:
    void start();
    void take(const QString &key);

    Options m_options;
    qreal m_ratio = 2;
    bool m_armed = false;
    bool m_armQueued = false;
    State m_state = State::Waiting;
    QImage m_image;
    QImage m_heldImage;
    std::optional<QString> m_held;
    QString m_key;
};

// The widget of one picture: the quiet tile, the picture once loaded, the error picture when it
// failed; a lazy one arms when it comes within 96 px of the screen.
class UlvoCachedImageView : public QWidget {
    Q_OBJECT
public:
    UlvoCachedImageView(UlvoCachedImage::Options options, QWidget *parent = nullptr);

    UlvoCachedImage *handle() const { return m_handle; }
    // The corner radius the picture is clipped to.
    void setRadius(qreal radius) { m_radius = radius; update(); }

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
