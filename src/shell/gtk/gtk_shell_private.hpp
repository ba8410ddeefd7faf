#pragma once
// The GTK shell's own side, shared by its windows, its page bridge and its page
// scheme; callers of the shell need none of it.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "shell/gtk/gtk_shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tevu::shell::gtk {

struct WindowRecord {
    WindowSpec spec;
    // Borrowed: GTK holds the toplevel until it is destroyed (closed, or by clean_up),
    // the window holds the view, and the window's destroy handler clears both.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool local = false;  // the window's address lies under the page origin
    // Listener id -> event name, for the document now loaded; cleared on navigation.
    std::map<int64_t, std::string> listeners;
    int64_t next_listener = 1;
    // Names the document has listened to, and the events sent before it listened to
    // theirs (event name, delivering script), oldest first; they outlive a reload.
    std::set<std::string, std::less<>> heard;
    std::deque<std::pair<std::string, std::string>> held;
    bool alive = true;
    // Mapped, but see-through and letting every click through: hidden to its callers.
    bool clear = false;
    bool map_asked = false;  // shown from hidden, not yet mapped by the window manager
    // A position set while hidden, applied again once shown (see GtkShell::show).
    std::optional<std::pair<int, int>> placed_while_hidden;
    // Under south-west gravity, where the bottom-left corner was put (logical), kept
    // there when the size changes.
    Gravity gravity = Gravity::NorthWest;
    std::optional<std::pair<int, int>> bottom_left;
    int height = 0;           // logical, as last asked for; 0 until then
    int bottom_kept_for = 0;  // the height for which the bottom edge was last put back
    class GtkShell* shell = nullptr;
};

// Set by the builder.
struct GtkShell::Private {
    const PageTable* pages = nullptr;
    std::string policy_text;
    AccessAuthority authority;
    std::string bridge_key;  // never leaves the process but in the local pages' bridge
    CommandHandler on_command;
    WindowEventHandler on_window_event;
};

}  // namespace tevu::shell::gtk
