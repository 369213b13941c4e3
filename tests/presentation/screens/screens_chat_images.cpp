// Pictures in the chat: single pictures of each shape, albums of 2, 3, 4 and 7, an album still
// uploading, a picture that cannot be shown, and the full-window viewer with its counter.

#include "screen_registry.h"

#include "data/services/image_cache.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_lightbox.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

namespace morvex::screens {

namespace {

// A small landscape: sky, sun and two hills, tinted by hue.
QImage scenery(QSize size, int hue)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 150));
    const qreal r = std::min(size.width(), size.height()) * 0.12;
    p.drawEllipse(QPointF(size.width() * 0.72, size.height() * 0.28), r, r);
    p.setBrush(QColor::fromHsv((hue + 120) % 360, 140, 140));
    QPainterPath hill;
    hill.moveTo(0, size.height());
    hill.cubicTo(size.width() * 0.3, size.height() * 0.45, size.width() * 0.6, size.height() * 0.9,
                 size.width(), size.height() * 0.6);
    hill.lineTo(size.width(), size.height());
    p.drawPath(hill);
    p.setBrush(QColor::fromHsv((hue + 140) % 360, 160, 100));
    QPainterPath near;
    near.moveTo(0, size.height() * 0.8);
    near.quadTo(size.width() * 0.5, size.height() * 0.65, size.width(), size.height() * 0.95);
    near.lineTo(size.width(), size.height());
    near.lineTo(0, size.height());
    p.drawPath(near);
    return image;
}

class RowColumn : public QWidget {
public:
    void addRow(UlvoMessageRow *row) { rows_.append(row); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const QMarginsF pad = UlvoLayout::msgListPadding(ScreenMetrics::of(this));
        const int w = static_cast<int>(width() - pad.left() - pad.right());
        int bottom = static_cast<int>(height() - pad.bottom());
        for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
            const int h = rows_[i]->heightForWidth(w);
            rows_[i]->setGeometry(static_cast<int>(pad.left()), bottom - h, w, h);
            bottom -= h;
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    QList<UlvoMessageRow *> rows_;
};

struct ImagesKeep {
    UlvoMessageRowContext context;
    SendHandoff handoff;
};

struct Picture {
    QString source;
    QSize size;
};

// Own pictures are files of the render's folder; a peer's are URLs already in the disk cache.
Picture makePicture(const ScreenEnv &env, const QString &name, QSize size, int hue, bool own)
{
    const QImage image = scenery(size, hue);
    if (own) {
        const QString path = env.dataDir + QStringLiteral("/") + name + QStringLiteral(".png");
        image.save(path);
        return {path, size};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    const QString url =
        QStringLiteral("https://media.example.org/p/") + name + QStringLiteral(".jpg");
    MorvexImageCache::store(url, bytes, QStringLiteral("jpg"));
    return {url, size};
}

struct Bubble {
    bool outgoing;
    QList<Picture> pictures;
    QString caption;
    bool pending = false;
};

// The render's own disk cache, set before its pictures are made.
void useRenderCache(const ScreenEnv &env)
{
    MorvexImageCache::setFolderForTesting(env.dataDir + QStringLiteral("/morvex_images"));
    UlvoImageLoader::instance().resetForTesting();
}

Screen pictureChat(const ScreenEnv &env, const QList<Bubble> &bubbles, bool openViewer)
{
    auto keep = std::make_shared<ImagesKeep>();
    keep->context.handoff = &keep->handoff;
    keep->context.ownMediaFolders = {env.dataDir};
    auto *column = new RowColumn;
    const qint64 base = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    QList<ChatMessage> messages;
    int n = 0;
    for (const Bubble &b : bubbles) {
        ChatMessage m;
        m.localId = QStringLiteral("m%1").arg(++n);
        m.stanzaId = QStringLiteral("s%1").arg(n);
        m.chatJid = QStringLiteral("bob@example.org");
        m.fromJid = b.outgoing ? QStringLiteral("alice@example.org") : m.chatJid;
        m.toJid = b.outgoing ? m.chatJid : QStringLiteral("alice@example.org");
        m.isOutgoing = b.outgoing;
        m.deliveryStatus = b.pending ? 0 : (b.outgoing ? 2 : 1);
        m.timestamp = base + n * 5 * 60'000LL;
        m.body = b.caption;
        if (b.pictures.size() == 1) {
            m.attachmentUrl = b.pictures.first().source;
            m.attachmentMime = QStringLiteral("image/png");
            m.attachmentWidth = b.pictures.first().size.width();
            m.attachmentHeight = b.pictures.first().size.height();
        } else {
            QStringList urls;
            for (const Picture &p : b.pictures)
                urls << QStringLiteral("\"") + p.source + QStringLiteral("\"");
            m.attachmentUrl = QStringLiteral("[") + urls.join(u',') + QStringLiteral("]");
            m.attachmentMime = QStringLiteral("application/x-morvex-album+json");
        }
        messages << m;
    }
    QList<std::shared_ptr<const ChatMessage>> window;
    for (const ChatMessage &m : messages)
        window.prepend(std::make_shared<const ChatMessage>(m));
    const auto index = MessageIdIndex::of(window);
    for (int i = 0; i < messages.size(); ++i) {
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        in.message = std::make_shared<const ChatMessage>(messages[i]);
        in.chatTitle = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        const bool grouped = i > 0 && messageSameGroup(messages[i - 1], messages[i]);
        in.grouped = grouped;
        in.groupStart = !grouped;
        in.showDayDivider = i == 0;
        in.isNewest = i == messages.size() - 1;
        in.messageIndex = index;
        in.onOpenMedia = [column](const QStringList &urls, int at) {
            UlvoMediaLightbox::show(column, urls, at);
        };
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    s.keep = keep;
    if (openViewer) {
        s.afterShow = [](QWidget *w) {
            if (auto *album = w->findChildren<UlvoMediaAlbum *>().value(0))
                album->inputs().onTap(1);
        };
    }
    s.ready = [column, openViewer] {
        for (UlvoMediaAlbum *album : column->findChildren<UlvoMediaAlbum *>()) {
            for (UlvoCachedImage *cell : album->cells())
                if (cell->state() != UlvoCachedImage::State::Ready &&
                    cell->state() != UlvoCachedImage::State::Failed)
                    return false;
        }
        if (openViewer) {
            auto *box = column->findChild<UlvoMediaLightbox *>();
            return box && box->picture()->state() == UlvoCachedImage::State::Ready;
        }
        return true;
    };
    return s;
}

Screen singles(const ScreenEnv &env)
{
    useRenderCache(env);
    return pictureChat(
        env,
        {{false, {makePicture(env, "landscape", {1600, 900}, 200, false)}, "The lake this morning"},
         {true, {makePicture(env, "portrait", {900, 1600}, 20, true)}, {}},
         {false, {makePicture(env, "tiny", {24, 16}, 300, false)}, "tiny one"}},
        false);
}

QList<Picture> series(const ScreenEnv &env, const QString &prefix, int count, bool own)
{
    QList<Picture> out;
    for (int i = 0; i < count; ++i)
        out << makePicture(env, prefix + QString::number(i), {800 + 100 * (i % 3), 600}, i * 47,
                           own);
    return out;
}

Screen albums(const ScreenEnv &env)
{
    useRenderCache(env);
    return pictureChat(env,
                       {{false, series(env, "duo", 2, false), {}},
                        {true, series(env, "tri", 3, true), "Three from the pier"},
                        {false, series(env, "quad", 4, false), {}},
                        {true, series(env, "seven", 7, true), {}}},
                       false);
}

Screen uploading(const ScreenEnv &env)
{
    useRenderCache(env);
    Bubble b {true, series(env, "up", 3, true), "Sending these now"};
    b.pending = true;
    return pictureChat(env, {{false, series(env, "prev", 2, false), {}}, b}, false);
}

// A peer's picture that cannot be shown (its header claims 20,000 × 20,000): the error picture
// on its tile, beside one that loads.
Screen failed(const ScreenEnv &env)
{
    useRenderCache(env);
    QByteArray giant;
    QBuffer buffer(&giant);
    buffer.open(QIODevice::WriteOnly);
    QImage(1, 1, QImage::Format_RGB32).save(&buffer, "PNG");
    const auto put32 = [&giant](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            giant[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(16, 20000);
    put32(20, 20000);
    const QString url = QStringLiteral("https://media.example.org/p/giant.png");
    MorvexImageCache::store(url, giant, QStringLiteral("png")); // its checksum no longer fits
    return pictureChat(env,
                       {{false, {makePicture(env, "fine", {1200, 800}, 150, false)}, {}},
                        {false, {Picture {url, {20000, 20000}}}, "this one is too large"}},
                       false);
}

Screen viewer(const ScreenEnv &env)
{
    useRenderCache(env);
    return pictureChat(env, {{false, series(env, "view", 5, false), {}}}, true);
}

} // namespace

MORVEX_SCREEN("chat-images-single", (QList<QSize> {{390, 1100}, {1280, 1100}}), singles);
MORVEX_SCREEN("chat-images-albums", (QList<QSize> {{390, 1300}, {1280, 1300}}), albums);
MORVEX_SCREEN("chat-images-uploading", (QList<QSize> {{390, 844}, {1280, 800}}), uploading);
MORVEX_SCREEN("chat-images-failed", (QList<QSize> {{390, 844}, {1280, 800}}), failed);
MORVEX_SCREEN("chat-images-lightbox", (QList<QSize> {{390, 844}, {1280, 800}}), viewer);

} // namespace morvex::screens
