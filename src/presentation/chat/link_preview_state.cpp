/*
 * Tracks one text's link preview: its URL, its data and whether it is still loading. prime sets
 * this from the text and the cache, fetchWhenVisible hands out one request until prime is called
 * again, and accept stores an answer only while wants still agrees to its URL.
 */
#include "presentation/chat/link_preview_state.h"

#include "domain/url_helpers.h"

namespace morvex {

void LinkPreviewState::prime(const QString &text, bool showLinkPreview, const Lookup &cached)
{
    fetchStarted_ = false;
    const std::optional<QString> link = showLinkPreview ? firstUrlInText(text) : std::nullopt;
    if (!link) {
        preview_.reset();
        previewUrl_.reset();
        loading_ = false;
        return;
    }
    // An unchanged link keeps the preview it has, without another cache lookup.
    if (previewUrl_ == link && preview_)
        return;
    previewUrl_ = link;
    preview_ = cached ? cached(*link) : std::nullopt;
    loading_ = !preview_;
}

std::optional<LinkPreviewState::Request>
LinkPreviewState::fetchWhenVisible(const QString &text, bool showLinkPreview, const Lookup &cached)
{
    if (fetchStarted_ || !showLinkPreview)
        return std::nullopt;
    // The primed link takes precedence over searching the text again.
    const std::optional<QString> link = previewUrl_ ? previewUrl_ : firstUrlInText(text);
    if (!link)
        return std::nullopt;
    if (preview_ && previewUrl_ == link)
        return std::nullopt;
    fetchStarted_ = true;
    previewUrl_ = link;
    return Request {*link, cached ? cached(*link) : std::nullopt};
}

bool LinkPreviewState::accept(const QString &url, const LinkPreviewData &data)
{
    if (!wants(url))
        return false;
    preview_ = data;
    loading_ = false;
    return true;
}

} // namespace morvex
