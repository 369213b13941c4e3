#include "presentation/chat/media/ulvo_chat_media_frame.h"

#include "presentation/theme/ulvo_layout.h"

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

bool chatMediaUseDesktopFrame(const ScreenMetrics &screen)
{
    return !UlvoLayout::phoneChatInsetPanels(screen);
}

double chatMediaMaxWidth(const ScreenMetrics &screen)
{
    return chatMediaMaxWidth(chatMediaUseDesktopFrame(screen),
                             UlvoLayout::phoneMediaMaxWidth(screen));
}

double chatMediaMaxWidth(bool desktopFrame, double phoneMediaMaxWidth)
{
    return desktopFrame ? 400 : phoneMediaMaxWidth;
}

double chatVideoFrameHeight(const ScreenMetrics &screen)
{
    return chatVideoFrameHeight(chatMediaUseDesktopFrame(screen));
}

double chatVideoFrameHeight(bool desktopFrame)
{
    return desktopFrame ? 240 : 180;
}

double chatMediaAlbumDuoHeight(bool desktopFrame)
{
    return desktopFrame ? 200 : 160;
}

double chatMediaAlbumGridHeight(bool desktopFrame)
{
    return desktopFrame ? 240 : 200;
}

double singleChatMediaFrameHeight(bool desktopFrame, std::optional<double> imageWidth,
                                  std::optional<double> imageHeight, double frameWidth)
{
    return desktopFrame ? 240 : legacyPhoneSingleAlbumHeight(imageWidth, imageHeight, frameWidth);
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
