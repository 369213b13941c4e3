#include "presentation/widgets/media_player.h"

#include "data/services/fetch_policy.h"
#include "data/services/remote_media_cache.h"
#include "presentation/widgets/mpv_player.h"

#include <QCoroFuture>
#include <QFuture>
#include <QUrl>

namespace morvex {

// --- Lazy player -----------------------------------------------------------------------------

namespace {

[[noreturn]] void raisePlayerClosed()
{
    throw MediaPlayerError("player closed");
}

} // namespace

LazyMkPlayer::LazyMkPlayer(MediaPlayerOptions options, RemoteMediaCache *cache,
                           MediaPlayerFactory factory, QObject *parent)
    : QObject(parent), options_(options), cache_(cache), factory_(std::move(factory))
{ }

LazyMkPlayer::~LazyMkPlayer()
{
    tasks_.close();
    dispose();
}

std::unique_ptr<MediaPlayer> LazyMkPlayer::makePlayer() const
{
    if (factory_)
        return factory_(options_);
    return std::make_unique<MpvPlayer>(options_);
}

QCoro::Task<MediaPlayer *> LazyMkPlayer::open(PlayableSource source)
{
    // Whoever waits learns of a player destroyed meanwhile as a failed open.
    co_return co_await guarded(tasks_, openNow(std::move(source))).orThrow(raisePlayerClosed);
}

QCoro::Task<MediaPlayer *> LazyMkPlayer::openNow(PlayableSource source)
{
    if (player_ && !pending_) {
        player_->play();
        co_return player_.data();
    }
    if (pending_) {
        QFuture<QString> waiting = pending_->future();
        const QString error = co_await guarded(tasks_, waiting);
        if (!error.isEmpty() || !player_)
            throw MediaPlayerError(error.isEmpty() ? "player closed" : error.toStdString());
        player_->play();
        co_return player_.data();
    }
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    pending_ = promise;
    const quint64 generation = ++generation_;
    QString error;
    bool refused = false;
    try {
        co_await guarded(tasks_, doOpen(source));
    } catch (const std::exception &e) {
        refused = dynamic_cast<const MediaRefusedError *>(&e) != nullptr;
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("open failed");
    }
    promise->addResult(error);
    promise->finish();
    const bool current = generation == generation_;
    if (current)
        pending_.reset();
    if (!error.isEmpty()) {
        // A player that could not open is not kept: the next open starts afresh.
        if (current && player_)
            player_->deleteLater();
        if (current)
            player_ = nullptr;
        if (refused)
            throw MediaRefusedError(error.toStdString());
        throw MediaPlayerError(error.toStdString());
    }
    if (!player_ || !current)
        raisePlayerClosed();
    co_return player_.data();
}

QCoro::Task<void> LazyMkPlayer::doOpen(PlayableSource source)
{
    std::unique_ptr<MediaPlayer> made = makePlayer();
    made->setParent(this);
    MediaPlayer *player = made.release();
    // Kept at once, before anything is opened, so that dispose() during the open frees it.
    player_ = player;
    QPointer<MediaPlayer> p(player);
    if (!player->isValid())
        throw MediaPlayerError("no media player");
    // A peer's URL reaches the player only where any fetch of peers' media may go, and only at
    // the address that was checked: the player never resolves the name again.
    if (source.kind() == PlayableSource::Kind::Remote) {
        const QUrl url(source.uri());
        if (cache_) {
            const FetchTarget target = co_await guarded(
                tasks_, resolveFetchTarget(url, cache_->policy(), cache_->scheduler()));
            if (target.verdict != FetchTarget::Verdict::Allowed || target.addresses.isEmpty())
                throw MediaPlayerError("media URL refused by fetch policy");
            source = source.pinnedTo(target.addresses.first());
        } else if (const QHostAddress literal(url.host()); !literal.isNull()) {
            source = source.pinnedTo(literal);
        } else {
            throw MediaPlayerError("media URL not checked");
        }
        // dispose() may have freed the player during the check.
        if (!p)
            throw MediaPlayerError("player closed");
    }
    try {
        co_await guarded(tasks_, p->open(source));
        co_return;
    } catch (const MediaRefusedError &) {
        // A download would be refused the same way.
        throw;
    } catch (const MediaPlayerError &) {
        if (source.kind() != PlayableSource::Kind::Remote || !cache_ || !p)
            throw;
    }
    // A remote file the player cannot stream (no ranges, its index at the end): a local copy,
    // fetched under the cap for automatic downloads.
    const QString local = co_await guarded(
        tasks_, cache_->ensureLocal(source.uri(), cache_->automaticMaxBytes(), tasks_.guard()));
    if (!p)
        throw MediaPlayerError("player closed");
    const auto cached = PlayableSource::fromMediaCache(local);
    if (!cached)
        throw MediaPlayerError("no local copy");
    // Kept from eviction while this player may read it.
    cacheHold_ = cache_->hold(local);
    co_await guarded(tasks_, p->open(*cached));
}

void LazyMkPlayer::dispose()
{
    ++generation_;
    pending_.reset();
    cacheHold_.reset();
    if (player_)
        delete player_.data();
    player_ = nullptr;
}

} // namespace morvex
