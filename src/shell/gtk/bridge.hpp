#pragma once
// The page bridge: window.__tevu in local pages, their calls through one script
// message handler with reply, and events delivered by script evaluation.
#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tevu::shell::gtk {

struct WindowRecord;

// The event a page's focus-change subscription listens to.
inline constexpr std::string_view kFocusEvent = "tevu://focus-changed";

// The page-side interface for a window's pages, holding the bridge key.
std::string bridge_script(std::string_view label, std::string_view key);

// Puts window.__tevu into the window's local pages (at document start, top frame,
// our page origin only) and connects the message handler.
void install_bridge(WebKitUserContentManager* content, WindowRecord& record);

// Navigation, new windows, web-process crashes and permission requests of the window's page.
void watch_page(WindowRecord& record);

// True while the window shows one of the application's own pages.
bool shows_local_page(const WindowRecord& record);

// Tells the window's page of a focus change, once it listens for one.
void dispatch_focus(WindowRecord& record, bool focused);

}  // namespace tevu::shell::gtk
