#pragma once

#include <QStringView>

#include <vector>

namespace morvex::store_detail {

// A case-insensitive, literal substring test that folds case exactly as QString's
// Qt::CaseInsensitive comparisons do (one code point to one), run straight on the UTF-8 text
// SQLite stores, so that a search reads rows without converting them to UTF-16 first.
class FoldedNeedle {
public:
    explicit FoldedNeedle(QStringView needle);
    bool isEmpty() const { return m_folded.empty(); }
    // An empty needle is found in every text, as with QString::contains.
    bool foundIn(const char *utf8, qsizetype bytes) const;

private:
    std::vector<char32_t> m_folded;
};

} // namespace morvex::store_detail
