#include "presentation/desktop_integration/version_badge.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

namespace {

TextStyle labelStyle(const QColor &color)
{
    return UlvoType::monoStyle(color, VersionBadge::kFontSize, {.weight = 600});
}

} // namespace

VersionBadge::VersionBadge(QWidget *parent) : VersionBadge(VersionBadgeDeps::process(), parent) { }

VersionBadge::VersionBadge(VersionBadgeDeps deps, QWidget *parent)
    : QWidget(parent), m_model(new VersionBadgeModel(std::move(deps), this))
{
    setObjectName(QStringLiteral("VersionBadge"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(AppLocalizations::of(this).versionBadgeTooltip());
    connect(m_model, &VersionBadgeModel::changed, this, [this] { onModelChanged(); });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
    m_lastSize = sizeHint();
    resize(m_lastSize);
}

VersionBadge *VersionBadge::plugInto(QWidget *slot, VersionBadgeDeps deps)
{
    auto *badge = new VersionBadge(std::move(deps), slot);
    auto *layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(badge);
    auto follow = [slot](QSize s) { slot->setFixedSize(s); };
    follow(badge->sizeHint());
    connect(badge, &VersionBadge::sizeChanged, slot, follow);
    badge->show();
    return badge;
}

QSize VersionBadge::sizeHint() const
{
    const QString text = m_model->label();
    if (text.isEmpty())
        return QSize(0, 0);
    const TextStyle st = labelStyle(Qt::black);
    const qreal w = UlvoText::lineWidth(text, st) + 2 * kPadX;
    const qreal h = st.lineHeightPx() + 2 * kPadY;
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void VersionBadge::onModelChanged()
{
    if (!m_model->enabled())
        m_pressed = false;
    const QSize s = sizeHint();
    if (s != m_lastSize) {
        m_lastSize = s;
        resize(s);
        updateGeometry();
        emit sizeChanged(s);
    }
    update();
}

void VersionBadge::paintEvent(QPaintEvent *)
{
    const QString text = m_model->label();
    if (text.isEmpty())
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_model->enabled())
        p.setOpacity(0.7);
    const QRectF box = QRectF(rect());
    const bool hl = highlighted();
    if (hl) {
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.rowHover);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    const TextStyle st = labelStyle(hl ? c.text : c.textMuted);
    UlvoText::paint(p, box.adjusted(kPadX, kPadY, -kPadX, -kPadY), text, st,
                    Qt::AlignLeft | Qt::AlignVCenter);
}

void VersionBadge::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void VersionBadge::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_pressed = false;
    update();
}

void VersionBadge::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_model->enabled())
        m_pressed = true;
    e->accept();
}

void VersionBadge::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->pos());
    m_pressed = false;
    e->accept();
    // While a check runs a tap does nothing.
    if (tap && m_model->enabled())
        m_model->tap();
}

void VersionBadge::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        setToolTip(AppLocalizations::of(this).versionBadgeTooltip());
        onModelChanged();
    }
    QWidget::changeEvent(e);
}

} // namespace morvex
