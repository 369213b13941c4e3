#pragma once

// Helpers of the message list tests: a scripted holder for states that no store reaches, a
// plain stand-in row with a predictable height, and message makers.

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex::test {

// A holder whose answers the test sets. Publishes like ChatBloc: every state with the previous
// one, synchronously.
class ScriptedBackend final : public MessageListBackend {
public:
    const ChatState &state() const override { return state_; }
    bool canLoadOlderHistory() const override { return canLoad; }
    bool canFetchOlderFromServer() const override { return canFetch; }
    bool canRequestOlderHistory() const override { return canLoad || canFetch; }
    bool detachedWindow() const override { return detached; }
    QCoro::Task<void> loadOlderMessages() override
    {
        ++olderCalls;
        if (onLoadOlder)
            onLoadOlder();
        co_return;
    }
    void setListScrolling(bool scrolling) override
    {
        listScrolling = scrolling;
        scrollingCalls.append(scrolling);
    }
    QCoro::Task<void> returnToLatest() override
    {
        ++returnCalls;
        detached = false;
        co_return;
    }
    QCoro::Task<void> revealSearchHit(QString localId) override
    {
        reveals.append(localId);
        co_return;
    }
    void dispatch(ChatEvent event) override { events.append(std::move(event)); }
    QString deleteFailedText() const override { return QStringLiteral("Couldn't delete"); }

    void publish(const std::function<void(ChatState &)> &mutate)
    {
        ChatState next = state_;
        mutate(next);
        const ChatState previous = state_;
        state_ = next;
        emit stateChanged(state_, previous);
    }
    void failDelete(const QString &localId) { emit messageDeleteFailed(localId); }

    bool canLoad = false;
    bool canFetch = false;
    bool detached = false;
    bool listScrolling = false;
    int olderCalls = 0;
    int returnCalls = 0;
    QList<bool> scrollingCalls;
    QStringList reveals;
    QList<ChatEvent> events;
    std::function<void()> onLoadOlder;

private:
    ChatState state_;
};

// A row of a known height: 44 px plus 19 px per 40 characters of body, shrinking with its exit
// clock. It tells the list about every change of its height like a real row does.
class StandInRow final : public QWidget {
public:
    explicit StandInRow(const MessageListRowInputs &in, QWidget *parent)
        : QWidget(parent)
    {
        setInputs(in);
    }
    static int naturalHeight(const ChatMessage &m, bool dayDivider)
    {
        return 44 + 19 * int(m.body.size() / 40) + (dayDivider ? 40 : 0);
    }
    void setInputs(const MessageListRowInputs &in)
    {
        if (anim_ != in.exitAnimation) {
            if (anim_)
                anim_->disconnect(this);
            anim_ = in.exitAnimation;
            if (anim_)
                connect(anim_, &QVariantAnimation::valueChanged, this, [this] { updateGeometry(); });
        }
        inputs = in;
        extra_ = 0;
        updateGeometry();
        update();
    }
    // Grows the row as a loaded link card would.
    void grow(int px)
    {
        extra_ += px;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override
    {
        const int full = naturalHeight(*inputs.message, inputs.showDayDivider) + extra_;
        if (anim_ && inputs.exiting)
            return int(std::lround(full * (1.0 - anim_->currentValue().toReal())));
        return full;
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }

    MessageListRowInputs inputs;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect().adjusted(0, 1, 0, -1), inputs.message->isOutgoing ? QColor(220, 240, 220)
                                                                             : QColor(235, 235, 250));
    }

private:
    QPointer<QVariantAnimation> anim_;
    int extra_ = 0;
};

class StandInRowFactory final : public MessageListRowFactory {
public:
    QWidget *create(const MessageListRowInputs &in, QWidget *parent) override
    {
        ++created;
        return new StandInRow(in, parent);
    }
    void update(QWidget *row, const MessageListRowInputs &in) override
    {
        ++updates;
        static_cast<StandInRow *>(row)->setInputs(in);
    }
    int created = 0;
    int updates = 0;
};

inline QString peerJid()
{
    return QStringLiteral("peer@morvex.test");
}
inline QString ownJid()
{
    return QStringLiteral("me@morvex.test");
}

// Message i of a history of the peer chat, 0 the oldest; every third is own.
inline MessagePtr historyMessage(int i, qint64 baseTs = 1'772'000'000'000, int spacingMs = 60'000)
{
    auto m = std::make_shared<ChatMessage>();
    m->chatJid = peerJid();
    m->localId = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
    m->isOutgoing = i % 3 == 2;
    m->fromJid = m->isOutgoing ? ownJid() : peerJid() + QStringLiteral("/phone");
    m->toJid = m->isOutgoing ? peerJid() : ownJid();
    m->timestamp = baseTs + qint64(i) * spacingMs;
    m->deliveryStatus = 1;
    // Bodies of a few lengths, so rows differ in height.
    const int len = (i * 37) % 150;
    m->body = QStringLiteral("Message %1 ").arg(i) + QString(len, QLatin1Char('x'));
    return m;
}

// Newest first, as the window holds it: [from, to) with the newest (to - 1) first.
inline QList<MessagePtr> historyWindow(int from, int to)
{
    QList<MessagePtr> out;
    out.reserve(to - from);
    for (int i = to - 1; i >= from; --i)
        out.append(historyMessage(i));
    return out;
}

} // namespace morvex::test
