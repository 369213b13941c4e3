// Link cards, the forward dialog and its notice, the key-verification panel and the members
// sheet.

#include "screen_registry.h"

#include "chat_fixture.h"
#include "data/services/image_cache.h"
#include "presentation/chat/chrome/ulvo_fingerprint_verify_panel.h"
#include "presentation/chat/chrome/ulvo_forward_dialog.h"
#include "presentation/chat/chrome/ulvo_group_members.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/ulvo_link_preview.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPromise>
#include <QVBoxLayout>

namespace morvex::screens {

namespace {

using test::ChatFixture;
using test::ChatSeed;

const QList<QSize> &extrasSizes()
{
    static const QList<QSize> sizes = {QSize(390, 844), QSize(1280, 800)};
    return sizes;
}

// A plain chat-coloured surface under what is shown.
class Surface : public QWidget {
public:
    Surface() = default;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), UlvoContext::ulvo(this).surface);
    }
};

LinkPreviewData card(bool picture, bool description)
{
    LinkPreviewData d;
    d.url = QStringLiteral("https://example.org/lake-trip");
    d.site = QStringLiteral("example.org");
    d.title = QStringLiteral("Lake trip on Saturday: the route, the boats and where to meet");
    if (description)
        d.description = QStringLiteral(
            "We leave at eight from the north pier. Bring water, a jacket and something to eat on "
            "the way back; the kiosk at the far shore closes early.");
    if (picture)
        d.imageUrl = QStringLiteral("https://example.org/lake.jpg");
    return d;
}

// A picture drawn here: sky, hills and water.
QImage drawnPicture()
{
    QImage img(640, 336, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(0x7FB8E6));
    sky.setColorAt(1, QColor(0xE8F1F7));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4E7D5B));
    p.drawEllipse(QRectF(-120, 150, 520, 200));
    p.setBrush(QColor(0x3B6649));
    p.drawEllipse(QRectF(260, 130, 520, 240));
    p.fillRect(QRect(0, 240, 640, 96), QColor(0x3C7FA8));
    p.setBrush(QColor(0xFFF3C4));
    p.drawEllipse(QRectF(470, 40, 60, 60));
    return img;
}

Screen cardsScreen(const ScreenEnv &env)
{
    // The card's picture as the page's image, already in this render's own disk cache.
    MorvexImageCache::setFolderForTesting(env.dataDir + QStringLiteral("/morvex_images"));
    UlvoImageLoader::instance().resetForTesting();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    drawnPicture().save(&buffer, "JPG", 90);
    MorvexImageCache::store(*card(true, false).imageUrl, jpeg, QStringLiteral("jpg"));
    auto *surface = new Surface;
    auto *grid = new QVBoxLayout(surface);
    grid->setContentsMargins(16, 10, 16, 10);
    grid->setSpacing(4);
    const struct {
        bool picture, description, outgoing;
    } rows[] = {
        {true, true, false}, {true, false, true}, {false, true, true}, {false, false, false}};
    for (const auto &r : rows) {
        auto *c = new UlvoLinkPreview(card(r.picture, r.description), r.outgoing, surface);
        grid->addWidget(c, 0, r.outgoing ? Qt::AlignRight : Qt::AlignLeft);
    }
    grid->addStretch(1);
    Screen screen;
    screen.widget = surface;
    screen.ready = [surface] {
        for (auto *c : surface->findChildren<UlvoLinkPreview *>())
            if (c->picture() && c->picture()->state() != UlvoCachedImage::State::Ready)
                return false;
        return true;
    };
    return screen;
}

struct Keep {
    std::shared_ptr<ChatFixture> fx;
};

Screen forwardScreen(bool withTargets)
{
    ChatFixture::Options opt;
    opt.seed = withTargets;
    auto fx = std::make_shared<ChatFixture>(opt);
    fx->waitForSessions();
    auto *surface = new Surface;
    Screen screen;
    screen.widget = surface;
    screen.keep = std::make_shared<Keep>(Keep {fx});
    screen.afterShow = [fx, withTargets](QWidget *w) {
        if (withTargets) {
            fx->open(ChatSeed::alice());
            MessagePtr m = fx->state().activeMessages.first();
            auto text = std::make_shared<ChatMessage>(*m);
            text->body = QStringLiteral(
                "The slides for Thursday are in the shared folder; the last three pages still need "
                "the new figures from the lab.");
            text->attachmentUrl.reset();
            text->attachmentMime.reset();
            UlvoModalOverlay *o = showUlvoForwardDialog(w, &fx->bloc(), text);
            if (auto *d = qobject_cast<UlvoForwardTargetDialog *>(o->content()))
                d->commentField()->setPlainText(QStringLiteral("for the meeting"));
        } else {
            auto m = std::make_shared<ChatMessage>();
            m->body = QStringLiteral("hi");
            showUlvoForwardDialog(w, &fx->bloc(), m);
        }
    };
    return screen;
}

QCoro::Task<bool> pendingForever(std::shared_ptr<QPromise<bool>> gate)
{
    co_return co_await gate->future();
}

Screen fingerprintScreen(bool filled)
{
    auto *surface = new Surface;
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(16, 12, 16, 12);
    FingerprintSources s;
    s.hasOwnPrivateKey = [] { return true; };
    s.ownFingerprint = [] {
        return std::optional<QString>(
            QStringLiteral("3F2A 91C4 7D0E 55B1 E8A2  6C13 0B7F D944 21E6 8A5C"));
    };
    auto gate = std::make_shared<QPromise<bool>>();
    gate->start();
    if (filled)
        s.ensurePeerKey = [](QString) -> QCoro::Task<bool> { co_return true; };
    else
        s.ensurePeerKey = [gate](QString) { return pendingForever(gate); };
    s.peerPublicKey = [](const QString &) { return std::optional<QString>(QStringLiteral("k")); };
    s.fingerprint = [](const QString &) {
        return QStringLiteral("A71C 0E93 52D8 4B6F 19E0  C2A4 7735 F0D1 8B2E 64C9");
    };
    auto *panel = new UlvoFingerprintVerifyPanel(
        ChatSeed::alice(), QStringLiteral("Alice"), [] {}, s, surface);
    column->addWidget(panel);
    column->addStretch(1);
    Screen screen;
    screen.widget = surface;
    screen.keep = gate;
    if (filled)
        screen.ready = [panel] { return !panel->loading(); };
    return screen;
}

Screen membersScreen()
{
    auto fx = std::make_shared<ChatFixture>();
    fx->waitForSessions();
    fx->open(ChatSeed::group());
    auto *surface = new Surface;
    Screen screen;
    screen.widget = surface;
    screen.keep = std::make_shared<Keep>(Keep {fx});
    screen.afterShow = [fx](QWidget *w) {
        showUlvoGroupMembersSheet(w, fx->state().activeMessages, fx->state().ownJid,
                                  QStringLiteral("Team"));
    };
    return screen;
}

} // namespace

MORVEX_SCREEN("link-cards", extrasSizes(), cardsScreen);
MORVEX_SCREEN("forward-dialog", extrasSizes(),
              [](const ScreenEnv &) { return forwardScreen(true); });
MORVEX_SCREEN("forward-empty", extrasSizes(),
              [](const ScreenEnv &) { return forwardScreen(false); });
MORVEX_SCREEN("fingerprint-loading", extrasSizes(),
              [](const ScreenEnv &) { return fingerprintScreen(false); });
MORVEX_SCREEN("fingerprint-filled", extrasSizes(),
              [](const ScreenEnv &) { return fingerprintScreen(true); });
MORVEX_SCREEN("group-members", extrasSizes(), [](const ScreenEnv &) { return membersScreen(); });

} // namespace morvex::screens
