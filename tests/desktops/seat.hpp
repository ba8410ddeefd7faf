#pragma once
// A desktop of the matrix as its user reaches it: keys and clicks through the
// desktop's own input (xdotool in X sessions, KWin's fake input, mutter's remote
// desktop, wtype and sway's seat commands), screenshots through the desktop's own
// means, and the monitor's work area. The session script names the means in
// MATRIX_INPUT and MATRIX_SHOT.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tevu::matrix {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool contains(const Rect& o) const {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    std::string text() const;
};

// The gap between two rectangles (0 when they touch or overlap).
int distance(const Rect& a, const Rect& b);

class Seat {
public:
    virtual ~Seat() = default;
    // Keys in xdotool's spelling: "ctrl+alt+space", "Escape", "Tab".
    virtual void key(const std::string& combo) = 0;
    virtual void type(const std::string& text) = 0;
    // Button 1 left, 3 right, at screen coordinates.
    virtual void click(int x, int y, int button) = 0;
    // The pointer where it hovers nothing of interest.
    virtual void park() = 0;
    virtual bool screenshot(const std::filesystem::path& png) = 0;

    // The monitor (the session runs one) and its work area.
    Rect monitor() const { return {0, 0, 1920, 1080}; }
    std::optional<Rect> workarea();

    static std::unique_ptr<Seat> for_session();
};

}  // namespace tevu::matrix
