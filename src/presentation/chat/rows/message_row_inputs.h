#pragma once

// What the message list hands one message row.

#include "domain/chat_records.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QVariantAnimation;

namespace morvex {

class MessageIdIndex;

// Everything the message list hands a row.
struct UlvoMessageRowInputs {
    std::shared_ptr<const ChatMessage> message;
    // The image URLs of a collapsed album, oldest first; empty otherwise.
    QStringList albumUrls;
    // An older picture of this folded burst is still going out: the upload veil stays.
    bool burstPending = false;
    // The open chat's display name, and whether it is a group chat.
    QString chatTitle;
    bool isGroup = false;
    // Initial of the own account on own messages' avatars.
    QString ownInitial;
    // The row just arrived at the newest end and plays its enter motion.
    bool enter = false;
    // The row is an exit clone; exitAnimation (owned by the list) drives its collapse.
    bool exiting = false;
    QPointer<QVariantAnimation> exitAnimation;
    bool editFlash = false;
    bool spotlight = false;
    bool showDayDivider = false;
    bool showNewDivider = false;
    bool groupStart = true;
    bool grouped = false;
    bool isNewest = false;
    std::function<void()> onReply;
    std::function<void()> onForward;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onRetry;
    // A link card grew by growth px; belowViewport: the grown block reaches below the list's
    // bottom edge.
    std::function<void(double growth, bool belowViewport)> onBlockResize;
    std::function<void(const QStringList &urls, int index)> onOpenMedia;
    // The open chat's loaded messages by id, for reply quotes (built once per state).
    std::shared_ptr<const MessageIdIndex> messageIndex;
};

} // namespace morvex
