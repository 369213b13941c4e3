// The message rows: one chat with every kind of row, light and dark, phone and desktop width.

#include "screen_registry.h"

#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/services/link_preview_service.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/rows/ulvo_text_reader.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDateTime>
#include <QPainter>
#include <QResizeEvent>

#include "wait_task.h"

namespace morvex::screens {

namespace {

using MessagePtr = std::shared_ptr<const ChatMessage>;

// The rows stacked from the bottom, newest last, as the message list lays them out.
class RowColumn : public QWidget {
public:
    explicit RowColumn(QWidget *parent = nullptr) : QWidget(parent) { }

    // Only stores the row. Nothing here listens for height changes, so all rows have to be added
    // before the column gets its first resize; a row that grows later keeps its old place until
    // the next one.
    void addRow(UlvoMessageRow *row) { rows_.append(row); }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    // Fills the column upwards from the bottom padding, with each row's height asked for at the
    // padded width. Rows that do not fit get a negative y and are cut off at the top.
    void relayout()
    {
        const QMarginsF pad = UlvoLayout::msgListPadding(ScreenMetrics::of(this));
        const int w = static_cast<int>(width() - pad.left() - pad.right());
        int bottom = static_cast<int>(height() - pad.bottom());
        for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
            const int h = rows_[i]->heightForWidth(w);
            rows_[i]->setGeometry(static_cast<int>(pad.left()), bottom - h, w, h);
            bottom -= h;
        }
    }

    QList<UlvoMessageRow *> rows_;
};

// Writes the messages of one chat between two fixed addresses. The counter lives here, so one seed
// must make all messages of a screen or their ids would repeat.
struct ChatSeed {
    QString own = QStringLiteral("alice@example.org");
    QString peer = QStringLiteral("bob@example.org");
    qint64 base = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    int n = 0;

    // minutes is the offset from base, so 3 gives base + 180000 ms. Nothing sorts the messages
    // afterwards: callers have to pass rising offsets in the order they append.
    ChatMessage message(bool outgoing, const QString &body, int minutes)
    {
        ChatMessage m;
        // Raises n before using it and the next line reuses it, so the first message is m1 with
        // s1.
        m.localId = QStringLiteral("m%1").arg(++n);
        m.stanzaId = QStringLiteral("s%1").arg(n);
        m.chatJid = peer;
        m.fromJid = outgoing ? own : peer;
        m.toJid = outgoing ? peer : own;
        m.body = body;
        m.isOutgoing = outgoing;
        m.deliveryStatus = outgoing ? 2 : 1;
        m.timestamp = base + minutes * 60'000LL;
        return m;
    }
};

// The context points at handoff and, in chatRows(), at previews, while the database options point
// at secrets. All of them live here together, and the struct stays on the heap for as long as the
// screen does.
struct ChatKeep {
    UlvoMessageRowContext context;
    SendHandoff handoff;
    // The link's card comes from the account's store, as after a restart.
    InMemorySecretStore secrets;
    // Declared after secrets, so it is destroyed before the store it was opened with. Null on the
    // long-message screens, which open no database.
    std::unique_ptr<ChatDatabase> db;
    LinkPreviewService previews;

    ~ChatKeep()
    {
        // The service holds a plain pointer to the database, so it is detached before the database
        // closes. close() is a task and has to be waited for, as the database object is destroyed
        // right after this body.
        previews.attachDatabase(nullptr);
        if (db)
            test::waitTask(db->close());
    }
};

// Used both for the stored preview and in the last message: the card appears only if the two
// strings match.
const QString kLakeLink = QStringLiteral("https://example.org/lake-trip");

Screen chatRows(const ScreenEnv &env)
{
    auto keep = std::make_shared<ChatKeep>();
    keep->context.handoff = &keep->handoff;
    ChatDatabaseOptions dbo;
    dbo.secrets = &keep->secrets;
    keep->db = test::waitTask(
        ChatDatabase::open(env.dataDir, dbNameForJid(QStringLiteral("alice@example.org")), dbo));
    // The order matters: the preview is stored first, then the service is attached and its prewarm
    // waited for, and only then are rows built. The card is thus there from the first layout, with
    // no fetch.
    test::waitTask(keep->db->putLinkPreview(
        {kLakeLink, QStringLiteral("example.org"), QStringLiteral("Lake trip on Saturday"),
         QStringLiteral("Boats leave the north pier at 10:00; bring warm clothes and snacks."),
         std::nullopt}));
    keep->previews.attachDatabase(keep->db.get());
    test::waitTask(keep->previews.waitForPrewarm());
    keep->context.previews = &keep->previews;
    auto *column = new RowColumn;
    ChatSeed seed;
    QList<ChatMessage> messages;
    messages << seed.message(false, QStringLiteral("Hi! Did you get the photos from Saturday?"), 0);
    messages << seed.message(false, QStringLiteral("The ones from the lake, I mean"), 1);
    {
        ChatMessage m = seed.message(true, QStringLiteral("Yes, they look great. Thanks!"), 3);
        // Points at s1, the first message. The row can look it up because the index built below
        // covers the whole window.
        m.replyToStanzaId = messages[0].stanzaId;
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("Sending the list again, see below"), 4);
        m.isEdited = true;
        messages << m;
    }
    {
        // The body is empty, so this row shows a forward alone; the next block adds the sender's
        // own words to one.
        ChatMessage m = seed.message(false, QString(), 5);
        m.forwardFromName = QStringLiteral("Carol");
        m.forwardBody = QStringLiteral("Tickets are on sale from Monday, 9:00");
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("Look what Carol wrote"), 6);
        m.forwardFromName = QStringLiteral("Carol");
        m.forwardBody = QStringLiteral("The boat leaves at 10, be there by 9:40");
        messages << m;
    }
    // The same text from both sides, so the incoming and the outgoing form of the nudge can be
    // compared.
    messages << seed.message(false, QStringLiteral("*nudge*"), 7);
    messages << seed.message(true, QStringLiteral("*nudge*"), 8);
    {
        ChatMessage m = seed.message(false, QString(), 9);
        m.attachmentUrl = QStringLiteral("https://media.example.org/voice/3a9c.m4a");
        m.attachmentMime = QStringLiteral("audio/mp4");
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QString(), 10);
        m.attachmentUrl = QStringLiteral("https://media.example.org/files/route-plan.pdf");
        m.attachmentMime = QStringLiteral("application/pdf");
        // Here the body repeats the attachment's address, whereas the voice message above leaves
        // its body empty. The screen covers both forms an attachment message can take.
        m.body = *m.attachmentUrl;
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("This one did not go out"), 11);
        // Replaces the 2 that message() gives to outgoing messages; the block below does the same
        // with 0. The texts say which state each row should show.
        m.deliveryStatus = 3;
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("Still on its way"), 12);
        m.deliveryStatus = 0;
        messages << m;
    }
    {
        ChatMessage m = seed.message(false, QStringLiteral("Wrong chat, sorry"), 13);
        m.isRetracted = true;
        messages << m;
    }
    // A full stop follows the link directly, so the link has to be read without it to match the
    // stored preview. The two codes at the end put emoticons into the same body.
    messages << seed.message(false,
                             QStringLiteral("Here is the page: ") + kLakeLink +
                                 QStringLiteral(". Bring a jacket, it gets cold :laugh: :cool:"),
                             14);
    QList<MessagePtr> window;
    for (const ChatMessage &m : messages)
        window.prepend(std::make_shared<const ChatMessage>(m));
    // Built once from the newest-first window and given to every row, so a reply can find its
    // original wherever it stands.
    const auto index = MessageIdIndex::of(window);
    for (int i = 0; i < messages.size(); ++i) {
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        in.message = std::make_shared<const ChatMessage>(messages[i]);
        in.chatTitle = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        // Compares with the older neighbour; the i > 0 test keeps the first row from reading
        // before the list.
        const bool grouped = i > 0 && messageSameGroup(messages[i - 1], messages[i]);
        in.grouped = grouped;
        in.groupStart = !grouped;
        in.showDayDivider = i == 0;
        // On the last row only, while the day divider is on the first, so both dividers appear
        // without meeting.
        in.showNewDivider = i == messages.size() - 1;
        in.isNewest = i == messages.size() - 1;
        in.messageIndex = index;
        // The list keeps a retracted message only while it leaves.
        in.exiting = messages[i].isRetracted;
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    s.keep = keep;
    return s;
}

MORVEX_SCREEN("chat-rows", (QList<QSize> {{390, 1480}, {1280, 1480}}), chatRows);
// A very long message from a peer whose name holds a direction override: the bubble shows the
// start of the text with "Show more"; the second screen is the reader "Show more" opens.
Screen longMessage(const ScreenEnv &, bool reader)
{
    // No database and no previews are set up: the context's previews pointer keeps its default,
    // and the destructor skips the close.
    auto keep = std::make_shared<ChatKeep>();
    keep->context.handoff = &keep->handoff;
    auto *column = new RowColumn;
    ChatSeed seed;
    QList<ChatMessage> messages;
    messages << seed.message(true, QStringLiteral("Can you send me the whole report?"), 0);
    QString body;
    const QString para = QStringLiteral(
        "The quarterly report covers the lake station, the north pier and the new boats. "
        "Numbers are up on last year; the details follow paragraph by paragraph. ");
    // Stops at the first length of 200000 or more, so the text overshoots by less than one
    // paragraph.
    while (body.size() < 200'000)
        body += para;
    // U+202E makes the text after it display right to left. It stands in the first line, so it
    // falls within the part the shortened bubble shows.
    messages << seed.message(false, QStringLiteral("Report attached below\u202Etxt.exe\n") + body,
                             1);
    QList<MessagePtr> window;
    for (const ChatMessage &m : messages)
        window.prepend(std::make_shared<const ChatMessage>(m));
    const auto index = MessageIdIndex::of(window);
    for (int i = 0; i < messages.size(); ++i) {
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        in.message = std::make_shared<const ChatMessage>(messages[i]);
        in.chatTitle = QStringLiteral("Bob\u202Eevil");
        in.ownInitial = QStringLiteral("A");
        in.showDayDivider = i == 0;
        in.isNewest = i == messages.size() - 1;
        in.messageIndex = index;
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    s.keep = keep;
    // Without the reader no callbacks are set, since the bubble screen has nothing to open or wait
    // for.
    if (reader) {
        s.afterShow = [](QWidget *w) {
            // Only bodies that carry a full text are opened, which passes over the short question
            // above the report.
            for (UlvoMessageBody *b : w->findChildren<UlvoMessageBody *>())
                if (b->inputs().fullText)
                    b->openReader();
        };
        // Looks the view up again on every poll, because it exists only after openReader(), and
        // then waits until the long text has been filled in.
        s.ready = [column] {
            auto *view = column->findChild<UlvoTextReaderView *>();
            return view && view->filled();
        };
    }
    return s;
}

} // namespace

// The registered function takes only the environment, so each lambda fixes the reader flag and
// both screens share one builder.
MORVEX_SCREEN("chat-long-message", (QList<QSize> {{390, 844}, {1280, 800}}),
              [](const ScreenEnv &env) { return longMessage(env, false); });
MORVEX_SCREEN("chat-long-message-reader", (QList<QSize> {{390, 844}, {1280, 800}}),
              [](const ScreenEnv &env) { return longMessage(env, true); });

} // namespace morvex::screens
