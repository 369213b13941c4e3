#include "presentation/roster/ulvo_roster_footer.h"

#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/status_pictures.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

// ---- Pure parts ----

QString rosterOwnName(const std::optional<QString> &ownJid, const AppLocalizations &t)
{
    if (ownJid && !ownJid->isEmpty())
        return localpart(*ownJid);
    return t.rosterFallbackName();
}

RosterFooterModel rosterFooterModel(const StoredPresence &p, const std::optional<QString> &ownJid,
                                    const AppLocalizations &t)
{
    RosterFooterModel m;
    const std::optional<StandardStatus> status = standardStatusById(p.standardId);
    if (status)
        m.statusId = status->id;
    m.statusPicture =
        status ? standardIconById(status->id) : standardStatusIcon(QStringLiteral("online"));
    m.ownName = rosterOwnName(ownJid, t);
    m.statusLabel = status ? stdStatusLabel(t, status->id) : t.rosterSetStatus();
    m.statusTooltip = t.rosterStatusTooltip() + m.statusLabel;
    m.hasXStatus = p.xstatusId || p.birthday || (p.xStatus && !p.xStatus->isEmpty());
    if (m.hasXStatus) {
        m.birthday = p.birthday;
        if (p.xstatusId) {
            // An id outside the catalogue shows the unset picture, like a picture that fails.
            if (const auto asset = xStatusAssetById(p.xstatusId))
                m.xstatusPicture = asset->assetPath();
        }
        // A caption alone would leave the card empty: it keeps the unset picture.
        m.showUnsetPicture = !m.xstatusPicture && !m.birthday;
        const std::optional<QString> label =
            p.xstatusId ? std::optional<QString>(xStatusLabel(t, *p.xstatusId)) : std::nullopt;
        m.xstatusTooltip = xStatusHoverText(label, p.birthday, t.rosterBirthday(), p.xStatus,
                                            p.xstatusDesc, t.rosterXStatus());
    } else {
        m.showUnsetPicture = true;
        m.xstatusTooltip = t.rosterXStatusNotSet();
    }
    return m;
}

StoredPresence presenceOnStandardPick(const StoredPresence &p, const StandardStatus &status)
{
    return StoredPresence(status.id, p.xStatus, p.birthday, p.xstatusId, p.xstatusDesc);
}

StoredPresence presenceOnXStatusCommit(const StoredPresence &p,
                                       const std::optional<XStatusAsset> &asset,
                                       const QString &caption, bool birthday,
                                       const QString &description)
{
    auto orNone = [](const QString &s) {
        return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
    };
    return StoredPresence(p.standardId, orNone(caption), birthday,
                          asset ? std::optional<QString>(asset->id) : std::nullopt,
                          orNone(description));
}

StoredPresence presenceOnXStatusClear(const StoredPresence &p)
{
    return StoredPresence(p.standardId, std::nullopt, false, std::nullopt, std::nullopt);
}

XStatusPickerSeed xStatusPickerSeed(const StoredPresence &p)
{
    XStatusPickerSeed seed;
    seed.asset = xStatusAssetById(p.xstatusId);
    seed.birthday = p.birthday;
    seed.caption = p.xStatus.value_or(QString());
    if (!seed.caption.isEmpty() &&
        xStatusCaptionIsStock(seed.caption,
                              seed.asset ? std::optional<QString>(seed.asset->id) : std::nullopt))
        seed.caption.clear();
    seed.description = p.xstatusDesc.value_or(QString());
    return seed;
}

bool rosterAdStripVisible(const std::optional<bool> &showAd, const ScreenMetrics &screen)
{
    if (showAd)
        return *showAd;
    return screen.width >= 768 && !isHandsetLayout(screen);
}

// ---- Parts ----

namespace {

enum class CardShape { none, orb, pill };


void paintElided(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style)
{
    const QString shown =
        QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, std::max(0.0, rect.width()));
    UlvoText::paint(p, rect, shown, style, Qt::AlignLeft | Qt::AlignVCenter);
}

qreal cardRadius(CardShape shape, qreal h, const ScreenMetrics &m)
{
    return shape == CardShape::orb ? h / 2 : UlvoLayout::phoneFloatingRadiusOf(m);
}

// One floating card; the footer paints its shadow and fill, the card its content and ink.
class UserRowCard : public QAbstractButton {
public:
    UserRowCard(CardShape shape, QMarginsF padding, QMarginsF inner, bool centered, QWidget *parent)
        : QAbstractButton(parent), shape_(shape), padding_(padding), inner_(inner),
          centered_(centered)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

    CardShape shape() const { return shape_; }
    qreal radius() const { return cardRadius(shape_, height(), ScreenMetrics::of(this)); }
    // Where the child is drawn.
    QRectF contentRect() const
    {
        return QRectF(rect()).marginsRemoved(padding_).marginsRemoved(inner_);
    }
    bool centered() const { return centered_; }
    std::function<void(QPainter &, const QRectF &)> paintContent;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(e);
    }

    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius(), radius());
        p.setClipPath(shape);
        if (underMouse() || isDown())
            p.fillPath(shape, isDown() ? withAlpha(c.accent, 0.16) : c.hoverTint);
        if (hasFocus()) {
            p.setPen(QPen(withAlpha(c.accent, 0.8), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius() - 1, radius() - 1);
        }
        if (paintContent)
            paintContent(p, contentRect());
    }

private:
    CardShape shape_;
    QMarginsF padding_;
    QMarginsF inner_;
    bool centered_;
};

// "Couldn't reach the server — retry", underlined.
class RetryLink : public QAbstractButton {
public:
    explicit RetryLink(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        followTheme(this);
    }
    static TextStyle style(const UlvoColors &c)
    {
        return UlvoType::sansStyle({.color = c.danger, .size = 11});
    }
    QSize sizeHint() const override
    {
        const TextStyle st = style(UlvoColors::light());
        return QSize(int(std::ceil(UlvoText::lineWidth(text(), st))) + 2,
                     int(std::ceil(st.lineHeightPx())));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        return int(std::ceil(UlvoText::paragraphHeight(text(), style(UlvoColors::light()), w)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        TextStyle st = style(c);
        QFont f = st.font();
        f.setUnderline(true);
        p.setFont(f);
        p.setPen(c.danger);
        p.drawText(QRectF(rect()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            p.setPen(QPen(withAlpha(c.danger, 0.5), 1, Qt::DotLine));
            p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
};

// The warning that received messages cannot be stored: an icon and wrapped text in a tinted box.
class StoreBanner : public QWidget {
public:
    explicit StoreBanner(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        followTheme(this);
    }
    void setText(const QString &text)
    {
        if (text == text_)
            return;
        text_ = text;
        setAccessibleName(text);
        setToolTip(text);
        updateGeometry();
        update();
    }
    QString text() const { return text_; }
    static TextStyle style(const UlvoColors &c)
    {
        return UlvoType::sansStyle({.color = c.text, .height = 1.3, .size = 11});
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const qreal textW = std::max(40, w - kPadX * 2 - kIcon - kGap);
        const qreal h = UlvoText::paragraphHeight(text_, style(UlvoColors::light()), textW);
        return int(std::ceil(std::max<qreal>(h, kIcon) + kPadY * 2)) + kAbove + kBelow;
    }
    QSize sizeHint() const override { return QSize(240, heightForWidth(240)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5 + kAbove, -0.5, -0.5 - kBelow);
        p.setPen(QPen(withAlpha(c.danger, 0.45), 1));
        p.setBrush(compositeOver(withAlpha(c.danger, 0.08), c.panel));
        p.drawRoundedRect(box, 8, 8);
        const QRectF icon(kPadX, kAbove + kPadY, kIcon, kIcon);
        UlvoIcons::paint(p, icon, QStringLiteral("alert-circle"), c.danger, 1.75);
        const qreal left = icon.right() + kGap;
        const TextStyle st = style(c);
        p.setFont(st.font());
        p.setPen(c.text);
        p.drawText(QRectF(left, kAbove + kPadY, width() - left - kPadX,
                          height() - kAbove - kBelow - kPadY * 2),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
    }

private:
    static constexpr int kPadX = 10;
    static constexpr int kPadY = 8;
    static constexpr int kIcon = 16;
    static constexpr int kGap = 8;
    static constexpr int kAbove = 6; // space to the list
    static constexpr int kBelow = 10; // space to what follows
    QString text_;
};

// The demo promotion strip.
class AdStrip : public QWidget {
public:
    explicit AdStrip(QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        tag_ = new QWidget(this);
        tag_->setFixedSize(tagSize());
        row->addWidget(tag_, 0, Qt::AlignVCenter);
        text_ = new QLabel(this);
        text_->setWordWrap(true);
        text_->setTextFormat(Qt::RichText);
        text_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(text_, 1);
        restyle();
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
            restyle();
            update();
        });
    }

    static TextStyle tagStyle(const UlvoColors &c)
    {
        return UlvoType::sansStyle(
            {.color = c.textMuted, .letterSpacing = 0.54, .size = 9, .weight = 700});
    }
    static QSize tagSize()
    {
        const TextStyle st = tagStyle(UlvoColors::light());
        const QString tag = QStringLiteral("Ad");
        return QSize(int(std::ceil(UlvoText::lineWidth(tag, st) + 12)),
                     int(std::ceil(st.lineHeightPx() + 4)));
    }
    QSize sizeHint() const override
    {
        return QSize(200, std::max(52, layout()->sizeHint().height()));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        return std::max(52, layout()->totalHeightForWidth(w));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0, c.promoTop);
        g.setColorAt(1, c.promoBottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(box, 8, 8);
        // 4 drawn, 2 left out, in units of the 1 px pen.
        QPen dash(c.borderStrong, 1);
        dash.setDashPattern({4, 2});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The tag.
        const QRectF tag(tag_->geometry());
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceHigh);
        p.drawRoundedRect(tag, 4, 4);
        const AppLocalizations &t = AppLocalizations::of(this);
        UlvoText::paint(p, tag, t.rosterAdTag(), tagStyle(c), Qt::AlignCenter);
    }

private:
    void restyle()
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        const AppLocalizations &t = AppLocalizations::of(this);
        QFont f = UlvoType::sansStyle({.size = 11}).font();
        text_->setFont(f);
        text_->setText(
            QStringLiteral("<span style=\"line-height:130%;\"><span style=\"font-weight:600; "
                           "color:%1;\">%2</span><span style=\"color:%3;\">%4</span></span>")
                .arg(c.teal.name(), t.rosterAdProduct().toHtmlEscaped(), c.textSecondary.name(),
                     t.rosterAdText().toHtmlEscaped()));
    }

    QWidget *tag_;
    QLabel *text_;
};

} // namespace

// ---- UlvoRosterFooter ----

UlvoRosterFooter::UlvoRosterFooter(ChatBloc *bloc, RosterFooterInputs inputs, QWidget *parent)
    : QWidget(parent), bloc_(bloc), inputs_(std::move(inputs))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);

    storeBanner_ = new StoreBanner(this);
    storeBanner_->setVisible(false);
    column_->addWidget(storeBanner_);

    connectRow_ = new QWidget(this);
    auto *connect = new QHBoxLayout(connectRow_);
    connect->setSpacing(0);
    auto *spinner = new UlvoSpinner(18, 3, QColor(), connectRow_);
    spinner->setTrackColor([](const UlvoColors &c) { return c.track; });
    spinner_ = spinner;
    retry_ = new RetryLink(connectRow_);
    QObject::connect(retry_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.onRetry)
            inputs_.onRetry();
    });
    connect->addWidget(spinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    connect->addWidget(retry_, 1);
    column_->addWidget(connectRow_);

    ad_ = new AdStrip(this);
    column_->addWidget(ad_);

    cards_ = new QHBoxLayout;
    cards_->setSpacing(6);
    auto *status = new UserRowCard(CardShape::pill, QMarginsF(10, 8, 10, 8), {}, false, this);
    statusCard_ = status;
    auto *xs = new UserRowCard(CardShape::orb, QMarginsF(8, 8, 8, 8), {}, true, this);
    xStatusCard_ = xs;
    auto *out =
        new UserRowCard(CardShape::orb, QMarginsF(8, 8, 8, 8), QMarginsF(6, 0, 6, 0), true, this);
    signOutCard_ = out;
    cards_->addWidget(statusCard_, 1);
    cards_->addWidget(xStatusCard_);
    cards_->addWidget(signOutCard_);
    column_->addLayout(cards_);

    status->paintContent = [this](QPainter &p, const QRectF &r) {
        const UlvoColors &c = UlvoContext::ulvo(this);
        const QRectF pic(r.left(), r.center().y() - 12, 24, 24);
        const QPixmap pm = statusPicture(model_.statusPicture, 24, devicePixelRatioF());
        if (!pm.isNull()) {
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(pic, 5, 5);
            p.setClipPath(clip, Qt::IntersectClip);
            p.drawPixmap(pic, pm, QRectF(pm.rect()));
            p.restore();
        } else {
            UlvoPaint::paintBox(p, pic, {c.surfaceHigh, QColor(), 0, 5, {}});
            UlvoIcons::paint(p, pic, QStringLiteral("circle"), c.textMuted, 1.5);
        }
        const TextStyle name =
            UlvoType::sansStyle({.color = c.text, .height = 1.15, .size = 13, .weight = 600});
        const TextStyle label =
            UlvoType::sansStyle({.color = c.textMuted, .height = 1.15, .size = 11});
        const qreal left = pic.right() + 5;
        const qreal h = name.lineHeightPx() + label.lineHeightPx();
        const qreal top = r.center().y() - h / 2;
        paintElided(p, QRectF(left, top, r.right() - left, name.lineHeightPx()), model_.ownName,
                    name);
        paintElided(p,
                    QRectF(left, top + name.lineHeightPx(), r.right() - left, label.lineHeightPx()),
                    model_.statusLabel, label);
    };
    xs->paintContent = [this](QPainter &p, const QRectF &r) {
        const UlvoColors &c = UlvoContext::ulvo(this);
        const qreal dpr = devicePixelRatioF();
        auto unset = [&](const QRectF &box) {
            const QPixmap pm = statusPicture(kXStatusUnsetPicture, 24, dpr, Qt::FastTransformation);
            if (!pm.isNull())
                p.drawPixmap(box, pm, QRectF(pm.rect()));
        };
        if (model_.showUnsetPicture) {
            unset(QRectF(r.center().x() - 12, r.center().y() - 12, 24, 24));
            return;
        }
        const qreal w = (model_.xstatusPicture ? 24 : 0) + (model_.birthday ? 16 : 0) +
            (model_.xstatusPicture && model_.birthday ? 2 : 0);
        qreal x = r.center().x() - w / 2;
        if (model_.xstatusPicture) {
            const QRectF box(x, r.center().y() - 12, 24, 24);
            const QPixmap pm = statusPicture(*model_.xstatusPicture, 24, dpr);
            if (!pm.isNull())
                p.drawPixmap(box, pm, QRectF(pm.rect()));
            else
                unset(box);
            x += 26;
        }
        if (model_.birthday) {
            const QRectF box(x, r.center().y() - 8, 16, 16);
            const QPixmap pm =
                statusPicture(QStringLiteral("assets/statuses/xstatuses/brth_bl.png"), 16, dpr);
            if (!pm.isNull())
                p.drawPixmap(box, pm, QRectF(pm.rect()));
            else
                UlvoIcons::paint(p, box, QStringLiteral("party-popper"), c.textMuted, 1.5);
        }
    };
    out->paintContent = [this](QPainter &p, const QRectF &r) {
        UlvoIcons::paint(p, QRectF(r.center().x() - 12, r.center().y() - 12, 24, 24),
                         QStringLiteral("log-out"), UlvoContext::ulvo(this).textSecondary, 1.5);
    };

    QObject::connect(statusCard_, &QAbstractButton::clicked, this,
                     [this] { showStandardStatusPicker(); });
    QObject::connect(xStatusCard_, &QAbstractButton::clicked, this,
                     [this] { showXStatusPicker(); });
    QObject::connect(signOutCard_, &QAbstractButton::clicked, this,
                     [this] { tasks_.spawn("[roster] sign out", confirmSignOut()); });
    if (bloc_) {
        QObject::connect(bloc_, &ChatBloc::stateChanged, this,
                         [this](const ChatState &state, const ChatState &) { onState(state); });
        onState(bloc_->state());
    } else {
        model_ =
            rosterFooterModel(StoredPresence::empty(), std::nullopt, AppLocalizations::of(this));
    }
    followTheme(this);
    setInputs(inputs_);
}

UlvoRosterFooter::~UlvoRosterFooter() = default;

void UlvoRosterFooter::changeEvent(QEvent *e)
{
    // The status words, the tooltips and the connection texts are the language's.
    if (e->type() == QEvent::LanguageChange) {
        if (bloc_)
            onState(bloc_->state());
        else
            model_ = rosterFooterModel(StoredPresence::empty(), std::nullopt,
                                       AppLocalizations::of(this));
        laidOut_ = false;
        setInputs(inputs_);
        update();
    }
    QWidget::changeEvent(e);
}

void UlvoRosterFooter::onState(const ChatState &state)
{
    const StoredPresence p = state.ownPresence ? *state.ownPresence : StoredPresence::empty();
    RosterFooterModel next = rosterFooterModel(p, state.ownJid, AppLocalizations::of(this));
    if (next == model_)
        return;
    model_ = std::move(next);
    statusCard_->setToolTip(model_.statusTooltip);
    statusCard_->setAccessibleName(model_.ownName + QStringLiteral(", ") + model_.statusLabel);
    xStatusCard_->setToolTip(model_.xstatusTooltip);
    xStatusCard_->setAccessibleName(model_.xstatusTooltip);
    statusCard_->update();
    xStatusCard_->update();
}

void UlvoRosterFooter::setInputs(const RosterFooterInputs &inputs)
{
    // Callbacks are new on every rebuild; only the flags change what is shown.
    const bool same = laidOut_ && inputs.connecting == inputs_.connecting &&
        inputs.connectError == inputs_.connectError && inputs.showAd == inputs_.showAd &&
        inputs.storeBlocked == inputs_.storeBlocked;
    inputs_ = inputs;
    if (same)
        return;
    laidOut_ = true;
    const AppLocalizations &t = AppLocalizations::of(this);
    signOutCard_->setToolTip(t.rosterSignOut());
    signOutCard_->setAccessibleName(t.rosterSignOut());
    const bool error = inputs_.connectError.has_value();
    connectRow_->setVisible(inputs_.connecting || error);
    spinner_->setVisible(!error && inputs_.connecting);
    retry_->setVisible(error);
    if (error)
        retry_->setText(*inputs_.connectError + t.rosterRetrySuffix());
    static_cast<StoreBanner *>(storeBanner_)->setText(t.rosterStoreBlocked());
    storeBanner_->setVisible(inputs_.storeBlocked);
    syncLayout();
}

void UlvoRosterFooter::syncLayout()
{
    const ScreenMetrics m = ScreenMetrics::of(this);
    const bool handset = isHandsetLayout(m);
    if (handset) {
        const QMarginsF f = UlvoLayout::phoneRosterFloatInsets(m);
        column_->setContentsMargins(int(f.left()), 0, int(f.right()), int(f.bottom()));
    } else {
        const QMarginsF s = UlvoLayout::sidebarHorizontal(m);
        column_->setContentsMargins(int(s.left()), 0, int(s.right()), 20);
    }
    connectRow_->layout()->setContentsMargins(handset ? 14 : 10, 0, 10, 12);
    if (handset)
        static_cast<UlvoSpinner *>(spinner_)->setMetrics(22, 3.5);
    else
        static_cast<UlvoSpinner *>(spinner_)->setMetrics(18, 3);
    const bool ad = rosterAdStripVisible(inputs_.showAd, m);
    ad_->setVisible(ad);
    const int h = int(std::round(UlvoLayout::phoneStatusPillHeightOf(m)));
    statusCard_->setFixedHeight(h);
    xStatusCard_->setFixedSize(h, h);
    signOutCard_->setFixedSize(h, h);
    // 8 between the strip and the cards.
    cards_->setContentsMargins(0, ad ? 8 : 0, 0, 0);
    update();
}

void UlvoRosterFooter::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Width classes decide the insets and the strip.
    const ScreenMetrics m = ScreenMetrics::of(this);
    const bool ad = rosterAdStripVisible(inputs_.showAd, m);
    if (ad != ad_->isVisibleTo(this) ||
        int(std::round(UlvoLayout::phoneStatusPillHeightOf(m))) != statusCard_->height())
        syncLayout();
}

void UlvoRosterFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (QAbstractButton *b : {statusCard_, xStatusCard_, signOutCard_}) {
        auto *card = static_cast<UserRowCard *>(b);
        if (!card->isVisible())
            continue;
        UlvoPaint::paintBox(p, QRectF(card->geometry()),
                            UlvoPhoneFloating::decoration(this, card->radius()));
    }
}

StoredPresence UlvoRosterFooter::presence() const
{
    if (bloc_ && bloc_->state().ownPresence)
        return *bloc_->state().ownPresence;
    return StoredPresence::empty();
}

void UlvoRosterFooter::send(const StoredPresence &p)
{
    if (!bloc_)
        return;
    bloc_->dispatch(
        SetOwnPresence {p.standardId, p.xStatus, p.birthday, p.xstatusId, p.xstatusDesc});
}

StatusPopupRoute *UlvoRosterFooter::showStandardStatusPicker()
{
    const StoredPresence snapshot = presence();
    const std::optional<StandardStatus> current = standardStatusById(snapshot.standardId);
    QPointer<UlvoRosterFooter> self(this);
    // The menu sends a complete presence: the extended status as it was when the menu opened.
    return showUlvoAnchoredStatusPopup(statusCard_, [self, snapshot, current]() -> QWidget * {
        auto ref = std::make_shared<QPointer<QWidget>>();
        auto *menu =
            new UlvoStdStatusPopup(current, [self, snapshot, ref](const StandardStatus &s) {
                if (self)
                    self->send(presenceOnStandardPick(snapshot, s));
                if (*ref)
                    closeUlvoStatusPopup(*ref);
            });
        *ref = menu;
        return menu;
    });
}

StatusPopupRoute *UlvoRosterFooter::showXStatusPicker()
{
    const StoredPresence snapshot = presence();
    const XStatusPickerSeed seed = xStatusPickerSeed(snapshot);
    QPointer<UlvoRosterFooter> self(this);
    return showUlvoCenteredStatusPopup(this, [self, snapshot, seed]() -> QWidget * {
        return new UlvoXStatusPopup(
            seed.asset, seed.birthday, seed.caption, seed.description,
            [self, snapshot](const std::optional<XStatusAsset> &asset, const QString &caption,
                             bool birthday, const QString &description) {
                if (self)
                    self->send(
                        presenceOnXStatusCommit(snapshot, asset, caption, birthday, description));
            },
            [self, snapshot] {
                if (self)
                    self->send(presenceOnXStatusClear(snapshot));
            });
    });
}

QCoro::Task<void> UlvoRosterFooter::confirmSignOut()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const UlvoColors &c = UlvoContext::ulvo(this);
    auto *text = new QLabel(t.rosterSignOutQuestion());
    text->setWordWrap(true);
    text->setFont(UlvoAlertDialog::messageStyle(c).font());
    text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(c.textSecondary.name()));
    text->setMinimumWidth(320);
    auto *dialog =
        new UlvoAlertDialog(t.rosterSignOut(), UlvoAlertDialog::defaultTitleStyle(c), text,
                            {{t.rosterCancel(), false, false}, {t.rosterSignOut(), true, true}});
    const QVariant answer = co_await guarded(tasks_, runUlvoAlertDialog(this, dialog));
    // Any way out but the sign-out button counts as no.
    if (answer.isValid() && answer.toBool() && inputs_.onSignOut)
        inputs_.onSignOut();
}

} // namespace morvex
