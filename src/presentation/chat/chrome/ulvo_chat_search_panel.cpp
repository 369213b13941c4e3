/*
 * Searches the open chat's messages as the user types and lists the hits in a drop-down below the
 * field. Changes in the field reach onQuery(), which waits out a delay before run() asks the
 * search function; the answer is stored only if the field and the chat still match it. What is
 * visible follows from a few members (the query, collapsed_, searching_, hits_ and hitsQuery_)
 * through dropDown(), so code that changes one of them calls rebuild() afterwards. Height is
 * computed by hand from the rows, and sizeHint(), the margins and the painting have to agree on
 * it.
 */
#include "presentation/chat/chrome/ulvo_chat_search_panel.h"

#include "data/local/chat_database.h"
#include "domain/text_bounds.h"
#include "presentation/chat/rows/sender_colors.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

// --- Pure parts ----------------------------------------------------------------------------------

std::optional<ChatSearchSnippet> chatSearchSnippet(const QString &text, const QString &query)
{
    // Surrounding spaces don't count, and a blank query has no snippet rather than matching
    // everywhere.
    const QString q = query.trimmed();
    if (q.isEmpty())
        return std::nullopt;
    // Searched on the text itself: a lower-cased copy can be longer than the text and would
    // shift the marked span.
    const qsizetype pos = text.indexOf(q, 0, Qt::CaseInsensitive);
    // The match is taken to be as long as the query, so the span is checked against the end of the
    // text before it is used below.
    if (pos < 0 || pos + q.size() > text.size())
        return std::nullopt;
    // Keeps up to 42 code units on either side. In a text of 200 with a 5-unit match at 100, start
    // is 58 and end is 147; both ends are cut, and the match lies at 43 to 48 in the result,
    // behind the leading ellipsis.
    qsizetype start = std::max<qsizetype>(0, pos - 42);
    qsizetype end = std::min<qsizetype>(text.size(), pos + q.size() + 42);
    // Never cut a character in two.
    if (start > 0 && text.at(start).isLowSurrogate())
        --start;
    if (end < text.size() && end > 0 && text.at(end - 1).isHighSurrogate())
        ++end;
    QString middle = text.mid(start, end - start);
    // Line breaks become spaces one for one, so the match's offsets stay valid; "\r\n" gives two
    // spaces.
    for (QChar &ch : middle) {
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::LineSeparator ||
            ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    }
    const bool lead = start > 0;
    ChatSearchSnippet s;
    s.text = (lead ? QStringLiteral("…") : QString()) + middle +
        (end < text.size() ? QStringLiteral("…") : QString());
    // Counted from the start of the cut piece, plus one when an ellipsis was put in front.
    s.matchStart = int(pos - start + (lead ? 1 : 0));
    s.matchEnd = s.matchStart + int(q.size());
    return s;
}

QString chatSearchHaystack(const ChatMessage &message, const QString &query)
{
    // The body wins when both texts contain the query. If neither does, the body is returned too,
    // and the caller then gets no snippet from it and shows the body plain.
    const QString q = query.trimmed();
    if (q.isEmpty() || message.body.contains(q, Qt::CaseInsensitive))
        return message.body;
    if (message.forwardBody && !message.forwardBody->isEmpty() &&
        message.forwardBody->contains(q, Qt::CaseInsensitive))
        return *message.forwardBody;
    return message.body;
}

QString chatSearchYouLabel(const QString &text)
{
    // Takes off one trailing colon and the spaces around it: "You: " gives "You".
    QString t = text.trimmed();
    if (t.endsWith(QLatin1Char(':')))
        t = t.chopped(1).trimmed();
    return t;
}

QString chatSearchClock(qint64 timestampMs)
{
    // Local time on a 24-hour clock, with leading zeros.
    return QDateTime::fromMSecsSinceEpoch(timestampMs)
        .toLocalTime()
        .toString(QStringLiteral("HH:mm"));
}

// --- Rows
// -------------------------------------------------------------------------------------------

namespace {

// One source for the text styles here, so that measuring and painting, which each ask for the
// style anew, use the same font and line height.
TextStyle searchSans(qreal size, int weight = 400)
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.height = 1.35;
    return UlvoType::sansStyle(a);
}

// One hit: sender and time on the first line, up to two lines of text below. The strings are
// prepared once in the constructor, so a new query or language needs a new tile, which
// rebuildHits() provides.
class HitTile : public QWidget {
public:
    static constexpr int kSide = 12;
    static constexpr int kVertical = 8;
    static constexpr qsizetype kPlainMax = 400;

    HitTile(const ChatMessage &hit, const QString &query, const QString &peerName, bool isGroup,
            const QString &youLabel, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), hit_(hit), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the tile when the pointer enters or leaves, which the underMouse() test
        // in paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
        sender_ =
            inertBidiText(hit.isOutgoing ? youLabel : incomingSenderLabel(peerName, isGroup, hit));
        when_ = dayLabel(hit.timestamp, AppLocalizations::of(this)) + QLatin1Char(' ') +
            chatSearchClock(hit.timestamp);
        // The class is local to this source file; the properties let code outside read both texts
        // from a plain QWidget.
        setProperty("sender", sender_);
        setProperty("when", when_);
        snippet_ = chatSearchSnippet(chatSearchHaystack(hit, query), query);
        // Direction controls are drawn as marks; the match keeps its place between them.
        if (snippet_) {
            const QString &t = snippet_->text;
            // The three pieces are converted separately and the offsets taken from the converted
            // lengths, since a conversion may change how long a piece is.
            const QString before = inertBidiText(t.left(snippet_->matchStart));
            const QString match = inertBidiText(
                t.mid(snippet_->matchStart, snippet_->matchEnd - snippet_->matchStart));
            snippet_->text = before + match + inertBidiText(t.mid(snippet_->matchEnd));
            snippet_->matchStart = int(before.size());
            snippet_->matchEnd = int(before.size() + match.size());
        } else {
            // Two lines of it are drawn: a long body is not laid out whole.
            plain_ = inertBidiText(boundedText(hit.body, kPlainMax));
            plain_.replace(QLatin1Char('\n'), QLatin1Char(' '));
        }
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    const ChatMessage &hit() const { return hit_; }
    const std::optional<ChatSearchSnippet> &snippet() const { return snippet_; }
    QString senderText() const { return sender_; }
    QString whenText() const { return when_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const TextStyle body = searchSans(12);
        const qreal lineH = body.lineHeightPx();
        const int lines = std::min(2, std::max(1, layoutLines(w - 2 * kSide)));
        return int(std::ceil(kVertical + searchSans(12, 600).lineHeightPx() + 2 + lines * lineH +
                             kVertical));
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (underMouse())
            p.fillRect(rect(), c.rowHover);
        const qreal w = width() - 2 * kSide;
        const TextStyle head = searchSans(12, 600);
        const QFont headFont = head.font();
        const QFontMetricsF hfm(headFont);
        const TextStyle whenStyle = searchSans(12);
        const qreal whenW = QFontMetricsF(whenStyle.font()).horizontalAdvance(when_) + 1;
        // The time is never shortened; the sender gets what is left and is elided. In a tile 320
        // wide, w is 296, and a time 90 wide leaves the sender 296 - 8 - 90 = 198 at most.
        const qreal senderW =
            std::min(hfm.horizontalAdvance(sender_) + 1, std::max<qreal>(0, w - 8 - whenW));
        const qreal headH = head.lineHeightPx();
        p.setFont(headFont);
        p.setPen(c.text);
        p.drawText(QRectF(kSide, kVertical, senderW, headH), Qt::AlignLeft | Qt::AlignVCenter,
                   hfm.elidedText(sender_, Qt::ElideRight, senderW));
        p.setFont(whenStyle.font());
        p.setPen(c.textMuted);
        p.drawText(QRectF(kSide + senderW + 8, kVertical, whenW, headH),
                   Qt::AlignLeft | Qt::AlignVCenter, when_);

        const qreal top = kVertical + headH + 2;
        paintSnippet(p, QRectF(kSide, top, w, height() - top - kVertical + 1), c);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release must be inside the tile, so dragging off it before letting go cancels the
        // tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    int layoutLines(int width) const
    {
        // Before the first layout the width can be too small for the side margins; one line is
        // assumed then.
        if (width <= 0)
            return 1;
        QTextLayout layout(snippet_ ? snippet_->text : plain_, searchSans(12).font());
        layout.beginLayout();
        int n = 0;
        // Stops at three, because the caller needs no more than "one" or "two or more", and a long
        // text would be laid out for nothing.
        while (n < 3) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            ++n;
        }
        layout.endLayout();
        return n;
    }

    void paintSnippet(QPainter &p, const QRectF &area, const UlvoColors &c)
    {
        const TextStyle body = searchSans(12);
        const QFont font = body.font();
        const QString text = snippet_ ? snippet_->text : plain_;
        QTextLayout layout(text, font);
        QList<QTextLayout::FormatRange> formats;
        QTextCharFormat base;
        base.setForeground(snippet_ ? c.text : c.textSecondary);
        // The base format covers the whole text and comes first; the match's format is added over
        // part of it.
        formats.append({0, int(text.size()), base});
        if (snippet_) {
            // Keeps the range inside the text and its end at or after its start; an empty range
            // adds no mark.
            const int s = std::clamp(snippet_->matchStart, 0, int(text.size()));
            const int e = std::clamp(snippet_->matchEnd, s, int(text.size()));
            if (e > s) {
                QTextCharFormat mark;
                mark.setForeground(c.text);
                mark.setFontWeight(600);
                QColor bg = c.accent;
                bg.setAlphaF(0.35f);
                mark.setBackground(bg);
                formats.append({s, e - s, mark});
            }
        }
        layout.setFormats(formats);
        const qreal lineH = body.lineHeightPx();
        const QFontMetricsF fm(font);
        const qreal ellipsisW = fm.horizontalAdvance(QStringLiteral("…"));
        layout.beginLayout();
        QList<QTextLine> lines;
        // The third line is laid out but never drawn: its existence shows that the text goes on
        // past the second one.
        while (lines.size() < 3) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(area.width());
            // Each line is centred in a band of lineH, the height heightForWidth() counts with.
            // For a 14 px line in a 16.2 px band, the second line starts at 16.2 + 1.1 = 17.3.
            line.setPosition(QPointF(0, lines.size() * lineH + (lineH - line.height()) / 2));
            lines.append(line);
        }
        layout.endLayout();
        const bool cut = lines.size() > 2;
        p.save();
        p.translate(area.topLeft());
        for (int i = 0; i < std::min<int>(2, int(lines.size())); ++i) {
            if (i == 1 && cut) {
                // The second line ends in an ellipsis where the text goes on.
                p.save();
                // Clips the line short of the ellipsis' width, so that text reaching the right
                // edge doesn't run under it.
                p.setClipRect(QRectF(0, lineH, area.width() - ellipsisW, lineH));
                lines[i].draw(&p, QPointF());
                p.restore();
                p.setFont(font);
                p.setPen(snippet_ ? c.text : c.textSecondary);
                // Directly behind a short line, else at the right edge: with 296 of room and an
                // ellipsis 10 wide, a line of 250 puts it at 250 and one of 294 at 286.
                const qreal x = std::min(lines[i].naturalTextWidth(), area.width() - ellipsisW);
                p.drawText(QRectF(x, lineH, ellipsisW + 1, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("…"));
            } else {
                lines[i].draw(&p, QPointF());
            }
        }
        p.restore();
    }

    ChatMessage hit_;
    std::function<void()> onTap_;
    QString sender_;
    QString when_;
    std::optional<ChatSearchSnippet> snippet_;
    QString plain_;
};

// The 16 px ring, centred in a 44 px box.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        // A fixed height is valid before any layout has run, and dropDownHeight() reads it through
        // height().
        setFixedHeight(44);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new UlvoSpinner(16, 2, QColor(), this), 0, Qt::AlignCenter);
    }
};

// The line shown when a search found nothing. Its text is looked up at paint time, and its fixed
// height is read by dropDownHeight().
class NoHits : public QWidget {
public:
    explicit NoHits(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(int(std::ceil(14 + searchSans(12).lineHeightPx() + 14)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(searchSans(12).font());
        p.setPen(c.textSecondary);
        p.drawText(QRectF(12, 14, width() - 24, height() - 28), Qt::AlignLeft | Qt::AlignVCenter,
                   AppLocalizations::of(this).chromeSearchNoHits());
    }
};

class Magnifier : public QWidget {
public:
    explicit Magnifier(QWidget *parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        UlvoIcons::paint(p, QRectF(0, 0, 16, 16), QStringLiteral("search"),
                         UlvoContext::ulvo(this).textSecondary, 2);
    }
};

// Room on the card's sides and below it for its shadow.
constexpr int kShadowSide = 4;
// The constructor's margins, sizeHint() and paintEvent() all use these three, so the content stays
// on the painted card when one changes.
constexpr int kShadowTop = 0;
constexpr int kShadowBottom = 8;

} // namespace

// --- UlvoChatSearchPanel ------------------------------------------------------------------------

ChatSearchFn UlvoChatSearchPanel::storeSearch(ChatDatabase *database)
{
    // The returned function may outlive the database. The guarded pointer turns null then, and a
    // search answers with an empty list.
    QPointer<ChatDatabase> db(database);
    // Both strings are taken by value, since a coroutine keeps such parameters in its own frame
    // while suspended; references could dangle.
    return [db](QString chatJid, QString query) -> QCoro::Task<QList<ChatMessage>> {
        if (!db)
            co_return QList<ChatMessage> {};
        co_return co_await db->searchChatMessages(std::move(chatJid), std::move(query));
    };
}

UlvoChatSearchPanel::UlvoChatSearchPanel(UlvoChatSearchPanelInputs inputs, ChatSearchFn search,
                                         Scheduler *scheduler, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), search_(std::move(search)),
      scheduler_(scheduler ? scheduler : &Scheduler::system()), debounce_(*scheduler_, this)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *outer = new QVBoxLayout(this);
    // The extra pixel above and below leaves room for the card's border, and sizeHint() adds the
    // same two pixels.
    outer->setContentsMargins(kShadowSide, kShadowTop + 1, kShadowSide, kShadowBottom + 1);
    outer->setSpacing(0);

    top_ = new QWidget(this);
    top_->setFixedHeight(40);
    auto *row = new QHBoxLayout(top_);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(0);
    row->addWidget(new Magnifier(top_), 0, Qt::AlignVCenter);
    row->addSpacing(8);
    field_ = new QLineEdit(top_);
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setFont(searchSans(13).font());
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // Lets eventFilter() see presses on the field, which unfold a folded list.
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    close_ = new UlvoComposerIconButton(
        QStringLiteral("x"), QString(),
        [this] {
            if (inputs_.onClose)
                inputs_.onClose();
        },
        32, 16, top_);
    close_->setColor(UlvoContext::ulvo(this).textSecondary);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    outer->addWidget(top_);

    drop_ = new QWidget(this);
    auto *dropLayout = new QVBoxLayout(drop_);
    dropLayout->setContentsMargins(0, 1, 0, 0); // the divider is painted in the top pixel
    dropLayout->setSpacing(0);
    empty_ = new NoHits(drop_);
    spinner_ = new Spinner(drop_);
    scroll_ = ulvoClearScrollArea(drop_);
    // Created without a parent because the scroll area takes ownership in setWidget().
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // Stays the last item of this layout for good: rebuildHits() removes rows until one item is
    // left and inserts new ones before it.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rows_);
    dropLayout->addWidget(empty_);
    dropLayout->addWidget(spinner_);
    dropLayout->addWidget(scroll_);
    outer->addWidget(drop_);

    connect(field_, &QLineEdit::textChanged, this, [this] { onQuery(); });
    // Moving the cursor or changing the selection counts as activity too: it unfolds the list and
    // starts the delay again, even though the text is the same.
    connect(field_, &QLineEdit::cursorPositionChanged, this, [this] { onQuery(); });
    connect(field_, &QLineEdit::selectionChanged, this, [this] { onQuery(); });
    // Return picks the first of the hits held at that moment, and does nothing when there are
    // none.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (!hits_.isEmpty())
            pick(hits_.first());
    });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        close_->setColor(UlvoContext::ulvo(this).textSecondary);
        update();
    });
    // A null event asks for the texts alone, without the base class call or a rebuild, which
    // follows on the next line.
    changeEvent(nullptr);
    rebuild();
}

UlvoChatSearchPanel::~UlvoChatSearchPanel()
{
    // The pending delay and the running searches are ended first, since both would come back to
    // members that are about to go.
    debounce_.cancel();
    tasks_.close();
    // The field reports its last changes while it is destroyed, after the panel's members.
    disconnect(field_, nullptr, this, nullptr);
    field_->removeEventFilter(this);
}

QString UlvoChatSearchPanel::query() const
{
    return field_->text().trimmed();
}

void UlvoChatSearchPanel::onQuery()
{
    // Each change restarts the delay, so only a text left alone for kDebounce is searched. A
    // search already running goes on, and run() drops its answer if it no longer fits.
    debounce_.cancel();
    collapsed_ = false;
    const QString text = field_->text();
    if (!text.trimmed().isEmpty()) {
        // The old hits are kept during the new search; dropDown() decides by hitsQuery_ whether
        // they may still be shown.
        searching_ = true;
        debounce_.start(kDebounce, [this, text] { tasks_.spawn("[ChatSearch] run", run(text)); });
    } else {
        hits_.clear();
        hitsQuery_.clear();
        searching_ = false;
    }
    rebuild();
}

QCoro::Task<void> UlvoChatSearchPanel::run(QString text)
{
    const QString q = text.trimmed();
    if (q.isEmpty() || !search_)
        co_return;
    // Remembered before the wait, because the inputs can name another chat by the time the answer
    // arrives. An answer for "ab" that comes when the field shows "abc" is dropped, and searching_
    // stays set for the newer search.
    const QString chatJid = inputs_.chatJid;
    const QList<ChatMessage> answer = co_await guarded(tasks_, search_(chatJid, q));
    // Only while the answer still belongs to what the field shows.
    if (inputs_.chatJid != chatJid || query() != q)
        co_return;
    // Limits the list to the first 40 answers, as each of them becomes a widget. hitsQuery_ is set
    // along with it, so the pair always belongs together.
    hits_ = answer.mid(0, 40);
    hitsQuery_ = q;
    searching_ = false;
    rebuild();
}

void UlvoChatSearchPanel::pick(const ChatMessage &message)
{
    // Folding leaves the query and the hits in place, so the list can be opened again. While it is
    // folded, rebuild() doesn't touch the tiles.
    collapsed_ = true;
    field_->clearFocus();
    rebuild();
    if (inputs_.onPick)
        inputs_.onPick(message);
}

void UlvoChatSearchPanel::focusField()
{
    field_->setFocus(Qt::OtherFocusReason);
    // Selecting the text lets the next key replace the old query. If that changes the selection,
    // onQuery() has already unfolded the list; the test below covers the case where it was
    // selected before.
    field_->selectAll();
    if (!hits_.isEmpty() && collapsed_) {
        collapsed_ = false;
        rebuild();
    }
}

UlvoChatSearchPanel::DropDown UlvoChatSearchPanel::dropDown() const
{
    // The order of the tests matters: an empty field hides everything, and folding outranks hits
    // and spinner alike.
    const QString q = query();
    if (q.isEmpty())
        return DropDown::hidden;
    if (collapsed_)
        return DropDown::folded;
    // With hits for "ab", typing "abc" shows the spinner, and going back to "ab" shows the old
    // hits at once although a search is pending.
    if (!searching_ || hitsQuery_ == q)
        return hits_.isEmpty() ? DropDown::noHits : DropDown::hits;
    return DropDown::waiting;
}

QList<QWidget *> UlvoChatSearchPanel::hitRows() const
{
    QList<QWidget *> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        // The trailing stretch is an item without a widget and is left out.
        if (QWidget *w = rowsLayout_->itemAt(i)->widget())
            out << w;
    }
    return out;
}

void UlvoChatSearchPanel::rebuildHits()
{
    const QString q = query();
    // Nothing to do when the tiles already match; this also keeps the tiles alive when a repeated
    // search gives the same hits. A language change clears rowsBuilt_ to get past this test.
    if (rowsBuilt_ && builtQuery_ == q && builtHits_ == hits_)
        return;
    rowsBuilt_ = true;
    builtQuery_ = q;
    builtHits_ = hits_;
    // Removes from the front and leaves the last item, the stretch. Deleting a layout item doesn't
    // delete its widget, so both are deleted.
    while (rowsLayout_->count() > 1) {
        QLayoutItem *item = rowsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QString you = chatSearchYouLabel(AppLocalizations::of(this).chromeSearchYou());
    int i = 0;
    for (const ChatMessage &hit : hits_) {
        // The handler captures its own copy of the message, so replacing hits_ later doesn't
        // affect it.
        auto *tile = new HitTile(
            hit, q, inputs_.peerName, inputs_.isGroup, you, [this, hit] { pick(hit); }, rows_);
        rowsLayout_->insertWidget(i++, tile);
    }
}

int UlvoChatSearchPanel::dropDownHeight() const
{
    switch (dropDown()) {
    case DropDown::hidden:
    case DropDown::folded:
        return 0;
    case DropDown::waiting:
        return 1 + spinner_->height();
    case DropDown::noHits:
        return 1 + empty_->height();
    case DropDown::hits:
        break;
    }
    // Kept at 1 or more for a panel that has no real width yet.
    const int w = std::max(1, width() - 2 * kShadowSide);
    int h = 0;
    for (QWidget *row : hitRows())
        h += row->heightForWidth(w);
    // The 1 is the divider above the list. Three rows of 51 give 154; past kMaxListHeight the list
    // scrolls instead of growing.
    return 1 + std::min(h, kMaxListHeight);
}

void UlvoChatSearchPanel::rebuild()
{
    const DropDown d = dropDown();
    // The tiles must exist before dropDownHeight() is asked below, because it adds up the rows
    // that are in the layout.
    if (d == DropDown::hits)
        rebuildHits();
    drop_->setVisible(d != DropDown::hidden && d != DropDown::folded);
    empty_->setVisible(d == DropDown::noHits);
    spinner_->setVisible(d == DropDown::waiting);
    scroll_->setVisible(d == DropDown::hits);
    // Less the divider's pixel, which lies in the drop-down's top margin and not in the scroll
    // area.
    if (d == DropDown::hits)
        scroll_->setFixedHeight(dropDownHeight() - 1);
    updateGeometry();
    update();
}

QSize UlvoChatSearchPanel::sizeHint() const
{
    // With the list closed this is 0 + 1 + 40 + 0 + 8 + 1 = 50; the spinner adds 45.
    return QSize(480, kShadowTop + 1 + 40 + dropDownHeight() + kShadowBottom + 1);
}

QSize UlvoChatSearchPanel::minimumSizeHint() const
{
    return QSize(160, sizeHint().height());
}

void UlvoChatSearchPanel::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card =
        QRectF(rect()).adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
    UlvoBoxDecoration d;
    d.fill = c.surface;
    d.borderColor = c.border;
    d.borderWidth = 1;
    d.radius = 8;
    d.shadows = {UlvoShadow {QColor::fromRgbF(0, 0, 0, 0.28f), QPointF(0, 3), 8, 0}};
    UlvoPaint::paintBox(p, card, d);
    if (drop_->isVisible()) {
        // The centre of the pixel row that the drop-down's layout leaves free at its top.
        const qreal y = drop_->geometry().top() + 0.5;
        p.setPen(QPen(c.border, 1));
        p.drawLine(QPointF(card.left() + 1, y), QPointF(card.right() - 1, y));
    }
}

void UlvoChatSearchPanel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Another width can wrap the snippets into one line instead of two, so the list's height is
    // worked out again.
    if (dropDown() == DropDown::hits) {
        scroll_->setFixedHeight(dropDownHeight() - 1);
        updateGeometry();
    }
}

bool UlvoChatSearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_ && event->type() == QEvent::MouseButtonPress && collapsed_ &&
        !hits_.isEmpty()) {
        collapsed_ = false;
        rebuild();
    }
    // The press isn't consumed, so the field still places its cursor.
    return QWidget::eventFilter(watched, event);
}

void UlvoChatSearchPanel::changeEvent(QEvent *e)
{
    if (e)
        QWidget::changeEvent(e);
    if (!e || e->type() == QEvent::LanguageChange) {
        const AppLocalizations &t = AppLocalizations::of(this);
        field_->setPlaceholderText(t.chromeSearchHint());
        close_->setToolTip(t.chromeCloseChat());
        // The tiles hold translated text from when they were built, so they have to be made again.
        rowsBuilt_ = false;
        if (e)
            rebuild();
    }
}

} // namespace morvex
