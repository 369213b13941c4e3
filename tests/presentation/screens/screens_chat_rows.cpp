// The message rows: one chat with every kind of row, light and dark, phone and desktop width.

#include "screen_registry.h"

#include "presentation/chat/send_handoff.h"
#include "presentation/chat/ulvo_message_row.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDateTime>
#include <QPainter>
#include <QResizeEvent>

namespace morvex::screens {

namespace {

using MessagePtr = std::shared_ptr<const ChatMessage>;

// The rows stacked from the bottom, newest last, as the message list lays them out.
class RowColumn : public QWidget {
public:
    explicit RowColumn(QWidget *parent = nullptr) : QWidget(parent) { }

    void addRow(UlvoMessageRow *row) { rows_.append(row); }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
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

struct ChatSeed {
    QString own = QStringLiteral("alice@example.org");
    QString peer = QStringLiteral("bob@example.org");
    qint64 base = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    int n = 0;

    ChatMessage message(bool outgoing, const QString &body, int minutes)
    {
        ChatMessage m;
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

struct ChatKeep {
    UlvoMessageRowContext context;
    SendHandoff handoff;
};

Screen chatRows(const ScreenEnv &)
{
    auto keep = std::make_shared<ChatKeep>();
    keep->context.handoff = &keep->handoff;
    auto *column = new RowColumn;
    ChatSeed seed;
    QList<ChatMessage> messages;
    messages << seed.message(false, QStringLiteral("Hi! Did you get the photos from Saturday?"), 0);
    messages << seed.message(false, QStringLiteral("The ones from the lake, I mean"), 1);
    messages << seed.message(true, QStringLiteral("Yes, they look great. Thanks!"), 3);
    {
        ChatMessage m = seed.message(true, QStringLiteral("Sending the list again, see below"), 4);
        m.isEdited = true;
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("This one did not go out"), 5);
        m.deliveryStatus = 3;
        messages << m;
    }
    {
        ChatMessage m = seed.message(true, QStringLiteral("Still on its way"), 6);
        m.deliveryStatus = 0;
        messages << m;
    }
    messages << seed.message(false,
                             QStringLiteral("Here is the page: https://example.org/lake-trip. "
                                            "Bring a jacket, it gets cold :laugh: :cool:"),
                             8);
    for (int i = 0; i < messages.size(); ++i) {
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        in.message = std::make_shared<const ChatMessage>(messages[i]);
        in.chatTitle = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        const bool grouped = i > 0 && messages[i - 1].isOutgoing == messages[i].isOutgoing;
        in.grouped = grouped;
        in.groupStart = !grouped;
        in.showDayDivider = i == 0;
        in.showNewDivider = i == messages.size() - 1;
        in.isNewest = i == messages.size() - 1;
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    s.keep = keep;
    return s;
}

MORVEX_SCREEN("chat-rows", (QList<QSize> {{390, 844}, {1280, 800}}), chatRows);

} // namespace

} // namespace morvex::screens
