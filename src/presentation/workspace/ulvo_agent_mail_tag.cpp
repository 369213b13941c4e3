#include "presentation/workspace/ulvo_agent_mail_tag.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace morvex {

namespace {

TextStyle tagStyle()
{
    return UlvoType::sansStyle({.height = 1.2, .letterSpacing = 0.4, .size = 10, .weight = 700});
}

constexpr qreal kTagPadX = 7;
constexpr qreal kTagPadY = 2;
constexpr qreal kBelow = 8;

} // namespace

QString agentMailTagLabel(AgentMailAction action, const AppLocalizations &t)
{
    switch (action) {
    case AgentMailAction::info:
        return t.workspaceTagInfo();
    case AgentMailAction::replied:
        return t.workspaceTagReplied();
    case AgentMailAction::draft:
        return t.workspaceTagDraft();
    case AgentMailAction::forward:
        return t.workspaceTagForward();
    case AgentMailAction::sent:
        return t.workspaceTagSent();
    }
    return QString();
}

UlvoAgentMailTag::UlvoAgentMailTag(AgentMailAction action, QWidget *parent)
    : QWidget(parent), action_(action)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

QString UlvoAgentMailTag::text() const
{
    return agentMailTagLabel(action_, AppLocalizations::of(this)).toUpper();
}

QColor UlvoAgentMailTag::fillColor() const
{
    if (action_ == AgentMailAction::forward)
        return QColor::fromRgba(0x1ACC0000);
    QColor c = UlvoContext::ulvo(this).accent;
    c.setAlphaF(0.14f);
    return c;
}

QColor UlvoAgentMailTag::textColor() const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    return action_ == AgentMailAction::forward ? c.danger : c.accentInk;
}

QSize UlvoAgentMailTag::sizeHint() const
{
    const TextStyle st = tagStyle();
    const qreal w = QFontMetricsF(st.font()).horizontalAdvance(text());
    return QSize(int(std::ceil(w + 2 * kTagPadX)),
                 int(std::ceil(st.lineHeightPx() + 2 * kTagPadY + kBelow)));
}

void UlvoAgentMailTag::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill(0, 0, width(), height() - kBelow);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const TextStyle st = tagStyle();
    p.setFont(st.font());
    p.setPen(textColor());
    p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace morvex
