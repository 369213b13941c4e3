#include "data/local/text_match.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>

namespace morvex::store_detail {

namespace {

// The code points of one and two UTF-8 bytes (Latin, Greek, Cyrillic, Hebrew, Arabic and more),
// folded once: the search folds every character of every row it reads.
constexpr char32_t kTableEnd = 0x800;
const std::array<char32_t, kTableEnd> &foldTable()
{
    static const std::array<char32_t, kTableEnd> table = [] {
        std::array<char32_t, kTableEnd> t {};
        for (char32_t c = 0; c < kTableEnd; ++c)
            t[c] = QChar::toCaseFolded(c);
        return t;
    }();
    return table;
}

char32_t fold(char32_t c)
{
    return c < kTableEnd ? foldTable()[c] : QChar::toCaseFolded(c);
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
    thread_local std::vector<char32_t> buffer;
    if (buffer.size() < size_t(bytes))
        buffer.resize(size_t(bytes)); // one code point per byte at most
    char32_t *const start = buffer.data();
    char32_t *out = start;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const auto *end = p + bytes;
    const std::array<char32_t, kTableEnd> &table = foldTable();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            *out++ = table[b];
            ++p;
        } else if ((b & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80 && b >= 0xC2) {
            // Two bytes, well formed (0xC0 and 0xC1 would encode ASCII overlong).
            *out++ = table[(char32_t(b & 0x1F) << 6) | (p[1] & 0x3F)];
            p += 2;
        } else {
            const char32_t c = nextCodePoint(p, end);
            *out++ = c < kTableEnd ? table[c] : QChar::toCaseFolded(c);
        }
    }
    const char32_t *const hay = start;
    const size_t n = m_folded.size();
    if (size_t(out - hay) < n)
        return false;
    const char32_t first = m_folded.front();
    const char32_t *const last = out - n + 1;
    for (const char32_t *it = std::find(hay, last, first); it != last;
         it = std::find(it + 1, last, first))
        if (std::equal(m_folded.begin() + 1, m_folded.end(), it + 1))
            return true;
    return false;
}

} // namespace morvex::store_detail
