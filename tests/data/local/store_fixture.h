#pragma once

#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "domain/jid_helpers.h"
#include "manual_scheduler.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace morvex::test {

// A fresh store in a temporary folder, with in-memory protected storage.
struct StoreFixture {
    TempDir dir;
    InMemorySecretStore secrets;
    ChatDatabaseOptions options;
    std::unique_ptr<ChatDatabase> db;

    StoreFixture() { options.secrets = &secrets; }
    ~StoreFixture()
    {
        if (db && !db->isClosed())
            waitTask(db->close());
    }
    ChatDatabase &open(const QString &name = QStringLiteral("morvex_v2_me_x"))
    {
        db = waitTask(ChatDatabase::open(dir.path(), name, options));
        waitTask(db->waitForBackfill());
        return *db;
    }
    void reopen()
    {
        const QString name = db->name();
        waitTask(db->close());
        db.reset();
        open(name);
    }
};

inline ChatMessage msg(const QString &chat, const QString &localId, qint64 ts,
                       const QString &body = QStringLiteral("hi"), bool outgoing = false)
{
    ChatMessage m;
    m.chatJid = chat;
    m.localId = localId;
    m.timestamp = ts;
    m.body = body;
    m.isOutgoing = outgoing;
    m.fromJid = outgoing ? QStringLiteral("me@x") : bareJid(chat);
    m.toJid = outgoing ? bareJid(chat) : QStringLiteral("me@x");
    m.deliveryStatus = 1;
    return m;
}

inline void store(ChatDatabase &db, ChatMessage m, bool archive = false)
{
    waitTask(db.upsertMessage(m, archive));
}

} // namespace morvex::test
