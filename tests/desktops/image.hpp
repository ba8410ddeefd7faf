#pragma once
// What the screenshots show: the pixels of a region, what changed between two
// screenshots, and how far an icon stands out from its panel.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tests/desktops/seat.hpp"

namespace tevu::matrix {

struct Pixels {
    Rect area;
    std::vector<uint8_t> rgb;  // area.w * area.h * 3
    bool empty() const { return rgb.empty(); }
    // Relative luminance (sRGB, 0..1) at x, y inside the area.
    double luminance(int x, int y) const;
};

Pixels read_pixels(const std::filesystem::path& png, const Rect& area);

// The regions that differ between two readings of the same area, as bounding boxes in
// screen coordinates; pixels closer than `spread` join one region.
std::vector<Rect> changed_regions(const Pixels& before, const Pixels& after, int spread = 3);

// Whether the region (screen coordinates, inside the reading) is one plain colour: an
// empty stretch of panel, where nothing was drawn.
bool plain(const Pixels& p, const Rect& region);

// The contrast ratio (1..21) of what was drawn in `area` (after) against what was there
// before it: the panel's own colour. The 90th percentile of the changed pixels' ratios,
// so that anti-aliased edges do not count as the icon. Nothing when nothing changed.
std::optional<double> drawn_contrast(const Pixels& before, const Pixels& after);

}  // namespace tevu::matrix
