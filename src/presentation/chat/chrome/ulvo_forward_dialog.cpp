/*
 * Builds the card for passing a message on to another conversation and connects it to the chat
 * state. showUlvoForwardDialog takes the sessions from the bloc, filters them and puts either the
 * target dialog or a notice into a modal overlay. The dialog turns the message and the sessions
 * into fixed texts while it is being built, so a session that changes later does not alter a card
 * already open. A tapped row goes through pick(), which joins its JID with the comment as it
 * stands at that moment. The widgets paint themselves and look up the theme colours on each paint.
 */
#include "presentation/chat/chrome/ulvo_forward_dialog.h"

#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/rows/ulvo_msg_avatar.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace morvex {

namespace {

// Counted in UTF-16 units, and applied to plain text bodies only. A caption beside images is
// returned whole, and PreviewBox then fits either kind into two lines.
constexpr qsizetype kPreviewCut = 120;

// Text that is measured and then drawn must use the same arguments in both places. ModalBtn, for
// example, asks for size 13 and weight 600 in sizeHint() and again in paintEvent().
QFont forwardSans(qreal size, int weight = 400, std::optional<qreal> spacing = {})
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.letterSpacing = spacing;
    return UlvoType::sansStyle(a).font();
}

// The half pixel inset puts the centre of the 1 pixel pen in the middle of a pixel, so the outline
// stays sharp and inside r. An invalid border colour means no outline.
void paintRoundedFill(QPainter &p, const QRectF &r, qreal radius, const QColor &fill,
                      const QColor &border)
{
    p.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The card behind the dialog's content.
void paintCard(QPainter &p, const QWidget *w)
{
    const UlvoColors &c = UlvoContext::ulvo(w);
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundedFill(p, QRectF(w->rect()), 14, c.panel, c.border);
}

void paintTitle(QPainter &p, const QRectF &r, const QString &text, const UlvoColors &c)
{
    p.setFont(forwardSans(11, 700, 0.33));
    p.setPen(c.textMuted);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace

// The first match wins, so the order of the checks matters. A retracted message never shows its
// old text, a voice message is named before its body is looked at, and a nudge is recognised
// before its body could pass as ordinary text.
QString forwardMessagePreview(const ChatMessage &m, const AppLocalizations &t)
{
    if (m.isRetracted)
        return t.fwdMessageDeleted();
    if (isVoiceMessage(m))
        return t.fwdVoiceMessage();
    // A body of nothing but white space counts as empty from here on, so such a message is
    // described by its images or attachment, or ends as the ellipsis.
    const QString body = m.body.trimmed();
    const QStringList images = imageUrlsFromMessage(m);
    if (!images.isEmpty()) {
        if (!body.isEmpty())
            return body;
        // Three images give "3" with the suffix joined directly to it, so any space between the
        // two has to come from the localized suffix.
        return images.size() == 1 ? t.fwdPhoto()
                                  : QString::number(images.size()) + t.fwdPhotosSuffix();
    }
    if (isNudgeBody(m.body))
        return t.fwdNudge();
    if (!body.isEmpty()) {
        // A body of exactly 120 units is returned whole. With 200 units, the cut falls at 120, or
        // at 119 when the unit at index 119 is a high surrogate.
        if (body.size() <= kPreviewCut)
            return body;
        // Never end on the first half of a surrogate pair.
        qsizetype cut = kPreviewCut;
        if (body.at(cut - 1).isHighSurrogate())
            --cut;
        return body.left(cut);
    }
    if (m.attachmentUrl && !m.attachmentUrl->isEmpty())
        return t.fwdAttachment();
    return QStringLiteral("…");
}

// Null sessions are dropped here, and the dialog's constructor relies on that because it
// dereferences its targets unchecked. Without an active chat the other sessions all stay in. The
// user's own JID is not filtered out; forwardTargetRow() gives it a label of its own.
QList<SessionPtr> forwardTargets(const QList<SessionPtr> &sessions,
                                 const std::optional<QString> &activeJid)
{
    QList<SessionPtr> out;
    for (const SessionPtr &s : sessions) {
        if (s && (!activeJid || s->remoteJid != *activeJid))
            out << s;
    }
    return out;
}

ForwardTargetRowModel forwardTargetRow(const ChatSession &s, const std::optional<QString> &ownJid,
                                       const AppLocalizations &t)
{
    ForwardTargetRowModel m;
    m.jid = s.remoteJid;
    // The chat with oneself is tested first and returns early, so its display name is not used and
    // its initial is a fixed "S" whatever the language.
    if (ownJid && s.remoteJid == *ownJid) {
        m.label = t.fwdSavedMessages();
        m.subtitle = t.fwdDirectMessage();
        m.saved = true;
        m.initial = QStringLiteral("S");
        return m;
    }
    const QString name = displayLabel(s.displayName, s.remoteJid);
    if (isGroupChatJid(s.remoteJid)) {
        m.label = QStringLiteral("# ") + name;
        m.subtitle = t.fwdGroupChat();
    } else {
        m.label = name;
        m.subtitle = t.fwdDirectMessage();
    }
    // The group prefix is taken off again before the initial is chosen; otherwise "# team" would
    // give "#" instead of "T".
    QString bare = m.label;
    if (bare.startsWith(u"# "))
        bare.remove(0, 2);
    // A first character outside the basic plane takes two UTF-16 units, so both are kept. The
    // empty check must come first because at(0) needs at least one unit.
    m.initial =
        bare.isEmpty() ? QString() : bare.left(bare.at(0).isHighSurrogate() ? 2 : 1).toUpper();
    return m;
}

// --- Target row ---------------------------------------------------------------------------------

ForwardTargetRow::ForwardTargetRow(ForwardTargetRowModel model, QWidget *parent)
    : QWidget(parent), model_(std::move(model))
{
    // The dialog's list height counts 53 pixels per target, which is this height plus a 1 pixel
    // separator. Change them together, along with sizeHint().
    setFixedHeight(52);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ForwardTargetRow::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_)
        p.fillRect(rect(), c.rowHover);
    const QRectF circle(12, (height() - 32) / 2.0, 32, 32);
    UlvoMsgAvatar::paint(p, circle, model_.initial, false, model_.saved, false, c);
    const qreal x = 56;
    // The circle covers 12 to 44, the text starts 12 pixels after it, and 12 pixels stay free on
    // the right. A row 320 wide leaves 252 for the text, and a very narrow one gives 0 rather than
    // a negative width.
    const qreal w = std::max<qreal>(0, width() - x - 12);
    const QFont labelFont = forwardSans(13, 500);
    p.setFont(labelFont);
    p.setPen(c.text);
    p.drawText(QRectF(x, 8, w, 19), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(labelFont).elidedText(inertBidiText(model_.label), Qt::ElideRight, w));
    p.setFont(forwardSans(11));
    p.setPen(c.textMuted);
    p.drawText(QRectF(x, 27, w, 16), Qt::AlignLeft | Qt::AlignVCenter, model_.subtitle);
}

void ForwardTargetRow::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void ForwardTargetRow::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void ForwardTargetRow::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt sends the release to the widget where the press began, even when the pointer has moved
    // away. The bounds check therefore lets the user slide off the row to take back a press.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

// --- Button -------------------------------------------------------------------------------------

ModalBtn::ModalBtn(const QString &label, QWidget *parent) : QWidget(parent), label_(label)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(36);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ModalBtn::sizeHint() const
{
    // Leaves 18 pixels on each side of the label, so a text 44 wide gives a button 80 wide. The
    // fraction lost in the conversion to int comes out of that padding.
    return {int(QFontMetricsF(forwardSans(13, 600)).horizontalAdvance(label_)) + 36, 36};
}

void ModalBtn::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundedFill(p, QRectF(rect()), 10, hovered_ ? c.rowHover : c.panel, c.fieldBorder);
    p.setFont(forwardSans(13, 600));
    p.setPen(c.text);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

void ModalBtn::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void ModalBtn::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void ModalBtn::mouseReleaseEvent(QMouseEvent *e)
{
    // Follows the same rule as a target row: a release outside the button does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit tapped();
}

// --- Dialog -------------------------------------------------------------------------------------

namespace {

// The heading line shared by the target dialog and the notice.
class TitleLine : public QWidget {
public:
    TitleLine(QString text, QWidget *parent) : QWidget(parent), text_(std::move(text))
    {
        setFixedHeight(18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintTitle(p, QRectF(rect()), text_, UlvoContext::ulvo(this));
    }

private:
    QString text_;
};

// The box with the accent bar, the "Message" label and two lines of the preview.
class PreviewBox : public QWidget {
public:
    PreviewBox(QString text, QWidget *parent) : QWidget(parent), text_(std::move(text))
    {
        setFixedHeight(68);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QPainterPath path;
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, c.surfaceLow);
        // The accent bar is a plain rectangle, so it is clipped to the rounded path to follow the
        // corners on the left. The clip is lifted before the outline is drawn, since it would
        // otherwise cut off the outer half of the stroke.
        p.save();
        p.setClipPath(path);
        p.fillRect(QRectF(0, 0, 3, box.height()), c.accent);
        p.restore();
        p.setPen(QPen(c.fieldBorder, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setFont(forwardSans(10, 700, 0.3));
        p.setPen(c.textMuted);
        p.drawText(QRectF(14, 8, box.width() - 24, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   AppLocalizations::of(this).fwdMessageLabel());
        const QFont f = forwardSans(13);
        // Gives 18.2 pixels a line. The two lines start at 26 and 44.2 and end at 62.4, inside the
        // fixed height of 68; a larger font or a third line needs a taller box.
        const qreal lineH = 13 * 1.4;
        const QStringList lines = twoLines(f, box.width() - 26);
        p.setFont(f);
        p.setPen(c.textSecondary);
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(14, 26 + i * lineH, box.width() - 26, lineH),
                       Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
    }

private:
    // Returns one or two lines. Newlines become spaces first, so a message of several paragraphs
    // reads as one run of text. Text that fits the width whole gives a single line.
    QStringList twoLines(const QFont &f, qreal w) const
    {
        const QFontMetricsF fm(f);
        const QString text = inertBidiText(QString(text_).replace(u'\n', u' '));
        // Break at a word that no longer fits; the second line takes the rest with an ellipsis.
        qsizetype cut = text.size();
        // Measures growing prefixes until one is too wide. If "hello brave world" overflows at its
        // tenth character, the search back from there finds the space at index 5. The first line
        // becomes "hello", and "brave world" goes to the second.
        for (qsizetype i = 1; i <= text.size(); ++i) {
            if (fm.horizontalAdvance(text.left(i)) > w) {
                cut = text.lastIndexOf(u' ', i - 1);
                // No space was found, or only one at the very start, so a long word is broken at
                // the last character that still fits.
                if (cut <= 0)
                    cut = i - 1;
                break;
            }
        }
        QStringList out {text.left(cut)};
        const QString rest = text.mid(cut).trimmed();
        if (!rest.isEmpty())
            out << fm.elidedText(rest, Qt::ElideRight, w);
        return out;
    }

    QString text_;
};

// The comment field: 1 to 4 lines, drawn like the login fields.
class CommentEdit : public QPlainTextEdit {
public:
    explicit CommentEdit(QWidget *parent) : QPlainTextEdit(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // Tab moves on to the next control instead of putting a tab character into the comment.
        setTabChangesFocus(true);
        setPlaceholderText(AppLocalizations::of(this).fwdCommentHint());
        SansArgs a;
        a.size = 14;
        setFont(UlvoType::sansStyle(a).font());
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setViewportMargins(4, 2, 4, 2);
        // Neither the edit nor its viewport may fill its own background, because paintEvent()
        // draws the field's fill beneath the text.
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
        restyle();
        fitLines();
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        {
            // This painter lives in its own block so that it is gone before the base class opens
            // another one on the same viewport; Qt allows one active painter per device.
            const UlvoColors &c = UlvoContext::ulvo(this);
            const UlvoInputDecoration d = UlvoInputDecorations::login(c, QString());
            QPainter p(viewport());
            p.setRenderHint(QPainter::Antialiasing);
            const UlvoInputBorder &b = hasFocus() ? d.focusedBorder : d.enabledBorder;
            const QRectF r = QRectF(viewport()->rect()).adjusted(-4, -2, 4, 2);
            p.setPen(QPen(b.color, b.width));
            p.setBrush(d.fill);
            p.drawRoundedRect(r.adjusted(b.width / 2, b.width / 2, -b.width / 2, -b.width / 2),
                              b.radius, b.radius);
        }
        QPlainTextEdit::paintEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // The "done" key ends nothing here: Enter without Shift does no more than close the IME.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            !(e->modifiers() & Qt::ShiftModifier)) {
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        QPlainTextEdit::focusInEvent(e);
        // The choice of border depends on hasFocus(), so a change of focus needs the whole
        // viewport repainted and not just the cursor.
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QPlainTextEdit::focusOutEvent(e);
        viewport()->update();
    }
    void changeEvent(QEvent *e) override
    {
        // The text colours are stored in the palette and must be set again when the theme changes.
        // The border and fill need no such step, as they are looked up on each paint.
        QPlainTextEdit::changeEvent(e);
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
            restyle();
    }

private:
    void restyle()
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPalette pal = palette();
        // A transparent base keeps the text edit's own painting from covering the fill drawn
        // before it.
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, c.text);
        pal.setColor(QPalette::PlaceholderText, c.textMuted);
        setPalette(pal);
    }
    // Sets the height from the number of visible lines. With a line spacing of 17, one line would
    // need 43 and is raised to 46, two need 60, and four or more stop at 94, after which the
    // scroll bar takes over.
    void fitLines()
    {
        const qreal lineH = QFontMetricsF(font()).lineSpacing();
        int lines = 0;
        // A block is a paragraph and can wrap over several lines, so the layout's line count is
        // used. A block that has not been laid out yet counts as one line.
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
        lines = std::clamp(lines, 1, 4);
        const int h = std::max(46, int(std::ceil(lines * lineH + 2 * 12 + 2)));
        // An unchanged height is left alone, so typing within a line does not set off a new layout
        // of the dialog.
        if (h != height())
            setFixedHeight(h);
    }
};

// The framed list of targets.
class TargetBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintRoundedFill(p, QRectF(rect()), 10, c.panel, c.fieldBorder);
    }
};

class Separator : public QWidget {
public:
    explicit Separator(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), UlvoContext::ulvo(this).fieldBorder);
    }
};

} // namespace

// The targets must not contain null pointers; forwardTargets() sees to that. A null message is
// allowed and shows the ellipsis as its preview.
UlvoForwardTargetDialog::UlvoForwardTargetDialog(MessagePtr message, QList<SessionPtr> targets,
                                                 std::optional<QString> ownJid, QWidget *parent)
    : QWidget(parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    preview_ = message ? forwardMessagePreview(*message, t) : QStringLiteral("…");
    setMaximumSize(kMaxWidth, kMaxHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    column->addWidget(new TitleLine(t.fwdTitle(), this));
    column->addWidget(new PreviewBox(preview_, this));
    comment_ = new CommentEdit(this);
    column->addWidget(comment_);

    auto *box = new TargetBox(this);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = ulvoClearScrollArea(box);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const SessionPtr &s : targets) {
        // A separator goes before each row except the first, so n rows have n - 1 separators.
        if (!rows_.isEmpty())
            rows->addWidget(new Separator(list));
        auto *row = new ForwardTargetRow(forwardTargetRow(*s, ownJid, t), list);
        // The lambda holds its own copy of the JID and does not depend on the row's model later.
        connect(row, &ForwardTargetRow::tapped, this,
                [this, jid = row->model().jid] { pick(jid); });
        rows->addWidget(row);
        rows_ << row;
    }
    // Takes up spare height below the rows, so they stay together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    boxLayout->addWidget(scroll);
    // Five targets take 5 * 52 for the rows, 4 for the separators and 2 for the frame margins, 266
    // in all. The formula gives 267, and the stretch takes the extra pixel.
    const int listH = int(rows_.size()) * 53 + 2;
    // The box can shrink to two rows, 108 pixels, before the list must scroll, and with a single
    // target it stays at 55. The upper limit stops it from growing past its content.
    box->setMinimumHeight(std::min(listH, 53 * 2 + 2));
    box->setMaximumHeight(listH);
    column->addWidget(box, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new ModalBtn(t.fwdCancel(), this);
    connect(cancel_, &ModalBtn::tapped, this, &UlvoForwardTargetDialog::cancelled);
    buttons->addWidget(cancel_);
    column->addLayout(buttons);
    comment_->installEventFilter(this);
}

void UlvoForwardTargetDialog::pick(const QString &jid)
{
    // The comment is read here and not when the row was built, so it includes whatever was typed
    // last. The JID is passed on without a check against the rows.
    emit picked(UlvoForwardPick {jid, comment_->toPlainText().trimmed()});
}

void UlvoForwardTargetDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintCard(p, this);
}

bool UlvoForwardTargetDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Esc in the comment field closes the dialog like Esc elsewhere in it.
    if (watched == comment_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        emit cancelled();
        // Returning true keeps the key from the text edit, so one press of Esc gives one
        // cancelled().
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- The notice ---------------------------------------------------------------------------------

namespace {

class NoticeText : public QWidget {
public:
    explicit NoticeText(QWidget *parent) : QWidget(parent) { setFixedHeight(22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(forwardSans(13));
        p.setPen(UlvoContext::ulvo(this).textSecondary);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                   AppLocalizations::of(this).fwdNoTargets());
    }
};

} // namespace

UlvoForwardEmptyDialog::UlvoForwardEmptyDialog(QWidget *parent) : QWidget(parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Uses the target dialog's width limit so that both cards match; the height is left to the
    // content.
    setMaximumWidth(UlvoForwardTargetDialog::kMaxWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    column->addWidget(new TitleLine(t.fwdTitle(), this));
    column->addWidget(new NoticeText(this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new ModalBtn(t.fwdOk(), this);
    connect(ok_, &ModalBtn::tapped, this, &UlvoForwardEmptyDialog::closed);
    buttons->addWidget(ok_);
    column->addLayout(buttons);
}

void UlvoForwardEmptyDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintCard(p, this);
}

// --- Opening ------------------------------------------------------------------------------------

UlvoModalOverlay *showUlvoForwardDialog(QWidget *context, ChatBloc *bloc, MessagePtr message)
{
    QWidget *window = context ? context->window() : nullptr;
    // These checks come before any widget is created, so a null result leaves nothing behind to
    // delete.
    if (!window || !bloc || !message)
        return nullptr;
    const ChatState &s = bloc->state();
    // The chat now open is left out, so a user with no other conversation gets an empty list and
    // sees the notice.
    const QList<SessionPtr> targets = forwardTargets(s.sessions, s.activeChatJid);
    UlvoModalOverlay::Options o;
    o.maxWidth = UlvoForwardTargetDialog::kMaxWidth;
    if (targets.isEmpty()) {
        auto *notice = new UlvoForwardEmptyDialog;
        auto *overlay = new UlvoModalOverlay(window, notice, o);
        overlay->bindLayerOwner(overlay, context);
        QObject::connect(notice, &UlvoForwardEmptyDialog::closed, overlay,
                         &UlvoModalOverlay::close);
        overlay->open();
        return overlay;
    }
    auto *dialog = new UlvoForwardTargetDialog(message, targets, s.ownJid);
    auto *overlay = new UlvoModalOverlay(window, dialog, o);
    overlay->bindLayerOwner(overlay, context);
    // The bloc may be destroyed while the dialog is open, so the handler holds a guarded pointer
    // and drops the pick if the bloc has gone.
    QPointer<ChatBloc> holder(bloc);
    // The overlay is the connection's context object, so the handler cannot run after the overlay
    // is destroyed and its captured pointer stays valid. The overlay closes first, then the
    // forward is dispatched.
    QObject::connect(dialog, &UlvoForwardTargetDialog::picked, overlay,
                     [overlay, holder, message](const UlvoForwardPick &pick) {
                         overlay->close();
                         if (holder)
                             holder->dispatch(ForwardMessage {message, pick.jid, pick.comment});
                     });
    QObject::connect(dialog, &UlvoForwardTargetDialog::cancelled, overlay,
                     &UlvoModalOverlay::close);
    overlay->open();
    // Lets the user type a comment at once, without clicking into the field.
    dialog->commentField()->setFocus();
    return overlay;
}

} // namespace morvex
