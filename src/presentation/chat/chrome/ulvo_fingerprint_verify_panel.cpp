/*
 * Builds the card that shows the user's own fingerprint beside the peer's so that the two can be
 * compared. FingerprintSources::of wraps the service in callbacks, loadFingerprints runs them in a
 * fixed order, and the panel's load() copies the result into two labels. Both labels start as "…"
 * and keep it for any side that yields no value. The panel's task scope ties the load to its
 * lifetime, and colours are applied again on each palette or style change.
 */
#include "presentation/chat/chrome/ulvo_fingerprint_verify_panel.h"

#include "crypto/open_pgp_service.h"
#include "crypto/pgp_native.h"
#include "data/network/session/xmpp_service.h"
#include "domain/text_bounds.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_icon_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace morvex {

namespace {

// Stands both for "still loading" and for "no value", so the labels alone don't tell the two
// apart.
const QString kUnknown = QStringLiteral("…");

// An optional holding an empty string counts as absent, the same as nullopt.
bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

QFont panelFont(qreal size, int weight = 400)
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    return UlvoType::sansStyle(a).font();
}

// Plain text is forced because QLabel otherwise guesses the format: a peer name such as "<b>x</b>"
// would be rendered as markup instead of shown literally.
QLabel *panelLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The tile behind a fingerprint.
class ValueTile : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at paint time, so restyle() has nothing to do for the tiles.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(UlvoContext::ulvo(this).surfaceHigh);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

class ShieldIcon : public QWidget {
public:
    explicit ShieldIcon(QWidget *parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        UlvoIcons::paint(p, QRectF(rect()), QStringLiteral("shield-check"),
                         UlvoContext::ulvo(this).heading, 1.75);
    }
};

// The two multiply to the line height in pixels: 13 * 1.5 = 19.5.
constexpr qreal kValueSize = 13;
constexpr qreal kValueLineHeight = 1.5;

// A fingerprint as the value tile shows it: the text escaped, lines kValueLineHeight apart.
QString valueMarkup(const QString &value)
{
    // pre-wrap: the wider gap between the fingerprint's halves stays.
    return QStringLiteral("<p style=\"margin:0; line-height:%1px; white-space:pre-wrap\">%2</p>")
        .arg(kValueSize * kValueLineHeight)
        .arg(value.toHtmlEscaped());
}

// A coroutine of its own, so that the ensurePeerKey lambda can stay a plain function that returns
// a task. Its captures then needn't outlive the call.
QCoro::Task<bool> noService()
{
    co_return false;
}

} // namespace

// The callbacks hold a QPointer, which turns null when the service is destroyed, so each one that
// needs the service tests it again on every call. Without a service they answer false or nullopt.
FingerprintSources FingerprintSources::of(XmppService *xmpp)
{
    QPointer<XmppService> service(xmpp);
    FingerprintSources s;
    s.hasOwnPrivateKey = [service] {
        return service && service->pgp() && nonEmpty(service->pgp()->privateKey());
    };
    s.ownFingerprint = [service]() -> std::optional<QString> {
        if (!service || !service->pgp())
            return std::nullopt;
        return service->pgp()->fingerprint();
    };
    s.ensurePeerKey = [service](QString jid) -> QCoro::Task<bool> {
        if (!service)
            return noService();
        return service->ensurePeerKey(std::move(jid));
    };
    s.peerPublicKey = [service](const QString &jid) -> std::optional<QString> {
        if (!service || !service->pgp())
            return std::nullopt;
        return service->pgp()->getPeerPublicKey(jid);
    };
    // Needs no service, only the key text. It may throw, which loadFingerprints catches.
    s.fingerprint = [](const QString &key) { return pgp::fingerprint(key); };
    return s;
}

// Parameters are taken by value because they must live in the coroutine frame across the co_await.
// Without an own private key the result is empty on both sides and the peer's key is not
// requested.
QCoro::Task<FingerprintValues> loadFingerprints(FingerprintSources sources, QString peerJid)
{
    FingerprintValues out;
    if (!sources.hasOwnPrivateKey || !sources.hasOwnPrivateKey())
        co_return out;
    if (sources.ownFingerprint) {
        const std::optional<QString> own = sources.ownFingerprint();
        if (nonEmpty(own))
            out.own = own;
    }
    try {
        // The returned bool is ignored; whether a key exists is decided by the lookup below, which
        // has to come after this wait to see a key just obtained.
        if (sources.ensurePeerKey)
            co_await sources.ensurePeerKey(peerJid);
    } catch (const ScopeClosed &) {
        // Must stand before the catch-all, which would otherwise turn the end of the scope into an
        // ordinary empty result.
        throw;
    } catch (...) {
        // The load ends here: with only one side shown the user could not compare anything.
        co_return FingerprintValues {};
    }
    const std::optional<QString> key =
        sources.peerPublicKey ? sources.peerPublicKey(peerJid) : std::nullopt;
    // Unlike a throw from ensurePeerKey, a std::exception here leaves only the peer side unset;
    // out.own is kept.
    if (nonEmpty(key) && sources.fingerprint) {
        try {
            const QString fp = sources.fingerprint(*key);
            if (!fp.isEmpty())
                out.peer = fp;
        } catch (const std::exception &) {
            // Library missing or key unreadable: the block shows "…".
        }
    }
    co_return out;
}

UlvoFingerprintVerifyPanel::UlvoFingerprintVerifyPanel(QString peerJid, QString peerName,
                                                       std::function<void()> onClose,
                                                       FingerprintSources sources, QWidget *parent)
    : QWidget(parent), peerJid_(std::move(peerJid)), peerName_(std::move(peerName)),
      onClose_(std::move(onClose)), sources_(std::move(sources))
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const QString name = inertBidiText(peerName_);
    auto *column = new QVBoxLayout(this);
    // The card lies inside the room of its shadow.
    column->setContentsMargins(QMargins(16, 12, 12, 14) + UlvoPaint::elevation8Room());
    column->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new ShieldIcon(this), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = panelLabel(t.fpTitle(), panelFont(14, 600), this);
    titles->addWidget(title_);
    QLabel *subtitle = panelLabel(t.fpSubtitle(), panelFont(11), this);
    muted_ << subtitle;
    titles->addWidget(subtitle);
    head->addLayout(titles, 1);
    auto *close = new UlvoComposerIconButton(
        QStringLiteral("x"), QString(),
        [this] {
            if (onClose_)
                onClose_();
        },
        28, 16, this);
    close_ = close;
    head->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(head);

    // Adds one label row and its value tile to the column and returns the value label for load()
    // to fill. isOwn affects nothing but the object name.
    auto block = [&](const QString &labelText, const QString &hint, bool isOwn) {
        auto *row = new QHBoxLayout;
        QLabel *l = panelLabel(labelText, panelFont(12), this);
        secondary_ << l;
        row->addWidget(l, 1);
        QLabel *h = panelLabel(hint, panelFont(11), this);
        muted_ << h;
        row->addWidget(h, 0, Qt::AlignRight);
        column->addLayout(row);
        auto *tile = new ValueTile(this);
        auto *inTile = new QVBoxLayout(tile);
        inTile->setContentsMargins(12, 8, 12, 8);
        QLabel *value = panelLabel(valueMarkup(kUnknown),
                                   UlvoType::monoStyle(QColor(), kValueSize).font(), tile);
        // Rich text only for the line height: each line 1.5 times the size.
        value->setTextFormat(Qt::RichText);
        // font() gives a const reference, so the spacing is set on a copy that is then handed
        // back.
        QFont f = value->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        value->setFont(f);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setObjectName(isOwn ? QStringLiteral("ownFingerprint")
                                   : QStringLiteral("peerFingerprint"));
        inTile->addWidget(value);
        column->addWidget(tile);
        return value;
    };
    ownValue_ = block(t.fpOwnLabel(), t.fpShareWith() + name, true);
    peerValue_ = block(t.fpPeerLabel().arg(name), t.fpPeerHint(), false);
    QLabel *advice = panelLabel(t.fpAdvice(), panelFont(11), this);
    advice->setWordWrap(true);
    muted_ << advice;
    column->addWidget(advice);
    // Uses title_, both value labels and the two label lists, so it has to follow the whole
    // layout.
    restyle();
    m_tasks.spawn("[fingerprint] load", load());
}

UlvoFingerprintVerifyPanel::~UlvoFingerprintVerifyPanel()
{
    // Closed here, while the members and labels that load() writes to still exist.
    m_tasks.close();
}

QCoro::Task<> UlvoFingerprintVerifyPanel::load()
{
    // Passes copies of the sources and the jid, so the inner coroutine doesn't read the panel's
    // members.
    const FingerprintValues v = co_await guarded(m_tasks, loadFingerprints(sources_, peerJid_));
    own_ = v.own;
    peer_ = v.peer;
    // Cleared before the labels are set, since ownShown() and peerShown() return "…" as long as it
    // is true.
    loading_ = false;
    ownValue_->setText(valueMarkup(ownShown()));
    peerValue_->setText(valueMarkup(peerShown()));
    emit loaded();
}

QString UlvoFingerprintVerifyPanel::ownShown() const
{
    return loading_ ? kUnknown : own_.value_or(kUnknown);
}

QString UlvoFingerprintVerifyPanel::peerShown() const
{
    return loading_ ? kUnknown : peer_.value_or(kUnknown);
}

void UlvoFingerprintVerifyPanel::restyle()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    // Sets both text roles on the label's own palette. The resulting PaletteChange goes to the
    // label, not to the panel, so changeEvent() doesn't call restyle() in a loop.
    auto colour = [](QLabel *l, const QColor &col) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, col);
        pal.setColor(QPalette::Text, col);
        l->setPalette(pal);
    };
    colour(title_, c.text);
    for (QLabel *l : std::as_const(muted_))
        colour(l, c.textMuted);
    for (QLabel *l : std::as_const(secondary_))
        colour(l, c.textSecondary);
    colour(ownValue_, c.accent);
    colour(peerValue_, c.text);
}

void UlvoFingerprintVerifyPanel::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        restyle();
}

void UlvoFingerprintVerifyPanel::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Takes off the same shadow room that the constructor adds to the layout margins. The two must
    // agree, or the contents shift against the card's edge.
    const QRectF card = QRectF(rect().marginsRemoved(UlvoPaint::elevation8Room()));
    UlvoPaint::paintBox(p, card, {c.panel, c.border, 1, 12, UlvoPaint::elevation8Shadows()});
}

} // namespace morvex
