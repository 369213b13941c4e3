#include "presentation/chat/rows/link_preview_state.h"

#include "domain/url_helpers.h"

namespace morvex {

void LinkPreviewState::prime(const QString &text, bool showLinkPreview, const Lookup &cached,
                             const Refusal &refused)
{
    fetchStarted_ = false;
    const std::optional<QString> link = showLinkPreview ? firstUrlInText(text) : std::nullopt;
    if (!link) {
        preview_.reset();
        previewUrl_.reset();
        loading_ = false;
        dropped_ = false;
        return;
    }
    if (previewUrl_ == link && (preview_ || dropped_))
        return;
    previewUrl_ = link;
    preview_ = cached ? cached(*link) : std::nullopt;
    dropped_ = !preview_ && refused && refused(*link);
    loading_ = !preview_ && !dropped_;
}

std::optional<LinkPreviewState::Request>
LinkPreviewState::fetchWhenVisible(const QString &text, bool showLinkPreview, const Lookup &cached)
{
    if (fetchStarted_ || !showLinkPreview)
        return std::nullopt;
    const std::optional<QString> link = previewUrl_ ? previewUrl_ : firstUrlInText(text);
    if (!link)
        return std::nullopt;
    if ((preview_ || dropped_) && previewUrl_ == link)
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
    dropped_ = false;
    return true;
}

bool LinkPreviewState::drop(const QString &url)
{
    if (!wants(url))
        return false;
    preview_.reset();
    loading_ = false;
    dropped_ = true;
    return true;
}

} // namespace morvex
