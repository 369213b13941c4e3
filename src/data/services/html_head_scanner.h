#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace morvex {

// What a link card needs from the head of a page: its meta tags and its title. One pass over the
// text, linear in its length: every search only moves forward, a tag longer than kMaxTagChars is
// skipped whole, and no more than kMaxMetaTags meta tags are kept. Scanning ends at "</head>".
struct HtmlHead {
    static constexpr qsizetype kMaxTagChars = 4096;
    static constexpr int kMaxMetaTags = 256;

    struct Meta {
        // The values of the tag's quoted "property" and "name" attributes, lower-cased.
        std::vector<QString> keys;
        // The quoted "content" value, cut at its first quote of either kind; not empty.
        QString content;
        // Whether the first key attribute stands before the content attribute.
        bool keyFirst = true;
    };
    std::vector<Meta> metas;
    // The text of the first "<title>…</title>" that holds no "<", trimmed, not empty; entities
    // are not decoded.
    std::optional<QString> title;

    static HtmlHead scan(QStringView html);

    // The content of the first meta tag whose key attribute (compared without case) is key and
    // stands before its content; else the first with the content first. Entities not decoded.
    std::optional<QString> meta(const QString &key) const;
};

} // namespace morvex
