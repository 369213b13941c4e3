#include "presentation/chat/media/ulvo_chat_media_frame.h"

#include <algorithm>

namespace morvex {

UlvoMediaLayout mediaLayoutForCount(int count)
{
    if (count <= 1)
        return UlvoMediaLayout::single;
    if (count == 2)
        return UlvoMediaLayout::duo;
    if (count == 3)
        return UlvoMediaLayout::tri;
    return UlvoMediaLayout::quad;
}

double legacyPhoneSingleAlbumHeight(std::optional<double> width, std::optional<double> height,
                                    double frameWidth)
{
    double aspect = 4.0 / 3.0;
    if (width && height && *width >= 1 && *height >= 1)
        aspect = *width / *height;
    return std::clamp(frameWidth / aspect, 180.0, 288.0);
}

double singleAlbumHeightForExtent(std::optional<double> width, std::optional<double> height,
                                  double frameWidth, double listWidth)
{
    if (listWidth >= 600)
        return 240;
    return legacyPhoneSingleAlbumHeight(width, height, frameWidth);
}

} // namespace morvex
