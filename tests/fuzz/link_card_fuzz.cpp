// The link card's page parser, for libFuzzer and the corpus runner: any page gives a card whose
// texts stay within their bounds.
#include "data/services/html_head_scanner.h"
#include "data/services/link_preview_service.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace morvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray page(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString url = QStringLiteral("https://www.example.org/a/b/page.html");
    const LinkPreviewData card = LinkPreviewService::parseHtml(
        url, QStringLiteral("example.org"), LinkPreviewService::truncateUtf8(page));
    if (card.url != url || card.title.isEmpty())
        std::abort();
    if (card.title != url && card.title.size() > LinkPreviewService::kMaxTitleChars)
        std::abort();
    if (card.description.size() > LinkPreviewService::kMaxDescriptionChars)
        std::abort();
    if (card.site != QLatin1String("example.org") &&
        card.site.size() > LinkPreviewService::kMaxSiteChars)
        std::abort();
    // The scanner alone, past the read window.
    const HtmlHead head = HtmlHead::scan(QString::fromUtf8(page));
    if (int(head.metas.size()) > HtmlHead::kMaxMetaTags)
        std::abort();
    for (const HtmlHead::Meta &m : head.metas)
        if (m.content.isEmpty() || m.keys.empty() || m.content.size() > HtmlHead::kMaxTagChars)
            std::abort();
    return 0;
}
