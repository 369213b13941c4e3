// The open chat: a short chat over the real holder and store, a long chat scrolled up with the
// jump button and its count, and the phone chat stack open over the roster column.

#include "screen_registry.h"

#include "../chat/list_test_support.h"
#include "chat_fixture.h"

#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/ulvo_chat_pane.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace morvex::screens {

namespace {

using test::ChatFixture;
using test::ChatSeed;
using test::ScriptedBackend;

SessionPtr sessionOf(const QString &jid, const QString &name)
{
    auto s = std::make_shared<ChatSession>();
    s->remoteJid = jid;
    s->displayName = name;
    return s;
}

// A pane filling a plain top-level window.
QWidget *framed(QWidget *content)
{
    // The window has no parent. Adding content to the layout makes it a child of the window, so
    // deleting the window also deletes the pane, and zero margins give the pane the whole
    // requested screen size.
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return window;
}

// Inputs shared by the three chat screens: closing does nothing, since there is no roster to
// return to, and the entry motion is skipped so that it does not show up in the drawn picture.
UlvoChatPaneInputs paneInputs()
{
    UlvoChatPaneInputs in;
    in.onClose = [] {};
    in.skipEnterMotion = true;
    return in;
}

// Held through Screen::keep. The pane works on a bloc owned by the fixture, so the fixture has to
// outlive the builder function that creates it.
struct FixtureKeep {
    std::unique_ptr<ChatFixture> fixture;
};

Screen shortChat(const ScreenEnv &)
{
    auto keep = std::make_shared<FixtureKeep>();
    keep->fixture = std::make_unique<ChatFixture>();
    ChatFixture &fx = *keep->fixture;
    Screen s;
    // open() runs only once waitForSessions() has succeeded. A failure is only logged and the pane
    // is still built; ready then stays false for as long as the list has no live rows.
    if (!fx.waitForSessions() || !fx.open(ChatSeed::bob()))
        qWarning("chat-short: the seeded chat did not open");
    auto *pane = new UlvoChatPane(&fx.bloc(), paneInputs(), {});
    s.widget = framed(pane);
    s.keep = keep;
    s.ready = [pane] { return pane->list() && pane->list()->liveRowCount() > 0; };
    return s;
}

// Alice's seeded history of every row kind, newest first, without a store: the screen scripts
// arrivals while the list is scrolled up.
struct ScriptedKeep {
    // The pane receives this backend's address, so the struct must stay in place on the heap for
    // as long as the pane lives.
    ScriptedBackend backend;
    // Stays 0 until scrollUpAndArrive() has published its messages; the ready check reads it.
    int arrived = 0;
};

constexpr int kLongHistory = 400;

std::shared_ptr<ScriptedKeep> longChatBackend()
{
    auto keep = std::make_shared<ScriptedKeep>();
    QList<MessagePtr> window;
    // Counts down from 399 to 0, so the highest index comes first and the list has the
    // newest-first order that activeMessages uses.
    for (int i = kLongHistory - 1; i >= 0; --i)
        window.append(std::make_shared<const ChatMessage>(
            ChatFixture::aliceHistoryMessage(i, kLongHistory, ChatFixture::kDefaultNow)));
    keep->backend.publish([&](ChatState &st) {
        st.ownJid = ChatSeed::own();
        st.activeChatJid = ChatSeed::alice();
        st.sessions = {sessionOf(ChatSeed::alice(), QStringLiteral("Alice"))};
        st.activeMessages = window;
        st.messagesEpoch = 1;
        st.contentEpoch = 1;
    });
    return keep;
}

// Scrolls the list up by px and, once it rests there, three messages arrive.
void scrollUpAndArrive(UlvoChatPane *pane, ScriptedKeep *keep, double px)
{
    UlvoChatMessageList *list = pane->list();
    // The scroll is bracketed like a real user gesture, and it comes before the publish below so
    // that the arrivals find the list away from its bottom.
    list->beginUserScroll();
    list->userScrollBy(px);
    list->endUserScroll();
    QList<MessagePtr> arrivals;
    const QStringList bodies = {QStringLiteral("Are you still there?"),
                                QStringLiteral("I found the tickets for Friday"),
                                QStringLiteral("Call me when you see this :)")};
    for (int i = 0; i < bodies.size(); ++i) {
        // Each arrival gets its own id and lies one, two or three minutes after kDefaultNow, so
        // the three have distinct times in the order of bodies.
        ChatMessage m =
            ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("arrival-%1").arg(i),
                                  ChatFixture::kDefaultNow + (i + 1) * 60'000, bodies[i]);
        arrivals.append(std::make_shared<const ChatMessage>(m));
    }
    // The lambda reads arrivals by reference, so publish has to run it before this function
    // returns.
    keep->backend.publish([&](ChatState &st) {
        QList<MessagePtr> next;
        // arrivals is oldest first while the state is newest first, hence the reverse walk: the
        // result is arrival-2, arrival-1, arrival-0, then the old history.
        for (auto it = arrivals.crbegin(); it != arrivals.crend(); ++it)
            next.append(*it);
        next += st.activeMessages;
        st.activeMessages = next;
        // Moves from 1 to 2 while messagesEpoch stays at 1: the content of the open chat has
        // changed, but it is still the same chat.
        ++st.contentEpoch;
    });
    // Set last, so a non-zero count means that both the scroll and the publish are done.
    keep->arrived = int(arrivals.size());
}

Screen longChatScrolledUp(const ScreenEnv &)
{
    auto keep = longChatBackend();
    auto *pane = new UlvoChatPane(&keep->backend, paneInputs(), {});
    Screen s;
    s.widget = framed(pane);
    s.keep = keep;
    // The callbacks capture a plain pointer; it stays valid because s.keep holds the owner.
    s.afterShow = [pane, k = keep.get()](QWidget *) { scrollUpAndArrive(pane, k, 1400); };
    s.ready = [pane, k = keep.get()] {
        UlvoScrollToBottomButton *button = pane->list()->jumpButton();
        // The arrived test rules out a picture taken before the scroll, and the jump test one
        // taken while the list is still moving.
        return k->arrived > 0 && button && button->isVisible() && !pane->list()->jumpRunning();
    };
    return s;
}

// The roster column behind the stack: rows of the conversation list as plain bars.
class RosterStandIn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 10; ++i) {
            // Rows are 68 apart starting at 72, so the tenth begins at 684 and its circle ends at
            // 728, inside the 844 height of the phone screen.
            const int y = 72 + i * 68;
            p.setPen(Qt::NoPen);
            p.setBrush(c.textMuted);
            p.setOpacity(0.25);
            p.drawEllipse(QRect(16, y, 44, 44));
            p.drawRoundedRect(QRect(72, y + 6, width() / 2, 12), 6, 6);
            p.drawRoundedRect(QRect(72, y + 26, width() / 3, 10), 5, 5);
            p.setOpacity(1);
        }
    }
};

Screen phoneStackOpen(const ScreenEnv &)
{
    auto keep = longChatBackend();
    auto *pane = new UlvoChatPane(&keep->backend, paneInputs(), {});
    // The stack is the top-level widget itself, so it is not passed through framed().
    auto *stack = new UlvoPhoneChatStack(true, pane, new RosterStandIn, [] {});
    Screen s;
    s.widget = stack;
    s.keep = keep;
    s.ready = [stack, pane] {
        return !stack->animating() && stack->value() >= 1.0 && pane->list()->liveRowCount() > 0;
    };
    return s;
}

// The parentheses around each QList keep the commas inside its braces from splitting the macro's
// arguments.
MORVEX_SCREEN("chat-short", (QList<QSize> {{800, 1000}, {1280, 800}}), shortChat);
MORVEX_SCREEN("chat-long-scrolled", (QList<QSize> {{800, 1000}, {1280, 800}}), longChatScrolledUp);
MORVEX_SCREEN("chat-phone-stack", (QList<QSize> {{390, 844}}), phoneStackOpen);

} // namespace

} // namespace morvex::screens
