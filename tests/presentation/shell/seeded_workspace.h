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
        addContact("c1", "Alice Demo", "alice@localhost", "Design", "contact-team");
        addContact("c2", "Dora Demo", "dora@localhost", "Friend", "contact-friends");
    }

    QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const override
    {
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
            if (i->id == id && i->unread) {
                auto copy = std::make_shared<WorkspaceItem>(*i);
                if (auto contact = std::dynamic_pointer_cast<const ContactItem>(i))
                    copy = std::make_shared<ContactItem>(*contact);
                copy->unread = false;
                i = copy;
                ++readMarks;
                emit changed();
                return;
            }
        }
    }
    int badgeFor(WorkspaceKind kind) const override
    {
        int n = 0;
        for (const auto &i : items_.value(kind))
            n += i->unread ? 1 : 0;
        return n;
    }

    int readMarks = 0;

private:
    void add(WorkspaceKind kind, const QString &id, bool unread)
    {
        auto item = std::make_shared<WorkspaceItem>();
        item->id = id;
        item->unread = unread;
        items_[kind].append(item);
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
