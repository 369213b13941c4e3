/*
 * Builds the palette's whole content from one set of inputs. The query is parsed first, then
 * sessions, rooms and contacts become items with prefixed ids, and two fixed tables supply views
 * and actions. A query with neither prefix nor text gives a start page of short, capped groups;
 * any other query filters the full lists by mode and text. Both paths drop empty groups, and item
 * order follows the inputs except for the start page's rooms, which are ranked by unread state.
 */
#include "presentation/command/command_catalog.h"

#include "domain/jid_helpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace morvex {

QList<CmdkItem> CommandPaletteModel::flat() const
{
    QList<CmdkItem> out;
    for (const CmdkGroup &g : groups)
        out += g.items;
    return out;
}

CmdkQuery parseCmdkQuery(const QString &text)
{
    const QString t = text.trimmed();
    CmdkQuery q;
    const auto prefixed = [&](QChar prefix, CmdkMode mode) {
        if (!t.startsWith(prefix))
            return false;
        q.mode = mode;
        // Only one prefix is taken off, and the second trim removes blanks behind it: " > Set "
        // becomes commands with "set", while "@#x" becomes contacts with "#x".
        q.text = t.mid(1).trimmed().toLower();
        return true;
    };
    // The short circuit stops at the first prefix that fits, so at most one call writes to q.
    if (prefixed(QLatin1Char('>'), CmdkMode::commands) ||
        prefixed(QLatin1Char('@'), CmdkMode::contacts) ||
        prefixed(QLatin1Char('#'), CmdkMode::rooms))
        return q;
    q.mode = CmdkMode::all;
    q.text = t.toLower();
    return q;
}

namespace {

// Text the two replacements and the trim below leave as it is: no tag, no white space but single
// spaces, none at either end. The palette's second lines mostly are, on every keystroke.
bool alreadyPlain(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.front().isSpace() || text.back().isSpace())
        return false;
    QChar previous;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return, the ones
        // \s matches besides the blank. A lone "<" also leads to the slower path, which then keeps
        // it if no tag follows.
        if (u == u'<' || (u >= 0x09 && u <= 0x0D) || (u == u' ' && previous == u' '))
            return false;
        previous = c;
    }
    return true;
}

} // namespace

QString cmdkPlain(const QString &text)
{
    if (alreadyPlain(text))
        return text;
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString s = text;
    // Tags become a blank rather than nothing, so words on both sides stay apart: "one<br>two"
    // gives "one two". The white space step must come second to merge the blanks this adds.
    s.replace(tags, QStringLiteral(" "));
    s.replace(spaces, QStringLiteral(" "));
    return s.trimmed();
}

namespace {

QString withoutOneHash(const QString &title)
{
    // Takes off a single sign, so "##dev" becomes "#dev".
    return title.startsWith(QLatin1Char('#')) ? title.mid(1) : title;
}

} // namespace

QList<CmdkRoom> SessionCmdkRoomSource::load() const
{
    QList<CmdkRoom> out;
    for (const ChatSession &s : sessions) {
        if (!isGroupChatJid(s.remoteJid))
            continue;
        CmdkRoom r;
        r.jid = s.remoteJid;
        r.title = withoutOneHash(displayLabel(s.displayName, s.remoteJid));
        r.subtitle = s.groupSubject ? s.groupSubject->trimmed() : QString();
        r.preview = previewFor ? previewFor(s) : QString();
        r.unread = s.unreadCount;
        r.typing = s.chatState == QStringLiteral("composing");
        out << r;
    }
    // Extra rooms are appended as they are, with no check for a JID already listed above.
    out += extraRooms;
    return out;
}

namespace {

struct CatalogEntry {
    QString id;
    QString title;
    QStringList keywords;
    CmdkGlyph glyph;
    bool present;
};

CmdkItem fixedItem(CmdkKind kind, const CatalogEntry &e)
{
    CmdkItem it;
    it.id = e.id;
    it.kind = kind;
    it.title = e.title;
    it.keywords = e.keywords;
    it.glyph = e.glyph;
    return it;
}

QList<CmdkItem> views(const CommandPaletteInputs &in)
{
    const CmdkLabels &l = in.labels;
    const bool demo = in.showDemoChrome;
    // Row order matters: the start page shows only the first three present rows. Without the demo
    // entries that is messages and settings; with them, rooms is the third. The keywords are fixed
    // English words, so they match even when the labels are in another language.
    const QList<CatalogEntry> table = {
        {"v:messages", l.messages, {"messages"}, CmdkGlyph::messageCircle, true},
        {"v:settings", l.settings, {"settings"}, CmdkGlyph::settings, true},
        {"v:rooms", l.rooms, {"rooms"}, CmdkGlyph::hash, demo},
        {"v:contacts", l.contacts, {"contacts"}, CmdkGlyph::users, demo},
        {"v:mail", l.mail, {"mail"}, CmdkGlyph::mail, demo},
        {"v:notes", l.notes, {"notes"}, CmdkGlyph::notebookPen, demo},
        {"v:calendar", l.calendar, {"calendar"}, CmdkGlyph::calendar, demo},
        {"v:reminders", l.reminders, {"reminders"}, CmdkGlyph::bell, demo},
        {"v:agentmail", l.agentMail, {"agentmail"}, CmdkGlyph::bot, demo},
        {"v:search", l.search, {"search"}, CmdkGlyph::search, demo},
    };
    QList<CmdkItem> out;
    for (const CatalogEntry &e : table) {
        if (e.present)
            out << fixedItem(CmdkKind::view, e);
    }
    return out;
}

QList<CmdkItem> actions(const CommandPaletteInputs &in)
{
    const CmdkLabels &l = in.labels;
    // Finding in a chat needs an open chat that is also on screen.
    const bool find = in.activeJid && !in.activeJid->isEmpty() && in.inMessagesView;
    // The start page cuts this list at three as well. With find present it shows new chat,
    // feedback and find, and settings drops out; without find, settings moves up to third place.
    // Searching still reaches every present row.
    const QList<CatalogEntry> table = {
        {"a:new-chat", l.newChat, {"new", "chat", "compose"}, CmdkGlyph::squarePen, true},
        {"a:feedback", l.sendFeedback, {"feedback", "bug"}, CmdkGlyph::messageSquare, true},
        {"a:find", l.findInChat, {"find", "search"}, CmdkGlyph::search, find},
        {"a:settings", l.settings, {"options", "prefs"}, CmdkGlyph::settings, true},
        {"a:invite", l.createInvite, {"invite", "admin"}, CmdkGlyph::link, in.isAdmin},
    };
    QList<CmdkItem> out;
    for (const CatalogEntry &e : table) {
        if (e.present)
            out << fixedItem(CmdkKind::action, e);
    }
    return out;
}

int tier(const CmdkItem &room)
{
    if (room.attention)
        return 0;
    return room.unread >= 1 ? 1 : 2;
}

void addGroup(QList<CmdkGroup> &groups, const QString &title, const QList<CmdkItem> &items)
{
    // Keeps the rule that a group in the model has at least one item.
    if (!items.isEmpty())
        groups.append({title, items});
}

QList<CmdkGroup> defaultGroups(const QList<CmdkItem> &conversations, const QList<CmdkItem> &rooms,
                               const QList<CmdkItem> &viewItems, const QList<CmdkItem> &actionItems,
                               const QString &activeId, const CmdkLabels &labels)
{
    QList<CmdkItem> attention;
    for (const CmdkItem &c : conversations) {
        if (c.attention && c.id != activeId)
            attention << c;
    }
    for (const CmdkItem &r : rooms) {
        if (r.attention && r.id != activeId)
            attention << r;
    }
    QSet<QString> attentionIds;
    for (const CmdkItem &a : attention)
        attentionIds.insert(a.id);

    QList<CmdkItem> messages;
    for (const CmdkItem &c : conversations) {
        // Only conversations with nothing unread are taken, so none is listed here and under
        // attention at once. The active chat is left out, and the limit of five counts accepted
        // items only.
        if (c.unread == 0 && c.id != activeId && messages.size() < 5)
            messages << c;
    }

    QList<CmdkItem> roomItems;
    for (const CmdkItem &r : rooms) {
        if (r.id != activeId && !attentionIds.contains(r.id))
            roomItems << r;
    }
    // Sorting before the cut to four lets unread rooms displace earlier read ones: with unread
    // counts 0, 0, 0, 0, 2 the last room comes first. The stable sort keeps the incoming order
    // within a rank.
    std::stable_sort(roomItems.begin(), roomItems.end(),
                     [](const CmdkItem &a, const CmdkItem &b) { return tier(a) < tier(b); });

    QList<CmdkGroup> groups;
    addGroup(groups, labels.needsAttention, attention.mid(0, 6));
    addGroup(groups, labels.messages, messages);
    addGroup(groups, labels.rooms, roomItems.mid(0, 4));
    addGroup(groups, labels.views, viewItems.mid(0, 3));
    addGroup(groups, labels.actions, actionItems.mid(0, 3));
    return groups;
}

bool allowed(CmdkMode mode, CmdkKind kind)
{
    switch (mode) {
    case CmdkMode::all:
        return true;
    case CmdkMode::contacts:
        return kind == CmdkKind::conversation || kind == CmdkKind::contact;
    case CmdkMode::rooms:
        return kind == CmdkKind::room;
    case CmdkMode::commands:
        return kind == CmdkKind::view || kind == CmdkKind::action;
    }
    return false;
}

bool bodyHit(const CmdkItem &item, const QSet<QString> &hits)
{
    // For conversations and rooms the hits are looked up by bare JID, so the two-character prefix
    // is cut off first. Other items are looked up by their full id.
    if (item.id.startsWith(QLatin1String("c:")) || item.id.startsWith(QLatin1String("r:")))
        return hits.contains(item.id.mid(2));
    return hits.contains(item.id);
}

bool matches(const CmdkItem &item, const CmdkQuery &q, const QSet<QString> &hits)
{
    // Relies on buildCommandPalette giving the own chat an empty subtitle and other conversations
    // their JID. The test must precede the empty text case, or a bare "@" would list the own chat.
    if (q.mode == CmdkMode::contacts && item.id.startsWith(QLatin1String("c:")) &&
        item.subtitle.isEmpty())
        return false; // the own chat is no contact
    if (q.text.isEmpty())
        return true;
    // An item whose message text was hit stays in the results even if none of its visible fields
    // contains the query.
    if (bodyHit(item, hits))
        return true;
    // The fields are joined by blanks into one string, so a query may run from the end of one into
    // the start of the next. Both sides are lower-cased; the query already was in parseCmdkQuery.
    const QString hay = (QStringList {item.title, item.subtitle, item.detail} + item.keywords)
                            .join(QLatin1Char(' '))
                            .toLower();
    return hay.contains(q.text);
}

} // namespace

CommandPaletteModel buildCommandPalette(const CommandPaletteInputs &in)
{
    CommandPaletteModel model;
    model.query = parseCmdkQuery(in.query);

    QList<CmdkItem> conversations;
    QSet<QString> conversationJids;
    for (const ChatSession &s : in.sessions) {
        // The own chat is tested first, so it stays a conversation whatever its JID looks like.
        // Other group sessions are skipped here and appear only if the caller put them in
        // loadedRooms.
        const bool own = in.ownJid && *in.ownJid == s.remoteJid;
        if (!own && isGroupChatJid(s.remoteJid))
            continue; // listed among the rooms
        conversationJids.insert(s.remoteJid);
        CmdkItem it;
        it.id = QStringLiteral("c:") + s.remoteJid;
        it.kind = CmdkKind::conversation;
        it.title = in.titleFor ? in.titleFor(s) : displayLabel(s.displayName, s.remoteJid);
        it.subtitle = own ? QString() : s.remoteJid;
        // The typing label takes the place of the preview, except in the own chat, which keeps its
        // preview.
        it.detail = !own && s.chatState == QStringLiteral("composing")
            ? in.labels.typing
            : cmdkPlain(in.previewFor ? in.previewFor(s) : QString());
        it.unread = s.unreadCount;
        it.attention = s.unreadCount > 0;
        it.glyph = CmdkGlyph::avatar;
        conversations << it;
    }

    QList<CmdkItem> rooms;
    for (const CmdkRoom &r : in.loadedRooms) {
        CmdkItem it;
        it.id = QStringLiteral("r:") + r.jid;
        it.kind = CmdkKind::room;
        it.title = withoutOneHash(r.title);
        it.subtitle = r.subtitle;
        it.detail = r.typing ? in.labels.typing : cmdkPlain(r.preview);
        it.unread = r.unread;
        it.glyph = CmdkGlyph::hash;
        rooms << it;
    }

    QList<CmdkItem> contacts;
    for (const CmdkContact &c : in.contacts) {
        // Someone with a conversation is listed once, as "c:", and not again as "p:". The JIDs are
        // compared exactly, so the conversations have to be collected before this loop.
        if (conversationJids.contains(c.jid))
            continue;
        CmdkItem it;
        it.id = QStringLiteral("p:") + c.jid;
        it.kind = CmdkKind::contact;
        it.title = c.name;
        it.subtitle = c.jid;
        it.detail = c.role;
        it.keywords = {c.role, c.group};
        it.glyph = CmdkGlyph::avatar;
        contacts << it;
    }

    const QList<CmdkItem> viewItems = views(in);
    const QList<CmdkItem> actionItems = actions(in);

    // Given the same prefix as the item ids so that defaultGroups can compare them directly. With
    // no active chat it stays empty and equals no id, as each id starts with a prefix.
    QString activeId;
    if (in.activeJid && !in.activeJid->isEmpty())
        activeId = (isGroupChatJid(*in.activeJid) ? QStringLiteral("r:") : QStringLiteral("c:")) +
            *in.activeJid;

    // A bare prefix is not the start page: ">" alone has empty text but a commands mode, so it
    // goes on below and lists all present views and actions.
    if (model.query.mode == CmdkMode::all && model.query.text.isEmpty()) {
        model.groups =
            defaultGroups(conversations, rooms, viewItems, actionItems, activeId, in.labels);
        model.isDefault = true;
        return model;
    }

    const QList<QPair<CmdkKind, QString>> order = {
        {CmdkKind::conversation, in.labels.messages}, {CmdkKind::room, in.labels.rooms},
        {CmdkKind::contact, in.labels.contacts},      {CmdkKind::view, in.labels.views},
        {CmdkKind::action, in.labels.actions},
    };
    // Runs parallel to order: the same index gives the kind, the heading and the items, so a new
    // kind needs an entry at the same place in both. The pointers refer to locals and are used
    // only within this call.
    const QList<const QList<CmdkItem> *> lists = {&conversations, &rooms, &contacts, &viewItems,
                                                  &actionItems};
    for (int i = 0; i < order.size(); ++i) {
        if (!allowed(model.query.mode, order[i].first))
            continue;
        // Search results are not capped, unlike the groups of the start page.
        QList<CmdkItem> hits;
        for (const CmdkItem &it : *lists[i]) {
            if (matches(it, model.query, in.bodyHits))
                hits << it;
        }
        addGroup(model.groups, order[i].second, hits);
    }
    model.isDefault = false;
    return model;
}

} // namespace morvex
