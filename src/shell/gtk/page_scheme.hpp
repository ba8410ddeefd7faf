#pragma once
// The page scheme: every request of a window under the page origin is answered from
// the embedded page table by the page server, with the page security policy.
typedef struct _WebKitWebContext WebKitWebContext;

namespace tevu::shell::gtk {

class GtkShell;

// Registers the scheme as secure and CORS-enabled and serves it from the shell's table.
void register_page_scheme(WebKitWebContext* context, GtkShell& shell);

}  // namespace tevu::shell::gtk
