/*
 * Measures screenshots: where two of them differ, whether an area has one colour, and how strongly
 * a drawing stands out. read_pixels fills the buffer through ImageMagick, three bytes per pixel,
 * row by row, and the other functions work on it. Rects are in coordinates of the whole picture,
 * so the corner of area is subtracted to reach the buffer and added back in results.
 */
#include "tests/desktops/image.hpp"

#include <algorithm>
#include <cmath>
#include <queue>

#include "tests/e2e/desktop.hpp"

namespace tevu::matrix {

namespace {

// Undoes the sRGB curve, mapping 0..255 to linear light in 0..1, which the weights in luminance
// expect.
double linear(uint8_t c) {
    double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The WCAG contrast ratio: 1 for equal luminances, 1.05 / 0.05 = 21 for white against black, in
// either order.
double ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// i counts pixels, not bytes. One channel is enough: 100 against 106 is still equal, 107 is not.
bool differs(const Pixels& a, const Pixels& b, size_t i) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a.rgb[i * 3 + c]) - int(b.rgb[i * 3 + c])) > 6) return true;
    return false;
}

}  // namespace

// x and y count from the corner of area and are not range-checked.
double Pixels::luminance(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * area.w + x) * 3;
    return 0.2126 * linear(rgb[i]) + 0.7152 * linear(rgb[i + 1]) + 0.0722 * linear(rgb[i + 2]);
}

Pixels read_pixels(const std::filesystem::path& png, const Rect& area) {
    Pixels p{area, {}};
    std::string out;
    e2e::run({"convert", png.string(), "-crop", area.text(), "+repage", "-alpha", "off", "-depth", "8", "rgb:-"}, &out);
    // A failed convert or a crop cut off at the picture's edge gives another byte count and leaves
    // rgb empty. An area of 10 x 4 needs 120 bytes.
    if (out.size() == static_cast<size_t>(area.w) * area.h * 3) p.rgb.assign(out.begin(), out.end());
    return p;
}

// Flood fill over the changed pixels, joining those up to spread apart on both axes and returning
// each group's bounding box. With spread 2, changes at x = 10 and 12 in a row form one region 3
// wide; 10 and 13 stay apart.
std::vector<Rect> changed_regions(const Pixels& before, const Pixels& after, int spread) {
    std::vector<Rect> regions;
    if (before.empty() || after.empty() || before.rgb.size() != after.rgb.size()) return regions;
    int w = before.area.w, h = before.area.h;
    std::vector<uint8_t> mark(static_cast<size_t>(w) * h, 0);
    for (size_t i = 0; i < mark.size(); ++i) mark[i] = differs(before, after, i) ? 1 : 0;
    std::vector<uint8_t> seen(mark.size(), 0);
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            size_t i0 = static_cast<size_t>(y0) * w + x0;
            if (!mark[i0] || seen[i0]) continue;
            Rect r{x0, y0, 1, 1};
            int left = x0, top = y0, right = x0, bottom = y0;
            std::queue<std::pair<int, int>> todo;
            todo.push({x0, y0});
            seen[i0] = 1;
            while (!todo.empty()) {
                auto [x, y] = todo.front();
                todo.pop();
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
                for (int dy = -spread; dy <= spread; ++dy)
                    for (int dx = -spread; dx <= spread; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        size_t n = static_cast<size_t>(ny) * w + nx;
                        if (mark[n] && !seen[n]) {
                            // Set when queued, not when taken out, so a pixel reached from several
                            // neighbours is queued once.
                            seen[n] = 1;
                            todo.push({nx, ny});
                        }
                    }
            }
            r = {before.area.x + left, before.area.y + top, right - left + 1, bottom - top + 1};
            regions.push_back(r);
        }
    return regions;
}

bool plain(const Pixels& p, const Rect& region) {
    if (p.empty()) return false;
    std::vector<size_t> at;
    for (int y = region.y - p.area.y; y < region.bottom() - p.area.y; ++y)
        for (int x = region.x - p.area.x; x < region.right() - p.area.x; ++x)
            if (x >= 0 && y >= 0 && x < p.area.w && y < p.area.h) at.push_back(static_cast<size_t>(y) * p.area.w + x);
    // A region wholly outside the picture has nothing to judge and is not plain.
    if (at.empty()) return false;
    size_t first = at.front(), odd = 0;
    for (size_t i : at)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p.rgb[i * 3 + c]) - int(p.rgb[first * 3 + c])) > 6) {
                ++odd;
                break;
            }
    // Under 2% may stray from the first pixel: of 100 pixels, 1 passes and 2 do not.
    return odd * 50 < at.size();
}

std::optional<double> drawn_contrast(const Pixels& before, const Pixels& after) {
    if (before.empty() || after.empty() || before.rgb.size() != after.rgb.size()) return std::nullopt;
    std::vector<double> ratios;
    for (int y = 0; y < before.area.h; ++y)
        for (int x = 0; x < before.area.w; ++x) {
            size_t i = static_cast<size_t>(y) * before.area.w + x;
            if (differs(before, after, i)) ratios.push_back(ratio(before.luminance(x, y), after.luminance(x, y)));
        }
    if (ratios.empty()) return std::nullopt;
    std::sort(ratios.begin(), ratios.end());
    // The 90th percentile, so faint pixels such as blended edges do not pull the result down: of
    // 20 ratios, index 18, the second highest.
    return ratios[std::min(ratios.size() - 1, ratios.size() * 9 / 10)];
}

}  // namespace tevu::matrix
