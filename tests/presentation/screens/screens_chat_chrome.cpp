// The open chat's header in its variants, the in-chat search card, and the command palette.

#include "screen_registry.h"

#include "chat_fixture.h"
#include "domain/jid_helpers.h"
#include "presentation/chat/chrome/ulvo_chat_header.h"
#include "presentation/chat/chrome/ulvo_chat_search_panel.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "wait_task.h"

#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>

namespace morvex::screens {

namespace {

using test::ChatFixture;
using test::ChatSeed;

const QList<QSize> &chromeSizes()
{
    static const QList<QSize> sizes = {QSize(390, 844), QSize(800, 1000), QSize(1280, 800)};
    return sizes;
}

// A fixture whose carol has a birthday today and a status text.
std::shared_ptr<ChatFixture> fixture()
{
    ChatFixture::Options o;
    o.createBloc = false;
    auto fx = std::make_shared<ChatFixture>(o);
    ChatSession carol = test::waitTask(fx->db().getSession(ChatSeed::carol())).value();
    carol.xstatusBirthday = true;
    carol.statusText = QStringLiteral("Coffee break, back at two");
    test::waitTask(fx->db().upsertSession(carol));
    ChatSession bob = test::waitTask(fx->db().getSession(ChatSeed::bob())).value();
    bob.statusText = QStringLiteral("On holiday until Monday");
    test::waitTask(fx->db().upsertSession(bob));
    fx->createBloc();
    fx->waitForSessions();
    return fx;
}

// The pane's frame around the header, with a surface below it.
class PaneFrame : public QWidget {
public:
    PaneFrame() = default;
    QWidget *header = nullptr;
    QWidget *overlay = nullptr; // placed 8 px inside the area under the header

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const QMarginsF wrap = UlvoLayout::chatHeaderWrap(ScreenMetrics::of(this));
        const int w = int(width() - wrap.left() - wrap.right());
        const int h = header->sizeHint().height();
        header->setGeometry(int(wrap.left()), int(wrap.top()), w, h);
        if (overlay) {
            const int top = int(wrap.top()) + h + int(wrap.bottom()) + 8;
            const int ow = width() - 16;
            const int oh = overlay->hasHeightForWidth() ? overlay->heightForWidth(ow)
                                                        : overlay->sizeHint().height();
            overlay->setGeometry(8, top, ow, oh);
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::LayoutRequest) {
            QResizeEvent r(size(), size());
            resizeEvent(&r);
        }
        return QWidget::event(e);
    }
};

struct Keep {
    std::shared_ptr<ChatFixture> fx;
};

Screen headerScreen(const QString &jid)
{
    auto fx = fixture();
    fx->open(jid);
    auto *frame = new PaneFrame;
    UlvoChatHeaderInputs in;
    const ChatState &s = fx->state();
    const bool own = jid == ChatSeed::own();
    in.title = own ? AppLocalizations::of().cmdk_savedMessages() : displayNameFor(s, jid);
    in.onClose = [] {};
    in.onSearch = [] {};
    if (!own)
        in.onNudge = [] {};
    if (!own && !isGroupChatJid(jid))
        in.onVerify = [] {};
    frame->header = new UlvoChatHeader(&fx->bloc(), in, nullptr, frame);
    Screen screen;
    screen.widget = frame;
    screen.keep = std::make_shared<Keep>(Keep {fx});
    return screen;
}

Screen searchScreen(const QString &query)
{
    auto fx = fixture();
    fx->open(ChatSeed::alice());
    auto *frame = new PaneFrame;
    UlvoChatHeaderInputs in;
    in.title = displayNameFor(fx->state(), ChatSeed::alice());
    in.searchOpen = true;
    in.onNudge = [] {};
    in.onVerify = [] {};
    frame->header = new UlvoChatHeader(&fx->bloc(), in, nullptr, frame);
    auto *panel =
        new UlvoChatSearchPanel({ChatSeed::alice(), in.title, false, {}, {}},
                                UlvoChatSearchPanel::storeSearch(&fx->db()), nullptr, frame);
    frame->overlay = panel;
    Screen screen;
    screen.widget = frame;
    screen.keep = std::make_shared<Keep>(Keep {fx});
    screen.afterShow = [panel, query](QWidget *) { panel->field()->setText(query); };
    screen.ready = [panel] {
        const auto d = panel->dropDown();
        return d == UlvoChatSearchPanel::DropDown::hits ||
            d == UlvoChatSearchPanel::DropDown::noHits;
    };
    return screen;
}

// Something to dim and blur behind the palette: a column of conversation names.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QStringList names) : names_(std::move(names)) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.fillRect(rect(), c.canvas);
        p.fillRect(QRect(0, 0, std::min(320, width()), height()), c.sidebarTop);
        p.setPen(c.text);
        int y = 24;
        for (const QString &n : names_) {
            p.drawText(QRect(20, y, 280, 24), Qt::AlignLeft | Qt::AlignVCenter, n);
            y += 48;
        }
    }

private:
    QStringList names_;
};

Screen paletteScreen(const QString &query)
{
    auto fx = fixture();
    QStringList names;
    for (const SessionPtr &s : fx->state().sessions)
        names << displayLabel(s->displayName, s->remoteJid);
    auto *backdrop = new Backdrop(names);
    UlvoCommandPaletteInputs in;
    for (const SessionPtr &s : fx->state().sessions)
        in.sessions << *s;
    in.ownJid = fx->state().ownJid;
    in.inMessagesView = true;
    in.isAdmin = true;
    ChatDatabase *db = &fx->db();
    in.bodySearch = [db](QString text) -> QCoro::Task<QSet<QString>> {
        const QStringList jids = co_await db->chatJidsMatchingQuery(text);
        co_return QSet<QString>(jids.begin(), jids.end());
    };
    in.onClose = [] {};
    auto *palette = new UlvoCommandPalette(in, nullptr, backdrop);
    Screen screen;
    screen.widget = backdrop;
    screen.keep = std::make_shared<Keep>(Keep {fx});
    screen.afterShow = [palette, query](QWidget *w) {
        palette->setGeometry(w->rect());
        palette->show();
        palette->raise();
        palette->refreshSnapshot();
        palette->field()->setText(query);
    };
    screen.ready = [palette, query] { return query.isEmpty() || !palette->bodyHits().isEmpty(); };
    return screen;
}

} // namespace

MORVEX_SCREEN("chat-header-own", chromeSizes(),
              [](const ScreenEnv &) { return headerScreen(ChatSeed::own()); });
MORVEX_SCREEN("chat-header-group", chromeSizes(),
              [](const ScreenEnv &) { return headerScreen(ChatSeed::group()); });
MORVEX_SCREEN("chat-header-online-xstatus-birthday", chromeSizes(),
              [](const ScreenEnv &) { return headerScreen(ChatSeed::carol()); });
MORVEX_SCREEN("chat-header-offline", chromeSizes(),
              [](const ScreenEnv &) { return headerScreen(ChatSeed::bob()); });
MORVEX_SCREEN("chat-search-hits", chromeSizes(),
              [](const ScreenEnv &) { return searchScreen(QStringLiteral("the")); });
MORVEX_SCREEN("chat-search-no-hits", chromeSizes(),
              [](const ScreenEnv &) { return searchScreen(QStringLiteral("xylophone")); });
MORVEX_SCREEN("palette-start", chromeSizes(),
              [](const ScreenEnv &) { return paletteScreen(QString()); });
MORVEX_SCREEN("palette-search", chromeSizes(),
              [](const ScreenEnv &) { return paletteScreen(QStringLiteral("re")); });

} // namespace morvex::screens
