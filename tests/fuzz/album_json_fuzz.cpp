// The album list a message carries in its attachment URL (a JSON array), for libFuzzer and the
// corpus runner.
#include "presentation/chat/media/ulvo_media_album_group.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace morvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const bool albumMime : {true, false}) {
        ChatMessage m;
        m.attachmentUrl = text;
        if (albumMime)
            m.attachmentMime = kAlbumMime;
        const QStringList urls = imageUrlsFromMessage(m);
        for (const QString &u : urls)
            if (u.isEmpty())
                std::abort();
        (void)isImageBurstPart(m);
    }
    return 0;
}
