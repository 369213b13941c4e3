#include "presentation/smileys/smiley_sheets.h"

#include "presentation/smileys/smiley_clock.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace morvex {

QString smileyAssetPath(int index)
{
    return QStringLiteral(":/assets/smilyes/sheets/%1.webp").arg(index);
}

QString zarnSmileyAsset(const QString &name)
{
    return QStringLiteral(":/assets/smilyes/zarn/") + name + QStringLiteral(".webp");
}

int smileyFrame(qint64 elapsedMs, int frames, double fps)
{
    // A NaN or infinite rate would make the cast below undefined.
    if (frames <= 1 || !(fps > 0) || !std::isfinite(fps) || elapsedMs <= 0)
        return 0;
    const double step = std::floor(double(elapsedMs) * fps / 1000.0);
    if (!std::isfinite(step))
        return 0;
    const double m = std::fmod(step, double(frames));
    return static_cast<int>(m < 0 ? m + frames : m);
}

namespace {

QRectF sheetSource(const SmileySheet &sheet, int frame)
{
    const double cellWidth = double(sheet.image.width()) / sheet.frames;
    // Half a pixel in and one pixel less keep the neighbouring frames from bleeding in.
    return QRectF(frame * cellWidth + 0.5, 0.5, cellWidth - 1, sheet.image.height() - 1);
}

// The sheet's frames scaled once to one drawn size, so that a tick only copies pixels. Keyed by
// the decoded image and the size in device pixels; bounded, as sizes come and go.
const QImage &scaledStrip(const SmileySheet &sheet, QSize cell)
{
    struct Key {
        qint64 image;
        int w, h;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const noexcept { return qHashMulti(0, k.image, k.w, k.h); }
    };
    static std::unordered_map<Key, QImage, KeyHash> cache;
    const Key key {sheet.image.cacheKey(), cell.width(), cell.height()};
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    if (cache.size() > 400)
        cache.clear();
    QImage strip(cell.width() * sheet.frames, cell.height(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int f = 0; f < sheet.frames; ++f)
        p.drawImage(QRectF(f * cell.width(), 0, cell.width(), cell.height()), sheet.image,
                    sheetSource(sheet, f));
    p.end();
    return cache.emplace(key, std::move(strip)).first->second;
}

} // namespace

void paintSmileySheet(QPainter &p, const QRectF &canvas, const SmileySheet &sheet, int frame)
{
    if (sheet.image.isNull() || sheet.frames <= 0)
        return;
    frame = std::clamp(frame, 0, sheet.frames - 1);
    const double inset = std::min(canvas.width(), canvas.height()) * 0.04;
    const QRectF target = canvas.adjusted(inset, inset, -inset, -inset);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QTransform &t = p.worldTransform();
    if (t.type() <= QTransform::TxTranslate && target.width() * dpr <= 256) {
        const QSize cell(qRound(target.width() * dpr), qRound(target.height() * dpr));
        if (cell.width() > 0 && cell.height() > 0) {
            const QImage &strip = scaledStrip(sheet, cell);
            p.drawImage(QRectF(target.topLeft(), QSizeF(cell) / dpr), strip,
                        QRectF(frame * cell.width(), 0, cell.width(), cell.height()));
            return;
        }
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, sheet.image, sheetSource(sheet, frame));
    p.restore();
}

SmileyAtlas &SmileyAtlas::instance()
{
    static SmileyAtlas *atlas = new SmileyAtlas(); // decoded sheets stay for the process
    return *atlas;
}

SmileyAtlas::SmileyAtlas()
{
    setReader({});
}

void SmileyAtlas::setReader(Reader reader)
{
    if (!reader) {
        reader = [](const QString &path) -> std::optional<QByteArray> {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return std::nullopt;
            return f.readAll();
        };
    }
    reader_ = std::move(reader);
    sheets_.clear();
    meta_.reset();
    reads_ = 0;
}

const SmileySheet *SmileyAtlas::loaded(int index) const
{
    const auto it = sheets_.constFind(index);
    return it == sheets_.cend() ? nullptr : &*it;
}

qint64 SmileyAtlas::decodedBytes() const
{
    qint64 n = 0;
    for (const SmileySheet &s : sheets_)
        n += s.image.sizeInBytes();
    return n;
}

void SmileyAtlas::request(int index)
{
    if (loaded(index) || pending_.contains(index))
        return;
    sheet(index, nullptr, {});
}

void SmileyAtlas::sheet(int index, QObject *context, std::function<void(const SmileySheet *)> done)
{
    const bool first = !pending_.contains(index);
    pending_[index].append({context, context != nullptr, std::move(done)});
    if (!first)
        return;
    // Answer from the event loop, as a loaded sheet would be, so callers see one order.
    QTimer::singleShot(0, this, [this, index] { load(index); });
}

std::optional<QJsonObject> SmileyAtlas::metaMap()
{
    if (meta_)
        return meta_;
    const auto bytes = reader_(QString::fromLatin1(kSmileyMetaPath));
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return std::nullopt; // not kept: read again next time
    meta_ = doc.object();
    return meta_;
}

void SmileyAtlas::load(int index)
{
    if (!loaded(index)) {
        const auto meta = metaMap();
        const QJsonValue entry = meta ? meta->value(QString::number(index)) : QJsonValue();
        const QJsonObject o = entry.toObject();
        const bool usable = entry.isObject() && o.value(u"frames").isDouble() &&
            o.value(u"fps").isDouble() && o.value(u"size").isDouble() &&
            o.value(u"frames").toInt() > 0 && o.value(u"size").toInt() > 0;
        if (usable) {
            ++reads_;
            if (const auto bytes = reader_(smileyAssetPath(index))) {
                QBuffer buffer;
                buffer.setData(*bytes);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer);
                const QImage image = reader.read(); // the first frame; the reader goes now
                if (!image.isNull())
                    sheets_.insert(
                        index,
                        SmileySheet {image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                     o.value(u"frames").toInt(), o.value(u"fps").toDouble()});
            }
        }
    }
    const QList<Waiter> waiters = pending_.take(index);
    const SmileySheet *result = loaded(index);
    for (const Waiter &w : waiters) {
        if (w.done && (!w.hasContext || w.context))
            w.done(result);
    }
    if (result)
        emit sheetLoaded(index);
}

UlvoSmileyWebp::UlvoSmileyWebp(int index, qreal size, bool animate, QWidget *parent)
    : QWidget(parent), index_(index), size_(size), animate_(animate)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    startLoad();
    syncHold();
    connect(&SmileyClock::instance(), &SmileyClock::ticked, this, [this] {
        if (animate_ && sheet_)
            update();
    });
}

UlvoSmileyWebp::~UlvoSmileyWebp()
{
    if (holding_)
        SmileyClock::instance().release();
}

QSize UlvoSmileyWebp::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

void UlvoSmileyWebp::setIndex(int index)
{
    if (index == index_)
        return;
    index_ = index;
    sheet_ = nullptr;
    startLoad();
    update();
}

void UlvoSmileyWebp::setAnimate(bool animate)
{
    if (animate == animate_)
        return;
    animate_ = animate;
    syncHold();
    update();
}

void UlvoSmileyWebp::startLoad()
{
    if ((sheet_ = SmileyAtlas::instance().loaded(index_)))
        return;
    const int wanted = index_;
    SmileyAtlas::instance().sheet(index_, this, [this, wanted](const SmileySheet *s) {
        if (wanted != index_)
            return; // re-targeted meanwhile
        sheet_ = s;
        update();
    });
}

void UlvoSmileyWebp::syncHold()
{
    if (animate_ && !holding_) {
        SmileyClock::instance().acquire();
        holding_ = true;
    } else if (!animate_ && holding_) {
        SmileyClock::instance().release();
        holding_ = false;
    }
}

void UlvoSmileyWebp::paintEvent(QPaintEvent *)
{
    if (!sheet_)
        return;
    QPainter p(this);
    const qint64 t = animate_ ? SmileyClock::instance().elapsedMs() : 0;
    paintSmileySheet(p, QRectF(0, 0, size_, size_), *sheet_,
                     smileyFrame(t, sheet_->frames, sheet_->fps));
}

bool paintZarnSmiley(QPainter &p, const QRectF &square, const QString &name)
{
    static QHash<QString, QImage> cache; // small stills, kept like the sheets
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, QImage(zarnSmileyAsset(name)));
    if (it->isNull())
        return false;
    const QSizeF fitted = QSizeF(it->size()).scaled(square.size(), Qt::KeepAspectRatio);
    const QRectF target(square.center().x() - fitted.width() / 2,
                        square.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, *it);
    p.restore();
    return true;
}

ZarnSmiley::ZarnSmiley(const QString &name, qreal size, QWidget *parent)
    : QWidget(parent), name_(name), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize ZarnSmiley::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

void ZarnSmiley::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintZarnSmiley(p, QRectF(0, 0, size_, size_), name_);
}

SmileyClockHold::SmileyClockHold(QWidget *view, std::function<QRegion()> moving)
    : QObject(view), view_(view), moving_(std::move(moving))
{
    connect(&SmileyClock::instance(), &SmileyClock::ticked, this, [this] {
        if (!holding_ || !view_ || !view_->isVisible())
            return;
        if (moving_)
            view_->update(moving_());
        else
            view_->update();
    });
    connect(&SmileyAtlas::instance(), &SmileyAtlas::sheetLoaded, this, [this] {
        if (view_)
            view_->update();
    });
}

SmileyClockHold::~SmileyClockHold()
{
    setHolding(false);
}

void SmileyClockHold::setHolding(bool hold)
{
    if (hold == holding_)
        return;
    holding_ = hold;
    if (hold)
        SmileyClock::instance().acquire();
    else
        SmileyClock::instance().release();
}

} // namespace morvex
