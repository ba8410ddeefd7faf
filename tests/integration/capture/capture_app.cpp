// The production application with three changes for the tests: the session's backend is
// the loopback fake at $TEVU_TEST_BACKEND (the service is reached through TEVU_API_URL as
// usual), the engine's microphone is WebKit's mock one, and no background task runs (no
// update check, no calendar sync). A probe beside the palette's own script reports what
// the page shows, one console line "tevu-probe <json>" per change on standard output.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "api/routes.hpp"
#include "auth/auth.hpp"
#include "production.hpp"
#include "tests/support/palette_with_script.hpp"

using namespace tevu;

namespace {

// The palette's own state, read where a user would see it change.
constexpr const char* kProbe = R"JS((function () {
  var last = '';
  setInterval(function () {
    var now = JSON.stringify({
      state: state,
      notice: notice ? notice.kind : null,
      heard: !!(rec && rec.recorder && rec.recorder.pcm && rec.recorder.pcm.length > 2),
      signedIn: signedIn,
      flushing: queueFlushing,
      focus: document.activeElement ? document.activeElement.id : '',
    });
    if (now !== last) console.log('tevu-probe ' + (last = now));
  }, 25);
})();
)JS";

// WebKit's mock microphone, and console messages (the probe's reports) on standard output.
void configure_views(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget));
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { configure_views(child); }, nullptr);
    }
}

}  // namespace

int main() {
    app::AppParts parts = app::production_parts();
    parts.pages = &test::palette_with_script("capture-probe.js", kProbe);
    parts.manage_session_state = [](shell::StateRegistry& state) {
        const char* url = std::getenv("TEVU_TEST_BACKEND");
        state.manage(
            std::shared_ptr<auth::Auth>(auth::Auth::make({url ? url : "http://127.0.0.1:9", "sb_publishable_test"})));
    };
    parts.setup.background = {api::tell_palette_when_refused, [](shell::Shell&) {
                                  // The windows exist once the setup hook runs; the
                                  // microphone is asked for later.
                                  GList* windows = gtk_window_list_toplevels();
                                  for (GList* w = windows; w; w = w->next) configure_views(GTK_WIDGET(w->data));
                                  g_list_free(windows);
                              }};
    app::run(std::move(parts));
}
