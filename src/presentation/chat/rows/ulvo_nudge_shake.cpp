#include "presentation/chat/rows/ulvo_nudge_shake.h"

#include "async/task_scope.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/media_player.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

static void initSoundResources()
{
    Q_INIT_RESOURCE(chat_sounds);
}

namespace morvex {

bool NudgeShakeModel::onEpoch(qint64 epoch)
{
    if (epoch <= 0 || lastShaken_ >= epoch || pendingEpoch_ == epoch)
        return false;
    const bool arm = !pendingEpoch_.has_value();
    pendingEpoch_ = epoch;
    return arm;
}

bool NudgeShakeModel::frameEnded(qint64 currentInput)
{
    if (!pendingEpoch_)
        return false;
    const qint64 e = *pendingEpoch_;
    pendingEpoch_.reset();
    if (currentInput != e || lastShaken_ >= e)
        return false;
    lastShaken_ = e;
    return true;
}

namespace {
// The program's player. libmpv reads no Qt resources, so a packaged sound is copied once into
// this client's own temporary folder, where the media-source rule lets own files play.
class MediaNudgeSoundPlayer final : public NudgeSoundPlayer {
public:
    ~MediaNudgeSoundPlayer() override { tasks_.close(); }

    void play(const QString &source) override
    {
        const std::optional<PlayableSource> playable = UlvoNudgeSound::playableCopy(source);
        if (playable)
            tasks_.spawn("[Nudge] sound", start(*playable));
    }

private:
    QCoro::Task<void> start(PlayableSource source)
    {
        const bool again = player_.player() && player_.player()->isLoaded();
        MediaPlayer *player = co_await guarded(tasks_, player_.open(std::move(source)));
        if (again) {
            // From the start, also when the previous ting still rings.
            player->seek(0);
            player->play();
        }
    }

    LazyMkPlayer player_;
    TaskScope tasks_;
};

struct SoundState {
    std::function<std::unique_ptr<NudgeSoundPlayer>()> factory;
    std::unique_ptr<NudgeSoundPlayer> shared;
    bool enabled = true;
};

SoundState &sound()
{
    static SoundState s;
    return s;
}
} // namespace

QString UlvoNudgeSound::assetSource()
{
    // The sounds live in the presentation library, which is linked statically.
    static const bool once = (initSoundResources(), true);
    Q_UNUSED(once);
    return QStringLiteral("qrc:/morvex/sounds/Glass.aiff");
}

void UlvoNudgeSound::play()
{
    SoundState &s = sound();
    if (!s.enabled)
        return;
    if (!s.shared)
        s.shared = s.factory ? s.factory() : std::make_unique<MediaNudgeSoundPlayer>();
    if (s.shared)
        s.shared->play(assetSource());
}

std::optional<PlayableSource> UlvoNudgeSound::playableCopy(const QString &source)
{
    const QString resource =
        source.startsWith(QLatin1String("qrc:")) ? QLatin1Char(':') + QUrl(source).path() : source;
    if (!resource.startsWith(QLatin1Char(':')))
        return std::nullopt;
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                               .filePath(QStringLiteral("morvex-sounds"));
    const QString path = QDir(folder).filePath(QFileInfo(resource).fileName());
    QFile packaged(resource);
    if (!QFileInfo::exists(path) || QFileInfo(path).size() != packaged.size()) {
        if (!QDir().mkpath(folder) || !packaged.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = packaged.readAll();
        QFile out(path + QStringLiteral(".part"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes) != bytes.size() || !out.flush())
            return std::nullopt;
        out.close();
        QFile::remove(path);
        if (!QFile::rename(out.fileName(), path))
            return std::nullopt;
    }
    return PlayableSource::classify(path, true, {folder});
}

void UlvoNudgeSound::setPlayerFactory(std::function<std::unique_ptr<NudgeSoundPlayer>()> factory)
{
    sound().factory = std::move(factory);
}

void UlvoNudgeSound::setEnabled(bool enabled)
{
    sound().enabled = enabled;
}

bool UlvoNudgeSound::enabled()
{
    return sound().enabled;
}

void UlvoNudgeSound::resetForTest()
{
    sound().shared.reset();
    sound().factory = {};
    sound().enabled = true;
}

UlvoNudgeShake::UlvoNudgeShake(qint64 nudgeEpoch, QWidget *parent)
    : QWidget(parent), epoch_(nudgeEpoch), model_(nudgeEpoch)
{
    anim_.setDuration(durationMs);
    anim_.setStartValue(0.0);
    anim_.setEndValue(1.0);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        offset_ = offsetAt(v.toReal());
        placeContent();
    });
    connect(&anim_, &QVariantAnimation::finished, this, [this] {
        offset_ = 0;
        placeContent();
    });
}

qreal UlvoNudgeShake::offsetAt(qreal t)
{
    // Five straight segments of equal weight, run through ease-in-out over the whole shake.
    static const qreal stops[] = {0, -4, 4, -3, 3, 0};
    const qreal e = Motion::easeInOut().valueForProgress(std::clamp(t, 0.0, 1.0)) * 5;
    const int i = std::min(4, int(std::floor(e)));
    const qreal f = e - i;
    return stops[i] + (stops[i + 1] - stops[i]) * f;
}

void UlvoNudgeShake::setContent(QWidget *content)
{
    if (content_ == content)
        return;
    // The old content goes with it unless it has moved elsewhere meanwhile (the viewport hands
    // its stack to the drop zone and the zone to the shake).
    if (content_ && content_->parentWidget() == this)
        content_->deleteLater();
    content_ = content;
    if (content) {
        content->setParent(this);
        content->show();
        placeContent();
    }
}

void UlvoNudgeShake::setNudgeEpoch(qint64 epoch)
{
    const qint64 old = epoch_;
    epoch_ = epoch;
    if (epoch <= old)
        return;
    if (model_.onEpoch(epoch)) {
        QPointer<UlvoNudgeShake> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->frameEnded();
            },
            Qt::QueuedConnection);
    }
}

void UlvoNudgeShake::frameEnded()
{
    if (!model_.frameEnded(epoch_))
        return;
    ++shakes_;
    UlvoNudgeSound::play();
    anim_.stop();
    if (Motion::reduced()) {
        offset_ = 0;
        placeContent();
        return;
    }
    anim_.setDuration(durationMs);
    anim_.start();
}

bool UlvoNudgeShake::shaking() const
{
    return anim_.state() == QAbstractAnimation::Running;
}

void UlvoNudgeShake::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

void UlvoNudgeShake::placeContent()
{
    if (content_)
        content_->setGeometry(int(std::lround(offset_)), 0, width(), height());
}

} // namespace morvex
