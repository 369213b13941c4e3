#pragma once

#include <QMetaType>
#include <QSet>
#include <QString>

namespace morvex {

// What a committed transaction touched; watches decide from it whether to re-query.
struct StoreChange {
    bool sessions = false;
    bool allMessages = false;
    QSet<QString> messageJids;
    bool isEmpty() const { return !sessions && !allMessages && messageJids.isEmpty(); }
};

} // namespace morvex

Q_DECLARE_METATYPE(morvex::StoreChange)
