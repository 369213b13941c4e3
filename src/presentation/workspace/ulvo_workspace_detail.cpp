#include "presentation/workspace/ulvo_workspace_detail.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/workspace/ulvo_agent_mail_tag.h"
#include "presentation/workspace/ulvo_contact_detail.h"
#include "presentation/workspace/ulvo_workspace_header_actions.h"
#include "presentation/workspace/ulvo_workspace_row.h"
#include "presentation/workspace/workspace_text_block.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvex {

namespace {

const QString kSep = QStringLiteral(" · ");

QString joinNonEmpty(const QStringList &parts)
{
    QStringList kept;
    for (const QString &p : parts) {
        if (!p.isEmpty())
            kept << p;
    }
    return kept.join(kSep);
}

// The first character of text upper-cased; "…" for none.
QString firstUpper(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("…");
    const int n = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(n).toUpper();
}

// The 36 px tile of the header.
class HeaderTile : public QWidget {
public:
    explicit HeaderTile(WorkspaceHeaderTile tile, QWidget *parent = nullptr)
        : QWidget(parent), tile_(std::move(tile))
    {
        setFixedSize(36, 36);
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        UlvoPaint::paintBox(p, QRectF(rect()), {c.panel, c.border, 1, 5, {}});
        if (tile_.botIcon) {
            UlvoIcons::paint(p, QRectF(10, 10, 16, 16), QStringLiteral("bot"), c.textSecondary,
                             1.75);
            return;
        }
        const TextStyle st = UlvoType::sansStyle({.height = 1.0, .size = 13, .weight = 600});
        p.setFont(st.font());
        p.setPen(c.textSecondary);
        p.drawText(rect(), Qt::AlignCenter, tile_.text);
    }

private:
    WorkspaceHeaderTile tile_;
};

// The centred hint of a pane without an item.
class DetailHint : public QWidget {
public:
    explicit DetailHint(QString text, QWidget *parent = nullptr)
        : QWidget(parent), text_(std::move(text))
    {
        connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const TextStyle st = UlvoType::sansStyle({.size = 13});
        p.setFont(st.font());
        p.setPen(UlvoContext::ulvo(this).textMuted);
        p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, text_);
    }

private:
    QString text_;
};

WorkspaceTextBlock::ColorFn colorOf(QColor UlvoColors::*field)
{
    return [field](const UlvoColors &c) { return c.*field; };
}

} // namespace

QString workspaceItemSubtitle(const WorkspaceItem &item, const AppLocalizations &t)
{
    if (const auto *m = dynamic_cast<const MailItem *>(&item)) {
        // The sender always, even when empty; address and time only when given.
        QStringList parts {m->sender};
        if (!m->address.isEmpty())
            parts << m->address;
        if (!m->timeLabel.isEmpty())
            parts << m->timeLabel;
        return parts.join(kSep);
    }
    if (const auto *n = dynamic_cast<const NoteItem *>(&item))
        return n->pinned ? n->updatedLabel + t.workspacePinnedSuffix() : n->updatedLabel;
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item))
        return joinNonEmpty({c->date, c->time});
    if (const auto *r = dynamic_cast<const ReminderItem *>(&item))
        return joinNonEmpty({r->due, r->list});
    if (const auto *c = dynamic_cast<const ContactItem *>(&item))
        return c->jid;
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return r->topic;
    return QString();
}

QStringList workspaceItemMetas(const WorkspaceItem &item, const AppLocalizations &t)
{
    if (dynamic_cast<const MailItem *>(&item) || dynamic_cast<const NoteItem *>(&item))
        return {workspaceItemSubtitle(item, t)};
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item)) {
        QStringList lines {t.workspaceWhenPrefix() + c->date + QLatin1Char(' ') + c->time};
        if (!c->location.isEmpty())
            lines << t.workspaceWherePrefix() + c->location;
        return lines;
    }
    if (const auto *r = dynamic_cast<const ReminderItem *>(&item))
        return {t.workspaceDuePrefix() + r->due, t.workspaceListPrefix() + r->list};
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return {r->topic + kSep + QString::number(r->members) + t.workspaceMembersSuffix()};
    return {};
}

QString workspaceItemText(const WorkspaceItem &item)
{
    if (const auto *m = dynamic_cast<const MailItem *>(&item))
        return m->body;
    if (const auto *n = dynamic_cast<const NoteItem *>(&item))
        return n->body;
    if (const auto *c = dynamic_cast<const CalendarItem *>(&item))
        return c->description;
    if (const auto *r = dynamic_cast<const RoomItem *>(&item))
        return r->description;
    return QString();
}

QString workspaceKindTitle(WorkspaceKind kind, const AppLocalizations &t)
{
    switch (kind) {
    case WorkspaceKind::mail:
        return t.workspaceKindMail();
    case WorkspaceKind::notes:
        return t.workspaceKindNotes();
    case WorkspaceKind::calendar:
        return t.workspaceKindCalendar();
    case WorkspaceKind::reminders:
        return t.workspaceKindReminders();
    case WorkspaceKind::agentmail:
        return t.workspaceKindAgentmail();
    case WorkspaceKind::contacts:
        return t.workspaceKindContacts();
    case WorkspaceKind::rooms:
        return t.workspaceKindRooms();
    }
    return QString();
}

WorkspaceHeaderTile workspaceHeaderTile(WorkspaceKind kind, const WorkspaceItem *item)
{
    if (!item)
        return {false, QStringLiteral("…")};
    if (kind == WorkspaceKind::agentmail)
        return {true, QString()};
    if (const auto *c = dynamic_cast<const ContactItem *>(item))
        return {false, c->name.isEmpty() ? QStringLiteral("?") : firstUpper(c->name)};
    if (dynamic_cast<const RoomItem *>(item))
        return {false, QStringLiteral("#")};
    if (const auto *m = dynamic_cast<const MailItem *>(item))
        return {false, firstUpper(m->sender)};
    return {false, firstUpper(workspaceRowTitle(*item))};
}

WorkspaceHeaderVariant workspaceHeaderVariant(int windowWidth)
{
    if (UlvoLayout::isPhoneWidth(windowWidth))
        return WorkspaceHeaderVariant::phone;
    if (UlvoLayout::isTabletWidth(windowWidth))
        return WorkspaceHeaderVariant::tablet;
    return WorkspaceHeaderVariant::desktop;
}

// ---- WorkspaceHeader ----

WorkspaceHeader::WorkspaceHeader(const UlvoWorkspaceDetailInputs &in,
                                 WorkspaceHeaderVariant variant, QWidget *parent)
    : QWidget(parent), variant_(variant)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    setMinimumHeight(52);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    const int side = variant == WorkspaceHeaderVariant::phone ? 12 : 20;
    row->setContentsMargins(side, 8, side, 8);
    row->setSpacing(0);
    if (variant == WorkspaceHeaderVariant::phone) {
        back_ = new UlvoComposerIconButton(QStringLiteral("chevron-left"), QString(), in.onClose,
                                           44, 20, this);
        row->addWidget(back_);
        row->addSpacing(4);
    } else if (variant == WorkspaceHeaderVariant::tablet) {
        close_ = new UlvoComposerIconButton(QStringLiteral("x"), t.workspaceClose(), in.onClose, 32,
                                            18, this);
        row->addWidget(close_);
        row->addSpacing(4);
    }
    tile_ = workspaceHeaderTile(in.kind, in.item.get());
    row->addWidget(new HeaderTile(tile_, this));
    row->addSpacing(12);

    title_ = in.item ? workspaceItemTitle(*in.item) : workspaceKindTitle(in.kind, t);
    subtitle_ = in.item ? workspaceItemSubtitle(*in.item, t) : QString();
    auto *col = new QVBoxLayout;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addStretch(1);
    col->addWidget(new WorkspaceTextBlock(title_, UlvoType::sansStyle({.size = 15, .weight = 700}),
                                          colorOf(&UlvoColors::text), true, this));
    if (!subtitle_.isEmpty())
        col->addWidget(new WorkspaceTextBlock(subtitle_, UlvoType::sansStyle({.size = 12}),
                                              colorOf(&UlvoColors::textSecondary), true, this));
    col->addStretch(1);
    row->addLayout(col, 1);
    if (in.item) {
        actions_ = new UlvoWorkspaceHeaderActions(in.kind, in.onReply, in.onMessage, this);
        row->addWidget(actions_);
    }
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

void WorkspaceHeader::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surfaceAlt);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// ---- WorkspaceBody ----

WorkspaceBody::WorkspaceBody(WorkspaceKind, WorkspaceItemPtr item, std::function<void()> onMessage,
                             QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (auto contact = std::dynamic_pointer_cast<const ContactItem>(item)) {
        contact_ = new UlvoContactDetail(
            contact, onMessage ? std::move(onMessage) : [] {}, this);
        outer->addWidget(contact_, 1, Qt::AlignTop);
        return;
    }
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *column = new QWidget(this);
    column->setMaximumWidth(720);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(24, 20, 24, 32);
    col->setSpacing(0);
    if (const auto *mail = dynamic_cast<const MailItem *>(item.get()); mail && mail->action)
        col->addWidget(new UlvoAgentMailTag(*mail->action, column), 0, Qt::AlignLeft);
    col->addWidget(new WorkspaceTextBlock(
        workspaceItemTitle(*item), UlvoType::sansStyle({.height = 1.3, .size = 18, .weight = 700}),
        colorOf(&UlvoColors::text), false, column));
    col->addSpacing(6);
    const TextStyle meta = UlvoType::sansStyle({.height = 1.45, .size = 12});
    for (const QString &line : workspaceItemMetas(*item, t)) {
        col->addWidget(
            new WorkspaceTextBlock(line, meta, colorOf(&UlvoColors::textMuted), false, column));
        col->addSpacing(4);
    }
    const QString text = workspaceItemText(*item);
    if (!text.isEmpty()) {
        col->addSpacing(10);
        col->addWidget(new WorkspaceTextBlock(text,
                                              UlvoType::sansStyle({.height = 1.55, .size = 13}),
                                              colorOf(&UlvoColors::text), false, column));
    }
    col->addStretch(1);
    // As wide as the pane up to 720, centred; the spare width goes to both sides.
    outer->addStretch(0);
    outer->addWidget(column, 1);
    outer->addStretch(0);
}

// ---- UlvoWorkspaceDetail ----

UlvoWorkspaceDetail::UlvoWorkspaceDetail(UlvoWorkspaceDetailInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs))
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
    rebuild();
}

void UlvoWorkspaceDetail::setInputs(const UlvoWorkspaceDetailInputs &inputs)
{
    inputs_ = inputs;
    rebuild();
}

WorkspaceHeaderVariant UlvoWorkspaceDetail::currentVariant() const
{
    const int w = inputs_.windowWidth > 0 ? inputs_.windowWidth : window()->width();
    return workspaceHeaderVariant(w);
}

QString UlvoWorkspaceDetail::hintText() const
{
    if (inputs_.item)
        return QString();
    const AppLocalizations &t = AppLocalizations::of(this);
    return inputs_.kind == WorkspaceKind::contacts ? t.workspaceSelectContact()
                                                   : t.workspaceSelectItem();
}

void UlvoWorkspaceDetail::rebuild()
{
    const Shown next {inputs_.kind, inputs_.item, bool(inputs_.onMessage), bool(inputs_.onReply),
                      currentVariant()};
    if (shown_ && *shown_ == next)
        return;
    shown_ = next;
    // Old parts go later: a button of theirs may be what asked for this rebuild.
    for (QWidget *w : {static_cast<QWidget *>(header_), static_cast<QWidget *>(scroll_), hint_}) {
        if (!w)
            continue;
        column_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    header_ = nullptr;
    body_ = nullptr;
    scroll_ = nullptr;
    hint_ = nullptr;

    // The buttons call whatever the current inputs hold.
    QPointer<UlvoWorkspaceDetail> self(this);
    auto forward = [self](std::function<void()> UlvoWorkspaceDetailInputs::*field) {
        return [self, field] {
            if (self && self->inputs_.*field)
                (self->inputs_.*field)();
        };
    };
    UlvoWorkspaceDetailInputs in = inputs_;
    in.onClose = forward(&UlvoWorkspaceDetailInputs::onClose);
    if (in.onMessage)
        in.onMessage = forward(&UlvoWorkspaceDetailInputs::onMessage);
    if (in.onReply)
        in.onReply = forward(&UlvoWorkspaceDetailInputs::onReply);

    header_ = new WorkspaceHeader(in, next.variant, this);
    column_->addWidget(header_);
    if (!in.item) {
        hint_ = new DetailHint(hintText(), this);
        column_->addWidget(hint_, 1);
        return;
    }
    body_ = new WorkspaceBody(in.kind, in.item, in.onMessage);
    // The pane paints the surface itself.
    scroll_ = ulvoClearScrollArea(this, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    ulvoSetClearWidget(scroll_, body_);
    column_->addWidget(scroll_, 1);
}

void UlvoWorkspaceDetail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), UlvoContext::ulvo(this).surface);
}

void UlvoWorkspaceDetail::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    if (inputs_.windowWidth <= 0)
        rebuild();
}

void UlvoWorkspaceDetail::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        shown_.reset();
        rebuild();
    }
}

} // namespace morvex
