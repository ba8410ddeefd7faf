#pragma once
// The status icon. A StatusNotifierItem of our own over GDBus, its menu exported over
// dbusmenu (Activate is the left click at its position; ContextMenu, where a host calls
// it, opens our own menu); while no StatusNotifierWatcher takes it, an icon window of
// our own in an XEmbed tray. Both hand the application the same events and menu choices.
#include <memory>
#include <string>
#include <vector>

#include "platform/handle.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;

namespace tevu::shell::gtk {

class StatusIcon {
public:
    // Takes the image; builds the menu from the spec.
    StatusIcon(Shell& shell, StatusIconSpec spec, GdkPixbuf* image);
    virtual ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    // Straight to the application's handlers; they run on the main thread.
    void deliver(const StatusIconEvent& event);
    void chosen(const std::string& item);

protected:
    Shell& shell_;
    StatusIconSpec spec_;
    gobject_ptr<GdkPixbuf> image_;  // RGBA, as decoded
    GtkWidget* menu_;               // a plain menu of labels and separators
};

// The image as RGBA with straight alpha; the error is the decoder's.
Result<GdkPixbuf*> decode_icon(const std::vector<uint8_t>& png);

// The same image in one colour, keeping its alpha.
GdkPixbuf* tinted(GdkPixbuf* image, double r, double g, double b);

// The image over a white outline `radius` pixels wide, so that it shows on dark
// backgrounds as on light ones.
GdkPixbuf* outlined(GdkPixbuf* image, int radius);

// Whether the desktop's panel draws a symbolic icon in its own colour (it recolours
// a "-symbolic" icon found through IconThemePath); the others draw it as it is.
// `current_desktop` is XDG_CURRENT_DESKTOP.
bool panel_recolours_symbolic_icons(const char* current_desktop);

// Each takes the image. The first is null only without a session bus; it puts up
// the second itself while no watcher takes the item.
std::shared_ptr<StatusIcon> make_notifier_item(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image);
std::shared_ptr<StatusIcon> make_tray_icon(Shell& shell, const StatusIconSpec& spec, GdkPixbuf* image);

}  // namespace tevu::shell::gtk
