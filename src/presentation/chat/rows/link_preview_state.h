#pragma once

// When a message body shows its link card: primed from the preview service's memory, fetched
// once when the body nears the screen, applied only for the link it was asked for. A link that
// gets no card (the fetch policy refused it) shows neither a card nor the placeholder.

#include "domain/chat_records.h"

#include <QString>

#include <functional>
#include <optional>

namespace morvex {

class LinkPreviewState {
public:
    using Lookup = std::function<std::optional<LinkPreviewData>(const QString &url)>;
    // Whether a link is known to get no card.
    using Refusal = std::function<bool(const QString &url)>;

    // A new text or switch: the card of the same link stays; a new link shows its card from
    // memory, nothing when it is known to get none, or else the placeholder. Clears the fetch
    // mark.
    void prime(const QString &text, bool showLinkPreview, const Lookup &cached,
               const Refusal &refused = {});
    struct Request {
        QString url;
        std::optional<LinkPreviewData> fromMemory; // set: commit this, no fetch
    };
    // The body came near the screen: what to do, or none (nothing to fetch, or asked already).
    std::optional<Request> fetchWhenVisible(const QString &text, bool showLinkPreview,
                                            const Lookup &cached);
    // An answer for url; false (and nothing changes) when the body moved on to another link.
    bool accept(const QString &url, const LinkPreviewData &data);
    // No card will come for url: the placeholder goes. False when the body moved on.
    bool drop(const QString &url);
    // Whether an answer for url would still be applied.
    bool wants(const QString &url) const { return previewUrl_ && *previewUrl_ == url; }

    const std::optional<LinkPreviewData> &preview() const { return preview_; }
    const std::optional<QString> &previewUrl() const { return previewUrl_; }
    bool fetchStarted() const { return fetchStarted_; }
    bool loading() const { return loading_; }
    // The current link gets no card.
    bool dropped() const { return dropped_; }

private:
    std::optional<LinkPreviewData> preview_;
    std::optional<QString> previewUrl_;
    bool fetchStarted_ = false;
    bool loading_ = false;
    bool dropped_ = false;
};

} // namespace morvex
