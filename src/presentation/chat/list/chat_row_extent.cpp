/*
 * Estimates a message row's height in px without building the row. estimateChatRowExtent
 * classifies the message, then adds the spacing around the row to the heights of its parts. Texts
 * go through chatTextHeight, which wraps them with QTextLayout and multiplies the line count by
 * the line height. Every measurement shares one BodyPainter with its font and cache; it takes no
 * lock, so calls must not overlap on different threads.
 */
#include "presentation/chat/list/chat_row_extent.h"

#include "domain/smiley_catalog.h"
#include "domain/url_helpers.h"
#include "presentation/chat/media/ulvo_chat_media_frame.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/rows/message_row_chrome.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/theme/ulvo_type.h"

#include <QHash>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

struct TextKey {
    QString text;
    int width;
    bool operator==(const TextKey &) const = default;
};

// QHash finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// TextKey.
size_t qHash(const TextKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.width);
}

// One shared layout for every measurement, in the style the message body draws with.
struct BodyPainter {
    TextStyle style = [] {
        SansArgs a;
        a.size = 13;
        a.height = 1.45;
        return UlvoType::sansStyle(a);
    }();
    QFont font = style.font();
    QTextOption option = [] {
        QTextOption o;
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return o;
    }();
    QHash<TextKey, int> cache;

    int height(const QString &text, double width)
    {
        // Whole pixels let widths such as 300.2 and 300.9 share a cache entry; rounding down leans
        // towards more lines, not fewer.
        const int w = int(std::floor(width));
        const TextKey key {text, w};
        if (auto it = cache.constFind(key); it != cache.cend())
            return *it;
        QString t = text;
        // QTextLayout does not break lines at a newline character, but it does at a line
        // separator.
        t.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(t, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(w);
            ++lines;
        }
        layout.endLayout();
        // At 13 x 1.45 = 18.85 px a line, two lines make 37.7 and round up to 38. The tiny
        // subtraction keeps floating-point noise on a whole result from adding a pixel.
        const int h = int(std::ceil(std::max(1, lines) * style.lineHeightPx() - 1e-9));
        // Bounds the memory by dropping everything at once; later calls simply measure again.
        if (cache.size() > 40'000)
            cache.clear();
        cache.insert(key, h);
        return h;
    }
};

BodyPainter &bodyPainter()
{
    static BodyPainter p;
    return p;
}

bool hasText(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

double albumHeight(int count, std::optional<qint64> imageWidth, std::optional<qint64> imageHeight,
                   double room, double listWidth)
{
    // Layouts of several pictures have a fixed height that depends only on this flag. A single
    // picture uses its stored size, where a missing width or height is passed on as nullopt.
    const bool narrow = listWidth < 600;
    switch (mediaLayoutForCount(count)) {
    case UlvoMediaLayout::tri:
    case UlvoMediaLayout::quad:
        return narrow ? 200 : 240;
    case UlvoMediaLayout::duo:
        return narrow ? 160 : 200;
    case UlvoMediaLayout::single:
        break;
    }
    std::optional<double> w, h;
    if (imageWidth)
        w = double(*imageWidth);
    if (imageHeight)
        h = double(*imageHeight);
    return singleAlbumHeightForExtent(w, h, std::min(room, narrow ? 320.0 : 400.0), listWidth);
}

} // namespace

int chatTextHeight(const QString &text, double widthLimit)
{
    if (text.isEmpty())
        return 0;
    // A long text is measured as the list shows it: its clamped start and the "Show more" line.
    if (const std::optional<QString> cut = clampedListText(text))
        return bodyPainter().height(*cut, widthLimit) + kShowMoreExtent;
    return bodyPainter().height(text, widthLimit);
}

int estimateChatRowExtent(bool groupStart, bool grouped, const QStringList &rowImageUrls,
                          const ChatMessage &m, bool hasDayDivider, double listWidth)
{
    // The lower bound keeps a usable width in very narrow lists. A list of 400 px gives 304 for
    // both widths; one of 1000 px gives a room of 904 but a text width of 520.
    const double room = std::clamp(listWidth - 96, 80.0, 4000.0);
    const double textWidth = std::min(room, 520.0);
    const QStringList urls = rowImageUrls.isEmpty() ? imageUrlsFromMessage(m) : rowImageUrls;
    const bool images = !urls.isEmpty();
    const bool voice = isVoiceMessage(m);
    const bool video = isVideoAttachment(m.attachmentUrl, m.attachmentMime);
    const bool attachment = hasText(m.attachmentUrl);
    const bool retracted = m.isRetracted;
    // Retraction takes precedence: a retracted nudge or smiley is measured as a deleted message.
    const bool nudge = !retracted && isNudgeBody(m.body);
    const bool smileyOnly = !attachment && !nudge && !retracted && isSmileyOnlyBody(m.body);
    const bool bubble = MessageRowChrome::forMessage(m.isOutgoing, nudge, m, smileyOnly).bubble;

    double outer = hasDayDivider ? 40 : 0;
    // groupStart wins if both flags are set; a row with neither adds nothing here.
    outer += groupStart ? 18 : (grouped ? 3 : 0);
    if (bubble && !grouped)
        outer += 2;
    if (bubble)
        outer += 2;

    double inner = 0;
    if (nudge) {
        inner = m.isOutgoing ? 28 : 40;
    } else if (retracted) {
        // The row says it in the active language; the estimate always measures the English text.
        inner = chatTextHeight(QStringLiteral("Message deleted"), textWidth);
    } else {
        inner = 20 + (bubble ? 4 : 2);
        if (hasText(m.replyToStanzaId) || hasText(m.replyToLocalId))
            inner += 38;
        if (m.forwardFromName)
            inner += 24;
        const QString caption = m.body.trimmed();
        // The first match decides, so a message that fits several kinds of media is counted once.
        if (images) {
            inner += albumHeight(int(urls.size()), m.attachmentWidth, m.attachmentHeight, room,
                                 listWidth) +
                2;
            if (!bubble)
                inner += 4;
            if (!caption.isEmpty())
                inner += chatTextHeight(caption, std::clamp(textWidth, 40.0, 300.0)) + 14;
        } else if (voice) {
            inner += 50;
        } else if (video) {
            inner += (listWidth >= 600 ? 240 : 180) + 4;
            if (!caption.isEmpty())
                inner += chatTextHeight(caption, textWidth) + 8;
        } else if (attachment) {
            inner += 48;
        }
        // A plain attachment gets here too, so its body text and link preview are added to the 48
        // px above.
        if (!images && !voice && !video) {
            if (smileyOnly) {
                inner += 72;
            } else {
                // Links and smileys are looked for where the row draws them: in the start a
                // long body is clamped to.
                const QString shown = clampedListText(m.body).value_or(m.body);
                const std::optional<QString> url = firstUrlInText(shown);
                // Compared with the full body, so a long text whose visible start is only a link
                // does not have to count as link-only. A link-only message leaves out the text and
                // adds just the preview's 280 px.
                const bool linkOnly = url && isLinkOnlyText(m.body, *url);
                if (!linkOnly && !caption.isEmpty()) {
                    // Takes the unclamped body because chatTextHeight does the clamping and adds
                    // the "Show more" line itself.
                    inner += chatTextHeight(m.body, std::clamp(textWidth - 32, 40.0, 520.0));
                    if (kSmileyTokenRegex().match(shown).hasMatch())
                        inner += 28;
                }
                if (url)
                    inner += 280;
            }
        }
        if (bubble)
            inner += images ? 8 : 14;
    }
    // Short content is raised to 38 px before the outer spacing is added: an outgoing nudge of 28
    // px without outer spacing gives 38 + 12 = 50.
    inner = std::max(inner, 38.0);
    return int(std::ceil(outer + inner + 12 - 1e-9));
}

} // namespace morvex
