#pragma once

// Searching the own server's user directory (jabber:iq:search) by nickname and e-mail.

#include "data/network/features/xmpp_service_context.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace morvex {

// One user found in the server's directory.
struct SearchResult {
    QString jid; // bare
    QString name; // trimmed, empty when the directory gave none
    bool operator==(const SearchResult &) const = default;
};

class XmppUserSearch {
public:
    explicit XmppUserSearch(XmppServiceContext &context) : m_ctx(context) { }

    // Under 2 characters nothing is sent. Never fails: problems give an empty list.
    QCoro::Task<QList<SearchResult>> search(QString query);

private:
    XmppServiceContext &m_ctx;
};

} // namespace morvex
