#pragma once

// The pure decisions of a message row: what it shows of its message, its delivery mark, its
// time text and the metrics that change with the window width.

#include "domain/chat_records.h"

#include <QMarginsF>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

struct ScreenMetrics;

// How the message classifies, as the predicates see it.
struct MessageRowFacts {
    bool voice = false;
    bool video = false;
    bool nudge = false; // not retracted and a nudge body
    bool smileyOnly = false; // a lone classic or maker's smiley, no attachment
    QStringList images; // the row's album, else the message's own images
    QString senderLabel;
};

struct MessageRowContent {
    bool outgoing = false;
    bool retracted = false;
    bool voice = false;
    bool hasAttachment = false;
    bool hasAlbum = false;
    bool video = false;
    bool nudge = false;
    bool smileyOnly = false;
    bool albumOnly = false;
    bool bubble = false;
    bool outgoingBubble = false;
    bool shrinkWrap = false;
    bool showHeader = false;
    bool forwarded = false;
    bool showForwardPanel = false;
    bool showActions = false;
    bool showEditedMark = false;
    bool showMainText = false;
    QStringList images;
    QString senderLabel;
    std::optional<QString> forwardComment;
    QString mainText;
    // The whole texts when mainText or forwardComment are shown clamped.
    std::optional<QString> mainTextFull;
    std::optional<QString> forwardCommentFull;
    std::optional<QString> albumCaption;
    std::optional<QString> videoCaption;

    bool operator==(const MessageRowContent &) const = default;
};

// A long text is shown clamped in the list: at most kClampedChars characters ("…" included) and
// kClampedLines lines, ended at a word when one ends near the cut, with "…" after it. The stored
// text stays whole and the reader shows all of it.
inline constexpr qsizetype kClampedChars = 1200;
inline constexpr int kClampedLines = 16;
// The height of the "Show more" line under a clamped text.
inline constexpr int kShowMoreExtent = 24;
// The start of text as the list shows it, or none when text is short enough to show whole.
std::optional<QString> clampedListText(const QString &text);

// The one derivation of a row's content from its message.
MessageRowContent deriveMessageRowContent(const ChatMessage &message, const MessageRowFacts &facts,
                                          bool exiting);

enum class DeliveryMark { None, Check, DoubleCheck, Retry };
DeliveryMark deliveryMarkFor(const ChatMessage &message);

// HH:mm in local time.
QString formatMessageTime(qint64 timestampMs);

// The width-dependent metrics of rows.
struct MessageRowMetrics {
    qreal width = 0; // the window width
    bool phonePanels = false;
    qreal groupStartMargin = 0;
    qreal hoverReserve = 0;
    qreal bubbleLimitOwn = 520;
    qreal bubbleLimitPeer = 520;
    qreal mediaLimit = 400;

    qreal bubbleLimit(bool outgoing) const { return outgoing ? bubbleLimitOwn : bubbleLimitPeer; }
    QMarginsF insets(bool groupStart, bool grouped) const;
    // The bubble's width limit in the area right of the avatar.
    qreal targetWidth(qreal available, bool outgoing) const;

    static MessageRowMetrics of(const ScreenMetrics &screen);
};

// Padding inside the frame of the content column.
QMarginsF bubblePadding(const MessageRowContent &content, bool grouped);

// The pinned strip's offset below the row's top: raised for the newest row so that its bottom
// (taken as 52 px high) stays 8 px above the list's bottom edge.
qreal stripDyForOpen(bool isNewest, bool rowLaidOut, qreal rowTopInWindow, qreal listBottom);

} // namespace morvex

namespace morvex {

class MessageIdIndex;

// The quote of the message a reply answers: its author and the start of its raw body (at most
// kQuoteBodyMax characters), drawn on one line.
inline constexpr qsizetype kQuoteBodyMax = 400;
struct ReplyQuote {
    QString senderLabel;
    QString body;
    bool operator==(const ReplyQuote &) const = default;
};
// None without a reference, when the message is not in the loaded window, or is retracted.
std::optional<ReplyQuote> replyQuoteFor(const ChatMessage &message, const MessageIdIndex *index,
                                        const QString &chatTitle, bool isGroup);

// The panel of a forwarded message: its author and, in a group's view, its source chat.
struct ForwardPanel {
    QString author;
    std::optional<QString> sourceChat;
    bool operator==(const ForwardPanel &) const = default;
};
std::optional<ForwardPanel> forwardPanelFor(const ChatMessage &message, bool isGroup);

// How the row's message classifies (the message predicates applied to it).
MessageRowFacts messageRowFactsFor(const ChatMessage &message, const QStringList &albumUrls,
                                   const QString &chatTitle, bool isGroup);

} // namespace morvex
