/*
 * Keeps a fixed set of workspace items in memory, one list for each kind, and answers lookups and
 * unread counts from it. Marking an item read is the only change after construction; it replaces
 * the stored item, counts the mark and emits changed, so that a listening shell can refresh its
 * badges.
 */
#pragma once

#include "domain/workspace/workspace_records.h"

#include <QHash>

namespace morvex::test {

// A small workspace for the shell's tests: mail with one read and two unread items, notes all
// read, an empty calendar and two demo contacts. Counts its read marks.
class SeededWorkspace final : public WorkspaceRepository {
public:
    SeededWorkspace()
    {
        add(WorkspaceKind::mail, "m1", false);
        add(WorkspaceKind::mail, "m2", true);
        add(WorkspaceKind::mail, "m3", true);
        add(WorkspaceKind::notes, "n1", false);
        add(WorkspaceKind::notes, "n2", false);
        addContact("c1", "Alice Demo", "alice@localhost", "Design", "team");
        addContact("c2", "Dora Demo", "dora@localhost", "Friend", "friends");
    }

    QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const override
    {
        // For a kind without items, such as the calendar, value() gives an empty list and adds
        // nothing to the hash.
        return items_.value(kind);
    }
    WorkspaceItemPtr item(WorkspaceKind kind, const QString &id) const override
    {
        for (const auto &i : items_.value(kind)) {
            if (i->id == id)
                return i;
        }
        return nullptr;
    }
    void markRead(WorkspaceKind kind, const QString &id) override
    {
        auto &list = items_[kind];
        for (auto &i : list) {
            if (i->id == id && i->unread()) {
                // The items are shared with whoever asked for them, so the list gets a read copy
                // in place of the old item. Pointers handed out earlier still show it as unread.
                i = i->copyWithUnread(false);
                ++readMarks;
                // Emitted after the list and the counter are updated, so a listener that asks for
                // the badge at once gets the new number.
                emit changed();
                return;
            }
        }
    }
    int badgeFor(WorkspaceKind kind) const override
    {
        int n = 0;
        for (const auto &i : items_.value(kind))
            n += i->unread() ? 1 : 0;
        return n;
    }

    // Counts real changes only: an unknown id or an item already read leaves it as it is.
    int readMarks = 0;

private:
    void add(WorkspaceKind kind, const QString &id, bool unread)
    {
        // Notes carry no unread mark here, so the flag is ignored for them.
        if (kind == WorkspaceKind::notes) {
            auto note = std::make_shared<NoteItem>();
            note->id = id;
            note->title = id;
            items_[kind].append(note);
            return;
        }
        auto mail = std::make_shared<MailItem>();
        mail->id = id;
        mail->subject = id;
        mail->isUnread = unread;
        items_[kind].append(mail);
    }
    void addContact(const QString &id, const QString &name, const QString &jid, const QString &role,
                    const QString &group)
    {
        auto c = std::make_shared<ContactItem>();
        c->id = id;
        c->name = name;
        c->jid = jid;
        c->role = role;
        c->group = group;
        items_[WorkspaceKind::contacts].append(c);
    }

    QHash<WorkspaceKind, QList<WorkspaceItemPtr>> items_;
};

} // namespace morvex::test
