/*
 * Shows who takes part in a group chat, in a sheet that rises from the bottom edge of the window.
 * The list is not a roster: groupMemberJids() gathers it from the senders of the given messages
 * plus the own account, so a member who has written nothing in them is absent.
 * showUlvoGroupMembersSheet() builds the head and the rows once from that list and hands the sheet
 * to a layer covering the window. The layer owns the sheet, places it, follows the window's size,
 * and handles dragging and closing. Closing hides the layer at once and deletes it later, together
 * with the sheet.
 */
#include "presentation/chat/chrome/ulvo_group_members.h"

#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat/rows/sender_colors.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/window_layer.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace morvex {

// Returns each bare JID once, sorted by display label. The own account is added even if it has
// sent nothing, but it gets no fixed place at the top.
QStringList groupMemberJids(const QList<MessagePtr> &messages, const std::optional<QString> &ownJid)
{
    QStringList out;
    QSet<QString> seen;
    if (ownJid && !ownJid->isEmpty()) {
        const QString own = bareJid(*ownJid);
        out << own;
        seen.insert(own);
    }
    for (const MessagePtr &m : messages) {
        // Retracted messages do not count, so someone whose messages were all retracted is not
        // listed on their account.
        if (!m || m->isRetracted || m->fromJid.isEmpty())
            continue;
        // The resource is dropped before the duplicate check, so one person writing from a phone
        // and a laptop gives a single row.
        const QString jid = bareJid(m->fromJid);
        if (!seen.contains(jid)) {
            seen.insert(jid);
            out << jid;
        }
    }
    // Labels are compared by code unit, so "Zoe" comes before "adam". Because the sort is stable,
    // equal labels keep the order in which they were collected, with the own account ahead of the
    // others.
    std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        return displayLabel(std::nullopt, a) < displayLabel(std::nullopt, b);
    });
    return out;
}

namespace {

class MemberRow : public QWidget {
public:
    MemberRow(const QString &jid, bool own, QWidget *parent) : QWidget(parent), jid_(jid), own_(own)
    {
        // The height is tied to the 44 pixels per member used for the list height below, which is
        // this value plus the layout's spacing of 4.
        setFixedHeight(40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString label = displayLabel(std::nullopt, jid_);
        const QColor accent = own_ ? c.senderName : memberColorForSender(jid_, c);
        const QRectF circle(0, 4, 32, 32);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceHigh);
        p.drawEllipse(circle);
        SansArgs initialArgs;
        initialArgs.size = 13;
        initialArgs.weight = 600;
        initialArgs.height = 1.0;
        p.setFont(UlvoType::sansStyle(initialArgs).font());
        p.setPen(accent);
        p.drawText(circle, Qt::AlignCenter, initialOf(label));

        const qreal x = 44;
        const qreal w = width() - x;
        SansArgs titleArgs;
        titleArgs.size = 13;
        titleArgs.weight = 500;
        const QFont titleFont = UlvoType::sansStyle(titleArgs).font();
        p.setFont(titleFont);
        // The pen still holds the accent colour from the initial, so the name is drawn in the same
        // colour as the letter in the circle.
        const QString title =
            own_ ? label + AppLocalizations::of(this).chromeMembersYouSuffix() : label;
        p.drawText(QRectF(x, 3, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(titleFont).elidedText(inertBidiText(title), Qt::ElideRight, w));
        SansArgs subArgs;
        subArgs.size = 10;
        const QFont subFont = UlvoType::sansStyle(subArgs).font();
        p.setFont(subFont);
        p.setPen(c.textMuted);
        p.drawText(QRectF(x, 22, w, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(subFont).elidedText(inertBidiText(jid_), Qt::ElideRight, w));
    }

private:
    QString jid_;
    bool own_;
};

class SheetHead : public QWidget {
public:
    SheetHead(const QString &title, int count, QWidget *parent)
        : QWidget(parent), title_(title), count_(count)
    {
        setFixedHeight(22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        UlvoIcons::paint(p, QRectF(0, 2, 18, 18), QStringLiteral("users"), c.heading, 1.75);
        SansArgs countArgs;
        countArgs.size = 12;
        const QFont countFont = UlvoType::sansStyle(countArgs).font();
        const QString count = QString::number(count_);
        // The count is measured before the title is drawn because the title gets what is left. The
        // extra pixel guards against rounding that would clip the last digit.
        const qreal countW = QFontMetricsF(countFont).horizontalAdvance(count) + 1;
        p.setFont(countFont);
        p.setPen(c.textSecondary);
        p.drawText(QRectF(width() - countW, 0, countW, height()), Qt::AlignRight | Qt::AlignVCenter,
                   count);
        SansArgs titleArgs;
        titleArgs.size = 13;
        titleArgs.weight = 600;
        const QFont titleFont = UlvoType::sansStyle(titleArgs).font();
        p.setFont(titleFont);
        p.setPen(c.text);
        // The icon and its gap take 26 pixels, and 8 stay free before the count. With a width of
        // 300 and a count 15 wide, the title gets 251; a very narrow sheet gives 0 instead of a
        // negative width.
        const qreal w = std::max<qreal>(0, width() - 26 - countW - 8);
        p.drawText(QRectF(26, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(titleFont).elidedText(QStringLiteral("# ") + inertBidiText(title_),
                                                       Qt::ElideRight, w));
    }

private:
    QString title_;
    int count_;
};

// The layer over the window: a press outside the sheet closes it.
class MembersLayer : public QWidget, public WindowLayer {
public:
    MembersLayer(QWidget *window, QWidget *sheet) : QWidget(window), sheet_(sheet)
    {
        // Makes the layer the sheet's parent and thereby its owner, so deleting the layer deletes
        // the sheet too.
        sheet_->setParent(this);
        setGeometry(window->rect());
        // A child widget does not follow its parent's size by itself, so the layer watches the
        // window for resize events.
        window->installEventFilter(this);
        setFocusPolicy(Qt::StrongFocus);
        place();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            place();
        }
        // The event is only observed; returning true would keep the window from handling its own
        // resize.
        return false;
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (!sheet_->geometry().contains(e->position().toPoint())) {
            closeLayer();
            return;
        }
        // A press on the sheet may start a downward drag that pulls it away.
        dragFrom_ = e->position().y();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!dragFrom_)
            return;
        // Positions are in the layer's coordinates, so moving the sheet does not disturb the
        // measurement. A press at 500 moved to 560 lowers the sheet by 60, while a move above the
        // starting point counts as 0 and never lifts it off the bottom edge.
        dragged_ = std::max<qreal>(0, e->position().y() - *dragFrom_);
        place();
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (!dragFrom_)
            return;
        dragFrom_.reset();
        // The offset is cleared before place() runs, so a drag that was too short puts the sheet
        // back. A sheet 400 high closes from 100 pixels on, and one 160 high needs 48 rather than
        // 40.
        const qreal dragged = std::exchange(dragged_, 0);
        if (dragged >= dismissDistance())
            closeLayer();
        else
            place();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape)
            closeLayer();
        else
            QWidget::keyPressEvent(e);
    }

public:
    void escapeLayer() override { closeLayer(); }
    void dismissLayer() override { closeLayer(); }
    bool layerIsOpen() const override { return !closed_; }

private:
    void closeLayer()
    {
        // Several paths lead here, such as a press outside, Esc and the layer interface, so a
        // second call must do nothing.
        if (closed_)
            return;
        closed_ = true;
        hide();
        // Deletion waits for the event loop because this runs inside the layer's own event
        // handlers. Until then layerIsOpen() already answers false.
        deleteLater();
    }
    void place()
    {
        // The sheet is centred and at most 640 wide, so a window of 1000 leaves 180 on each side.
        // Its height stops at 80 percent of the layer, and a drag pushes its lower part past the
        // bottom edge.
        const int w = std::min(width(), 640);
        const int h = std::min(sheet_->sizeHint().height(), int(height() * 0.8));
        sheet_->setGeometry((width() - w) / 2, height() - h + int(dragged_), w, h);
    }
    // A quarter of the sheet, and never less than a finger's width.
    qreal dismissDistance() const { return std::max<qreal>(48, sheet_->height() * 0.25); }

    QWidget *sheet_;
    bool closed_ = false;
    std::optional<qreal> dragFrom_;
    qreal dragged_ = 0;
};

class MembersSheet : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The shape reaches 12 pixels below the widget, as much as the corner radius. The lower
        // corners and the bottom line are thus cut off, and the sheet looks joined to the window's
        // edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 12);
        path.addRoundedRect(r, 12, 12);
        p.fillPath(path, c.panel);
        p.setPen(QPen(c.border, 1));
        p.drawPath(path);
    }
};

} // namespace

QWidget *showUlvoGroupMembersSheet(QWidget *context, const QList<MessagePtr> &messages,
                                   const std::optional<QString> &ownJid, const QString &title)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window)
        return nullptr;
    const QStringList members = groupMemberJids(messages, ownJid);
    // Reduced in the same way as the listed JIDs, so that a plain comparison finds the own row.
    const QString own = ownJid ? bareJid(*ownJid) : QString();

    auto *sheet = new MembersSheet;
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(0);
    column->addWidget(new SheetHead(title, int(members.size()), sheet));
    column->addSpacing(12);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const QString &jid : members)
        rows->addWidget(new MemberRow(jid, jid == own, list));
    auto *scroll = ulvoClearScrollArea(sheet);
    ulvoSetClearWidget(scroll, list);
    // Ten members count as 440, though the rows and gaps need 436, since the last row has no gap
    // after it.
    const int listHeight = int(members.size()) * 44;
    // The list gets at most 45 percent of the window's height. In a window 800 high that is 360,
    // so eight members fit in 352 and a ninth makes the list scroll.
    scroll->setFixedHeight(std::min(listHeight, int(std::floor(window->height() * 0.45))));
    column->addWidget(scroll);

    auto *layer = new MembersLayer(window, sheet);
    layer->bindLayerOwner(layer, context);
    // A child added to a window already on screen stays hidden until it is shown. Raising it puts
    // it above its siblings, and the focus is what brings Esc to keyPressEvent().
    layer->show();
    layer->raise();
    layer->setFocus();
    return layer;
}

} // namespace morvex
