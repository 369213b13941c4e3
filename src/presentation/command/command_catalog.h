#pragma once

// The model behind the command palette: entries for conversations, rooms, contacts, views and
// actions, grouped into a fixed start page or into search results. Pure functions over values:
// nothing is kept between calls and nothing touches storage or the network. The shell carries
// out an activated entry by its id alone ("c:", "r:", "p:" and a bare JID; "v:" and a view;
// "a:" and an action).

#include "domain/chat_records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace morvex {

enum class CmdkMode { all, contacts, rooms, commands };

struct CmdkQuery {
    CmdkMode mode = CmdkMode::all;
    QString text; // without its prefix, trimmed and lower-cased
    bool operator==(const CmdkQuery &) const = default;
};

enum class CmdkKind { conversation, room, contact, view, action };

enum class CmdkGlyph {
    avatar,
    bell,
    bot,
    calendar,
    close,
    hash,
    link,
    mail,
    messageCircle,
    messageSquare,
    notebookPen,
    scanSearch,
    search,
    settings,
    squarePen,
    users,
};

struct CmdkItem {
    QString id;
    CmdkKind kind = CmdkKind::conversation;
    QString title;
    QString subtitle;
    QString detail;
    QStringList keywords;
    qint64 unread = 0;
    bool attention = false;
    CmdkGlyph glyph = CmdkGlyph::avatar;
    bool operator==(const CmdkItem &) const = default;
};

struct CmdkGroup {
    QString title;
    QList<CmdkItem> items; // never empty
    bool operator==(const CmdkGroup &) const = default;
};

struct CommandPaletteModel {
    CmdkQuery query;
    QList<CmdkGroup> groups;
    bool isDefault = false; // the start page

    // Every item of every group, in group order; row indexes and the selection are positions
    // in this list.
    QList<CmdkItem> flat() const;
    bool operator==(const CommandPaletteModel &) const = default;
};

struct CmdkContact {
    QString name;
    QString jid;
    QString role;
    QString group;
    bool operator==(const CmdkContact &) const = default;
};

struct CmdkRoom {
    QString jid;
    QString title;
    QString subtitle;
    QString preview;
    qint64 unread = 0;
    bool typing = false;
    bool operator==(const CmdkRoom &) const = default;
};

// Room hooks carried along for rooms that are not conversations; no operation reads them yet.
struct CmdkRoomHooks {
    bool operator==(const CmdkRoomHooks &) const = default;
};

struct SessionCmdkRoomSource {
    QList<ChatSession> sessions;
    CmdkRoomHooks hooks;
    QList<CmdkRoom> extraRooms;
    std::function<QString(const ChatSession &)> previewFor;

    // The rooms among the conversations, in order, then the extra rooms.
    QList<CmdkRoom> load() const;
};

struct CmdkLabels {
    QString needsAttention = QStringLiteral("Needs attention");
    QString messages = QStringLiteral("Messages");
    QString rooms = QStringLiteral("Rooms");
    QString contacts = QStringLiteral("Contacts");
    QString views = QStringLiteral("Views");
    QString actions = QStringLiteral("Actions");
    QString settings = QStringLiteral("Settings");
    QString sendFeedback = QStringLiteral("Send feedback");
    QString createInvite = QStringLiteral("Create invite");
    QString newChat = QStringLiteral("New chat");
    QString findInChat = QStringLiteral("Find in this chat");
    QString typing = QStringLiteral("typing…");
    QString mail = QStringLiteral("Mail");
    QString notes = QStringLiteral("Notes");
    QString calendar = QStringLiteral("Calendar");
    QString reminders = QStringLiteral("Reminders");
    QString agentMail = QStringLiteral("Agent's Mail");
    QString search = QStringLiteral("Search");
};

// ">" commands, "@" contacts, "#" rooms (tested in this order), else all.
CmdkQuery parseCmdkQuery(const QString &text);
// Tags dropped, white space runs as one blank, trimmed.
QString cmdkPlain(const QString &text);

struct CommandPaletteInputs {
    QString query;
    QList<ChatSession> sessions; // roster order, rooms included
    QList<CmdkRoom> loadedRooms;
    QList<CmdkContact> contacts;
    std::optional<QString> ownJid;
    std::optional<QString> activeJid;
    QSet<QString> bodyHits;
    CmdkLabels labels;
    std::function<QString(const ChatSession &)> titleFor;
    std::function<QString(const ChatSession &)> previewFor;
    bool inMessagesView = false;
    bool isAdmin = false;
    bool showDemoChrome = false;
};

CommandPaletteModel buildCommandPalette(const CommandPaletteInputs &in);

} // namespace morvex
