#include "data/local/text_match.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>

namespace morvex::store_detail {

namespace {

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// Decodes one code point and advances p; malformed input reads as U+FFFD, one byte at a time.
char32_t nextCodePoint(const unsigned char *&p, const unsigned char *end)
{
    const unsigned char b = *p++;
    if (b < 0x80)
        return b;
    int extra;
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (end - p < extra)
        return 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFD;
    p += extra;
    return c;
}

} // namespace

FoldedNeedle::FoldedNeedle(QStringView needle)
{
    const QList<uint> cps = needle.toUcs4();
    m_folded.reserve(size_t(cps.size()));
    for (uint c : cps)
        m_folded.push_back(fold(char32_t(c)));
}

bool FoldedNeedle::foundIn(const char *utf8, qsizetype bytes) const
{
    if (m_folded.empty())
        return true;
    if (!utf8 || bytes <= 0)
        return false;
    // The text folded once into a buffer the thread keeps, then a plain search in it.
    thread_local std::vector<char32_t> hay;
    hay.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const auto *end = p + bytes;
    while (p < end)
        hay.push_back(fold(nextCodePoint(p, end)));
    if (hay.size() < m_folded.size())
        return false;
    const char32_t first = m_folded.front();
    const size_t n = m_folded.size();
    const auto last = hay.end() - qsizetype(n) + 1;
    for (auto it = std::find(hay.begin(), last, first); it != last;
         it = std::find(it + 1, last, first))
        if (std::equal(m_folded.begin() + 1, m_folded.end(), it + 1))
            return true;
    return false;
}

} // namespace morvex::store_detail
