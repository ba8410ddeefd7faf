// The application's real start-up, shell and pages, with WebKit's mock microphone and a
// small driver script beside the palette's own: it summons the palette, dictates for a few
// seconds through the palette's recorder and reports what it heard. The bytes the palette
// hands to `transcribe` are written to $TEVU_TEST_RECORD, one JSON line per observation.
// With TEVU_TEST_DRIVE=at-load the driver does not ask the engine about Opus first: the
// dictation starts as soon as the palette is shown, as a user's first one may.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/page_table.hpp"
#include "lib/lifecycle.hpp"
#include "lib/start/run.hpp"
#include "tests/support/test_record.hpp"
#include "tools/pack_pages.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

using tevu::test::record;

// Runs after the palette's own scripts, so its functions are there to call.
constexpr const char* kDriver = R"JS((function () {
  var t = window.__tevu;
  function report(entry) { return t.invoke('queue_put', { entry: { drive: entry } }); }
  var heard = { rate: 0, frames: 0, firstAt: 0, startAt: 0, tapFirstAt: 0, tapFrames: 0 };
  var start = DictationRecorder.prototype.start;
  DictationRecorder.prototype.start = function () {
    heard.startAt = performance.now();
    return start.apply(this, arguments);
  };
  var tap = openTap;
  openTap = function (stream, onSamples) {
    return tap(stream, function (samples) {
      if (!heard.tapFirstAt) heard.tapFirstAt = performance.now();
      heard.tapFrames += samples.length;
      onSamples(samples);
    });
  };
  var open = openOpus;
  openOpus = function (rate, bitrate) {
    var o = open(rate, bitrate);
    var encode = o.encode;
    heard.rate = rate;
    heard.bitrate = bitrate;
    o.encode = function (samples) {
      if (!heard.firstAt) heard.firstAt = performance.now();
      heard.frames += samples.length;
      encode(samples);
    };
    return o;
  };
  function until(test, then) {
    if (test()) then();
    else setTimeout(function () { until(test, then); }, 20);
  }
  var seconds = 3;
  until(function () { return signedIn; }, function () {
    (driveAtLoad ? Promise.resolve(null) : probeOpus()).then(function (opus) {
      return t.invoke('summon_palette', {}).then(function () {
        until(function () { return document.visibilityState === 'visible' && state === 'idle'; }, function () {
          startListening().then(function () {
            var session = rec;
            if (!session) return report({ error: 'no recording: ' + state });
            until(function () { return heard.firstAt > 0; }, function () {
              setTimeout(function () {
                var stoppedAt = performance.now();
                stopListening();
                // The samples still on their way from the audio thread are part of it.
                until(function () { return state !== 'listening'; }, function () {
                  report({ opus: opus, pickMime: pickMime(), recorded: session.recorder.mimeType, wallSeconds: (stoppedAt - heard.firstAt) / 1000, heard: heard });
                });
              }, seconds * 1000);
            });
          });
        });
      });
    });
  });
})();
)JS";

// Builds the table on the first call and hands out the same one afterwards. It is the product's
// table with two differences: the palette page loads one more script, and /drive.js exists to
// serve it.
const PageTable& pages() {
    static PageTable table = [] {
        const PageTable& product = embedded_pages();
        std::vector<PageEntry> entries;
        const char* drive = std::getenv("TEVU_TEST_DRIVE");
        bool at_load = drive && std::string_view(drive) == "at-load";
        // Static, so the packed bytes outlive the lambda and stay valid for as long as the table,
        // whether its entries copy them or only refer to them. The line put before kDriver defines
        // the driveAtLoad it reads: "at-load" gives true, while an unset variable or another value
        // gives false and the driver awaits probeOpus() first.
        static std::string palette,
            driver = pack::brotli_pack(std::string("var driveAtLoad = ") + (at_load ? "true" : "false") + ";\n" + kDriver);
        for (const auto& e : product.list()) {
            // Other pages pass through still packed; only the palette has to be unpacked, changed
            // and packed again.
            if (e.key != "/palette.html") {
                entries.push_back(e);
                continue;
            }
            // A page that cannot be unpacked becomes an empty string, so the result would hold the
            // driver's tag alone.
            std::string html = brotli_unpack(e.packed).value_or("");
            auto at = html.find("</body>");
            // Placed before </body> the tag comes after the scripts in the body, which the driver
            // needs because it wraps their functions. Without a closing tag it goes at the very
            // end.
            html.insert(at == std::string::npos ? html.size() : at, "<script src=\"drive.js\"></script>\n");
            palette = pack::brotli_pack(html);
            entries.push_back({e.key, palette});
        }
        entries.push_back({"/drive.js", driver});
        // The hashes are copied from the product's table, not worked out from the changed palette.
        // The added tag names a source and has no inline code of its own.
        std::map<std::string, std::vector<std::string>, std::less<>> hashes;
        for (const auto& e : product.list())
            if (e.key.ends_with(".html")) hashes[std::string(e.key)] = product.script_hashes(e.key);
        return PageTable(entries, {}, hashes);
    }();
    return table;
}

// Answers in place of the service, so a dictation can run to its end without an account or a
// network.
void register_fake_service(app::Router& router) {
    // The driver does nothing until the page's signedIn is true, so a session is reported from the
    // start.
    router.handle("auth_status", [](app::Call&) -> Result<json> {
        return json({{"signed_in", true}, {"email", "ana@example.com"}});
    });
    // The driver's report() arrives here as {"drive": ...}. The entry is recorded as it comes, so
    // the test finds it under that key.
    router.handle("queue_put", [](app::Call& c) -> Result<json> {
        record(c.args.any("entry"));
        return json(nullptr);
    });
    // The audio is recorded still in base64, with the names the palette gave it. An absent purpose
    // is written as null, which the test tells apart from a string.
    router.handle("transcribe", [](app::Call& c) -> Result<json> {
        record({{"transcribe",
                 {{"audioB64", c.args.string("audioB64")},
                  {"mime", c.args.string("mime")},
                  {"filename", c.args.string("filename")},
                  {"purpose",
                   c.args.optional_string("purpose") ? json(*c.args.optional_string("purpose")) : json(nullptr)}}}});
        // Success with an empty transcript: the call ends normally but yields no text.
        return json({{"status", 200}, {"body", {{"transcript", ""}}}});
    });
}

// Searches the widget tree from the given widget down and switches on mock capture in each web
// view found. A web view is not searched further; a widget that is neither a view nor a container
// is passed over.
void use_mock_microphone(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), TRUE);
    } else if (GTK_IS_CONTAINER(widget)) {
        // forall also visits a container's internal children, which foreach would leave out.
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { use_mock_microphone(child); }, nullptr);
    }
}

}  // namespace

int main() {
    app::AppParts parts;
    // The address stays valid throughout the run because pages() returns a static object.
    parts.pages = &pages();
    parts.commands = {app::register_shell_commands, register_fake_service};
    parts.setup.background = {[](shell::Shell&) {
        // The windows exist once the setup hook runs; the microphone is asked for later.
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) use_mock_microphone(GTK_WIDGET(w->data));
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        // Shows in the record that start-up got as far as this hook, even when no dictation
        // follows.
        record({{"setup", true}});
    }};
    app::run(std::move(parts));
}
