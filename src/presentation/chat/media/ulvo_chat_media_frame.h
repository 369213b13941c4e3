#pragma once

// The sizes every media bubble shares: the desktop frame, or the phone's inset chat panels.

#include <optional>

namespace morvex {

struct ScreenMetrics;

// The album layouts by image count: 1, 2, 3, and 4 or more.
enum class UlvoMediaLayout { single, duo, tri, quad };

UlvoMediaLayout mediaLayoutForCount(int count);

// The desktop frame holds unless the phone layout draws the chat as inset floating panels.
bool chatMediaUseDesktopFrame(const ScreenMetrics &screen);
// The widest media bubble: 400, or the phone's media width.
double chatMediaMaxWidth(const ScreenMetrics &screen);
double chatMediaMaxWidth(bool desktopFrame, double phoneMediaMaxWidth);
double chatVideoFrameHeight(const ScreenMetrics &screen);
double chatVideoFrameHeight(bool desktopFrame);
// The grid heights of two, and of three or more, pictures.
double chatMediaAlbumDuoHeight(bool desktopFrame);
double chatMediaAlbumGridHeight(bool desktopFrame);
// One picture: 240 on the desktop frame, else as legacyPhoneSingleAlbumHeight.
double singleChatMediaFrameHeight(bool desktopFrame, std::optional<double> imageWidth,
                                  std::optional<double> imageHeight, double frameWidth);

// Height of a one-image frame on phones: the frame width over the image's aspect (4:3 when a
// size is missing or below 1), clamped to 180..288.
double legacyPhoneSingleAlbumHeight(std::optional<double> width, std::optional<double> height,
                                    double frameWidth);
// The same for the row height estimate, which has no view: 240 on lists 600 px and wider.
double singleAlbumHeightForExtent(std::optional<double> width, std::optional<double> height,
                                  double frameWidth, double listWidth);

} // namespace morvex
