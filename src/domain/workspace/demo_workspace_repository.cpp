#include "domain/workspace/demo_workspace_repository.h"

#include "domain/deployment.h"

namespace morvex {

namespace {

WorkspaceItemPtr mail(const QString &id, const QString &sender, const QString &address,
                      const QString &subject, const QString &preview, const QString &body,
                      const QString &time, bool unread, bool flagged = false,
                      std::optional<AgentMailAction> action = std::nullopt)
{
    auto m = std::make_shared<MailItem>();
    m->id = id;
    m->sender = sender;
    m->address = address;
    m->subject = subject;
    m->preview = preview;
    m->body = body;
    m->timeLabel = time;
    m->isUnread = unread;
    m->flagged = flagged;
    m->action = action;
    return m;
}

WorkspaceItemPtr note(const QString &id, const QString &title, const QString &snippet,
                      const QString &body, const QString &updated, bool pinned = false)
{
    auto n = std::make_shared<NoteItem>();
    n->id = id;
    n->title = title;
    n->snippet = snippet;
    n->body = body;
    n->updatedLabel = updated;
    n->pinned = pinned;
    return n;
}

WorkspaceItemPtr calendarEntry(const QString &id, const QString &title, const QString &time,
                               const QString &date, const QString &location,
                               const QString &description)
{
    auto e = std::make_shared<CalendarItem>();
    e->id = id;
    e->title = title;
    e->time = time;
    e->date = date;
    e->location = location;
    e->description = description;
    return e;
}

WorkspaceItemPtr reminder(const QString &id, const QString &title, const QString &due,
                          const QString &list, bool done = false)
{
    auto r = std::make_shared<ReminderItem>();
    r->id = id;
    r->title = title;
    r->due = due;
    r->list = list;
    r->isDone = done;
    return r;
}

WorkspaceItemPtr contact(const QString &id, const QString &name, const QString &local,
                         const QString &domain, const QString &presence, const QString &role,
                         const QString &group, std::optional<QString> note = std::nullopt)
{
    auto c = std::make_shared<ContactItem>();
    c->id = id;
    c->name = name;
    c->jid = local + QLatin1Char('@') + domain;
    c->presence = presence;
    c->role = role;
    c->group = group;
    c->note = std::move(note);
    return c;
}

WorkspaceItemPtr room(const QString &id, const QString &name, const QString &topic, int members,
                      int unread, const QString &description)
{
    auto r = std::make_shared<RoomItem>();
    r->id = id;
    r->name = name;
    r->topic = topic;
    r->members = members;
    r->unreadCount = unread;
    r->description = description;
    return r;
}

} // namespace

DemoWorkspaceRepository::DemoWorkspaceRepository(const QString &domain, QObject *parent)
    : WorkspaceRepository(parent)
{
    seed(domain.isEmpty() ? defaultDomain() : domain);
}

QList<WorkspaceItemPtr> DemoWorkspaceRepository::itemsFor(WorkspaceKind kind) const
{
    // The items are immutable and shared; the list itself is the caller's own copy.
    return items_.value(kind);
}

WorkspaceItemPtr DemoWorkspaceRepository::item(WorkspaceKind kind, const QString &id) const
{
    const auto it = items_.constFind(kind);
    if (it == items_.constEnd())
        return nullptr;
    for (const WorkspaceItemPtr &i : *it) {
        if (i->id == id)
            return i;
    }
    return nullptr;
}

void DemoWorkspaceRepository::markRead(WorkspaceKind kind, const QString &id)
{
    const auto it = items_.find(kind);
    if (it == items_.end())
        return;
    for (WorkspaceItemPtr &i : *it) {
        if (i->id != id)
            continue;
        if (!i->unread())
            return;
        i = i->copyWithUnread(false);
        emit changed();
        return;
    }
}

int DemoWorkspaceRepository::badgeFor(WorkspaceKind kind) const
{
    const QList<WorkspaceItemPtr> items = items_.value(kind);
    int n = 0;
    for (const WorkspaceItemPtr &i : items) {
        switch (kind) {
        case WorkspaceKind::reminders:
            n += i->done() ? 0 : 1;
            break;
        case WorkspaceKind::notes:
        case WorkspaceKind::calendar:
            n += 1;
            break;
        case WorkspaceKind::rooms:
            if (const auto *r = dynamic_cast<const RoomItem *>(i.get()))
                n += r->unreadCount;
            break;
        case WorkspaceKind::mail:
        case WorkspaceKind::agentmail:
        case WorkspaceKind::contacts:
            n += i->unread() ? 1 : 0;
            break;
        }
    }
    return n;
}

void DemoWorkspaceRepository::seed(const QString &d)
{
    const QString at = QLatin1Char('@') + d;
    items_[WorkspaceKind::mail] = {
        mail(QStringLiteral("mail-1"), QStringLiteral("Lena Park"), QStringLiteral("lena") + at,
             QStringLiteral("Server move on Saturday"),
             QStringLiteral("The chat server moves to the new machine at 09:00."),
             QStringLiteral("Hi all,\n\nthe chat server moves to the new machine on Saturday at "
                            "09:00. Expect about ten minutes without connection; your client "
                            "reconnects on its own.\n\nLena"),
             QStringLiteral("09:41"), true, true),
        mail(QStringLiteral("mail-2"), QStringLiteral("Tomas Reyes"), QStringLiteral("tomas") + at,
             QStringLiteral("Invites for the design group"),
             QStringLiteral("Could you send three more invitations?"),
             QStringLiteral("Hello,\n\ncould you send three more invitations for the design "
                            "group? They start on Monday.\n\nThanks,\nTomas"),
             QStringLiteral("Yesterday"), true),
        mail(QStringLiteral("mail-3"), QStringLiteral("Billing"), QStringLiteral("billing") + at,
             QStringLiteral("Your monthly hosting receipt"),
             QStringLiteral("Receipt for the hosting of December."),
             QStringLiteral("Thank you for your payment. The receipt for December is attached "
                            "to your account page."),
             QStringLiteral("Monday"), false),
        mail(QStringLiteral("mail-4"), QStringLiteral("Mira Holm"), QStringLiteral("mira") + at,
             QStringLiteral("Photos from the offsite"),
             QStringLiteral("I put the photos in the shared folder."),
             QStringLiteral("Hi,\n\nI put the photos from the offsite in the shared folder. "
                            "Tell me if one of yours is missing.\n\nMira"),
             QStringLiteral("Sunday"), false),
    };
    const QString agent = QStringLiteral("agent") + at;
    items_[WorkspaceKind::agentmail] = {
        mail(QStringLiteral("agent-1"), QStringLiteral("Mail agent"), agent,
             QStringLiteral("What this inbox is for"),
             QStringLiteral("The agent sorts, answers and forwards mail for you."),
             QStringLiteral("This mailbox is run by an automated agent. It answers routine "
                            "questions, prepares drafts for the ones that need you, forwards "
                            "what only you can decide and tells you what it sent on your "
                            "behalf. Every item carries a tag with what the agent did."),
             QStringLiteral("Pinned"), false, false, AgentMailAction::info),
        mail(QStringLiteral("agent-2"), QStringLiteral("Jon Avery"), QStringLiteral("jon") + at,
             QStringLiteral("Re: Password reset"),
             QStringLiteral("The agent sent Jon the link to reset his password."),
             QStringLiteral("Jon asked how to reset his password. The agent replied with the "
                            "steps and the link to the account page."),
             QStringLiteral("10:12"), true, false, AgentMailAction::replied),
        mail(QStringLiteral("agent-3"), QStringLiteral("Sara Lind"), QStringLiteral("sara") + at,
             QStringLiteral("Quote for ten more seats"),
             QStringLiteral("A draft answer is waiting for your review."),
             QStringLiteral("Sara asks for a quote for ten more seats. The agent prepared a "
                            "draft with the current prices; check it and send it when it "
                            "reads right."),
             QStringLiteral("Yesterday"), true, false, AgentMailAction::draft),
        mail(QStringLiteral("agent-4"), QStringLiteral("Legal desk"), QStringLiteral("legal") + at,
             QStringLiteral("Data processing agreement"),
             QStringLiteral("Needs your signature; forwarded to you."),
             QStringLiteral("The legal desk sent the data processing agreement for signature. "
                            "The agent cannot sign for you and forwarded it."),
             QStringLiteral("Tuesday"), true, false, AgentMailAction::forward),
        mail(QStringLiteral("agent-5"), QStringLiteral("Mail agent"), agent,
             QStringLiteral("Weekly digest sent"),
             QStringLiteral("The agent sent the weekly digest to the team."),
             QStringLiteral("The agent sent the weekly digest of open questions to the team "
                            "list on your behalf."),
             QStringLiteral("Monday"), false, false, AgentMailAction::sent),
    };
    items_[WorkspaceKind::notes] = {
        note(QStringLiteral("note-1"), QStringLiteral("Onboarding checklist"),
             QStringLiteral("Invite, first sign-in, recovery code, key check."),
             QStringLiteral("1. Send the invite link.\n2. First sign-in on the new machine.\n"
                            "3. Write down the recovery code.\n4. Compare key fingerprints "
                            "with one colleague."),
             QStringLiteral("Today"), true),
        note(QStringLiteral("note-2"), QStringLiteral("Meeting notes"),
             QStringLiteral("Roadmap review with the team."),
             QStringLiteral("Roadmap review: voice messages ship first, then the new "
                            "administration pages. Next review in two weeks."),
             QStringLiteral("Yesterday")),
        note(QStringLiteral("note-3"), QStringLiteral("Server settings"),
             QStringLiteral("Upload limit, archive time, invitations."),
             QStringLiteral("Upload limit 100 MB. Archive kept for one year. Invitations "
                            "expire after seven days."),
             QStringLiteral("Monday")),
        note(QStringLiteral("note-4"), QStringLiteral("Gift ideas"),
             QStringLiteral("Books, a plant, concert tickets."),
             QStringLiteral("Books for Mira, a plant for the office, concert tickets for "
                            "Tomas."),
             QStringLiteral("12 Dec")),
        note(QStringLiteral("note-5"), QStringLiteral("Reading list"),
             QStringLiteral("Three articles on small teams."),
             QStringLiteral("Three articles on how small teams keep their chat calm."),
             QStringLiteral("3 Dec")),
    };
    items_[WorkspaceKind::calendar] = {
        calendarEntry(QStringLiteral("cal-1"), QStringLiteral("Team stand-up"),
                      QStringLiteral("10:00"), QStringLiteral("Today"),
                      QStringLiteral("Room Birch"),
                      QStringLiteral("Fifteen minutes: what moved, what is stuck.")),
        calendarEntry(QStringLiteral("cal-2"), QStringLiteral("Server maintenance"),
                      QStringLiteral("09:00"), QStringLiteral("Tomorrow"),
                      QStringLiteral("Data centre, rack 4"),
                      QStringLiteral("Move of the chat server to the new machine.")),
        calendarEntry(QStringLiteral("cal-3"), QStringLiteral("Design review"),
                      QStringLiteral("14:30"), QStringLiteral("Friday, 19 Dec"),
                      QStringLiteral("Room Oak"),
                      QStringLiteral("The new contact list and the options window.")),
    };
    items_[WorkspaceKind::reminders] = {
        reminder(QStringLiteral("rem-1"), QStringLiteral("Renew the TLS certificate"),
                 QStringLiteral("Today"), QStringLiteral("Server")),
        reminder(QStringLiteral("rem-2"), QStringLiteral("Send the invitations"),
                 QStringLiteral("Today"), QStringLiteral("Team")),
        reminder(QStringLiteral("rem-3"), QStringLiteral("Back up the archive"),
                 QStringLiteral("Tomorrow"), QStringLiteral("Server")),
        reminder(QStringLiteral("rem-4"), QStringLiteral("Book the offsite room"),
                 QStringLiteral("Friday"), QStringLiteral("Team")),
        reminder(QStringLiteral("rem-5"), QStringLiteral("Call the landlord"),
                 QStringLiteral("Saturday"), QStringLiteral("Personal")),
        reminder(QStringLiteral("rem-6"), QStringLiteral("Update the client on every machine"),
                 QStringLiteral("Monday"), QStringLiteral("Team"), true),
        reminder(QStringLiteral("rem-7"), QStringLiteral("Water the plants"),
                 QStringLiteral("Next week"), QStringLiteral("Personal")),
    };
    items_[WorkspaceKind::contacts] = {
        contact(QStringLiteral("contact-1"), QStringLiteral("Lena Park"), QStringLiteral("lena"), d,
                QStringLiteral("online"), QStringLiteral("Server operator"),
                QStringLiteral("team")),
        contact(QStringLiteral("contact-2"), QStringLiteral("Tomas Reyes"), QStringLiteral("tomas"),
                d, QStringLiteral("offline"), QStringLiteral("Design lead"),
                QStringLiteral("team")),
        contact(QStringLiteral("contact-3"), QStringLiteral("Mira Holm"), QStringLiteral("mira"), d,
                QStringLiteral("online"), QStringLiteral("Developer"), QStringLiteral("team")),
        contact(QStringLiteral("contact-4"), QStringLiteral("Jon Avery"), QStringLiteral("jon"), d,
                QStringLiteral("online"), QStringLiteral("Support"), QStringLiteral("team")),
        contact(QStringLiteral("contact-5"), QStringLiteral("Nora Quist"), QStringLiteral("nora"),
                d, QStringLiteral("away"), QStringLiteral("Climbing partner"),
                QStringLiteral("friends"), QStringLiteral("Back from holiday on Monday.")),
        contact(QStringLiteral("contact-6"), QStringLiteral("Ivo Brandt"), QStringLiteral("ivo"), d,
                QStringLiteral("offline"), QStringLiteral("Beta tester"), QStringLiteral("beta")),
        contact(QStringLiteral("contact-7"), QStringLiteral("Sara Lind"), QStringLiteral("sara"), d,
                QStringLiteral("offline"), QStringLiteral("Beta tester"), QStringLiteral("beta")),
        contact(QStringLiteral("contact-8"), QStringLiteral("Ada Marsh"), QStringLiteral("ada"), d,
                QStringLiteral("offline"), QStringLiteral("Beta tester, Windows"),
                QStringLiteral("beta")),
        contact(QStringLiteral("contact-9"), QStringLiteral("Kai Olsen"), QStringLiteral("kai"), d,
                QStringLiteral("offline"), QStringLiteral("Beta tester, phone"),
                QStringLiteral("beta")),
        contact(QStringLiteral("contact-10"), QStringLiteral("Pia Roth"), QStringLiteral("pia"), d,
                QStringLiteral("online"), QStringLiteral("Old friend"), QStringLiteral("friends")),
    };
    items_[WorkspaceKind::rooms] = {
        room(QStringLiteral("room-1"), QStringLiteral("general"),
             QStringLiteral("Everything and nothing"), 24, 0,
             QStringLiteral("Lena: the server moves on Saturday morning.")),
        room(QStringLiteral("room-2"), QStringLiteral("design"),
             QStringLiteral("Screens, icons and type"), 6, 2,
             QStringLiteral("Tomas: new icons for the rail are in.")),
        room(QStringLiteral("room-3"), QStringLiteral("support"),
             QStringLiteral("Questions from our users"), 18, 5,
             QStringLiteral("Jon: two more password resets today.")),
        room(QStringLiteral("room-4"), QStringLiteral("beta"),
             QStringLiteral("Test builds before release"), 4, 1,
             QStringLiteral("Ivo: build 412 runs fine on my laptop.")),
    };
}

} // namespace morvex
