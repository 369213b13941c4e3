#pragma once

#include <optional>

namespace morvex {

// The album layouts by image count: 1, 2, 3, and 4 or more.
enum class UlvoMediaLayout { single, duo, tri, quad };

UlvoMediaLayout mediaLayoutForCount(int count);

// Height of a one-image frame on phones: the frame width over the image's aspect (4:3 when a
// size is missing or below 1), clamped to 180..288.
double legacyPhoneSingleAlbumHeight(std::optional<double> width, std::optional<double> height,
                                    double frameWidth);
// The same for the row height estimate, which has no view: 240 on lists 600 px and wider.
double singleAlbumHeightForExtent(std::optional<double> width, std::optional<double> height,
                                  double frameWidth, double listWidth);

} // namespace morvex
