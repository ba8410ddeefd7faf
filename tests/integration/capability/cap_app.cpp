// The application's real start-up and shell with one probe page in every window of
// our own: the four resident windows, `settings` and `notes`, a window that the page
// capability does not list. `main` opens as the web-application window on the remote
// page at $TEVU_TEST_REMOTE_URL.
// Each probe reports what the page bridge answered as one JSON line appended to
// $TEVU_TEST_RECORD.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "config/config.hpp"
#include "lib/lifecycle.hpp"
#include "lib/on_demand.hpp"
#include "lib/start/run.hpp"
#include "tests/support/test_record.hpp"
#include "tools/pack_pages.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

using tevu::test::record;

// The eight steps run one after another through the `reduce` chain, and `settle` turns each
// outcome into `ok` or `err`, so a refusal is recorded and the next step still runs. A function
// cannot travel as JSON and is reported as the word 'function'; undefined becomes null. The two
// forged messages go out before the steps, and `forgedSettled` is read after the last one, which
// gives a wrong answer the whole chain to show itself. `settings` asks for 500 by 450 and the
// other windows for 300 by 120, so the test can tell from the size whose request took effect.
constexpr const char* kProbe = R"JS((function () {
  'use strict';
  var t = window.__tevu;
  var me = t.window.getCurrent();
  var channel = window.webkit.messageHandlers.tevu;
  function rec(entry) { entry.page = me.label; return t.invoke('queue_put', { entry: entry }); }
  function settle(p) {
    return Promise.resolve(p).then(function (v) { return { ok: typeof v === 'function' ? 'function' : (v === undefined ? null : v) }; },
                                   function (e) { return { err: e }; });
  }
  // Messages straight to the handler, without the key and with a made-up one.
  var forgedSettled = false;
  [undefined, '0000000000000000000000000000000000000000000000000000000000000000'].forEach(function (key) {
    var message = { kind: 'invoke', cmd: 'queue_put', args: { entry: { forged: true, page: me.label } } };
    if (key) message.key = key;
    Promise.resolve(channel.postMessage(message)).then(function () { forgedSettled = true; },
                                                       function () { forgedSettled = true; });
  });
  // The key must not be anywhere a page script can read.
  var hex = /[0-9a-f]{64}/;
  var seen = [JSON.stringify(t), JSON.stringify(me), String(t.invoke), String(t.listen), String(me.setSize),
              String(me.isVisible), document.documentElement.outerHTML, Object.getOwnPropertyNames(window).join(',')];
  var keySeen = seen.some(function (text) { return hex.test(text); });
  var size = me.label === 'settings' ? [500, 450] : [300, 120];
  var received = [];
  var steps = [
    ['get_version', function () { return t.invoke('get_version'); }],
    ['no_such_command', function () { return t.invoke('no_such_command', {}); }],
    ['window.hide', function () { return t.invoke('window.hide', {}); }],
    ['isVisible', function () { return me.isVisible(); }],
    ['setSize', function () { return me.setSize(new t.LogicalSize(size[0], size[1])); }],
    ['listen', function () { return t.listen('receipt', function (e) { received.push(e.event); rec({ event: e.event, payload: e.payload }); }); }],
    ['onFocusChanged', function () { return me.onFocusChanged(function () {}); }],
    ['setFocus', function () { return me.setFocus(); }]
  ];
  var results = {};
  steps.reduce(function (chain, step) {
    return chain.then(function () { return settle(step[1]()); }).then(function (r) { results[step[0]] = r; });
  }, Promise.resolve()).then(function () {
    return rec({ loaded: true, results: results, forgedSettled: forgedSettled, keySeen: keySeen,
                 api: Object.keys(t).sort(), current: Object.keys(me).sort() });
  }).then(function () {
    if (me.label !== 'dropdown' && me.label !== 'notes') return;
    // A window of our pages stays on them.
    return t.invoke('get_api_base').then(function (base) {
      var before = location.href;
      location.href = base + '/nav?from=' + me.label;
      setTimeout(function () { rec({ stayed: location.href === before }); }, 1000);
    });
  });
})();
)JS";

// The title only serves to tell the pages apart in the window system; records carry the window's
// label instead. The script's path is relative, so it resolves to the `/probe.js` entry beside the
// page.
std::string page(const std::string& title) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><script src=\"probe.js\"></script></body></html>";
}

// Both statics live until the process ends, because `main` hands the application a plain pointer
// to the table. `files` has to stay above `table`, whose initialiser reads it.
const PageTable& probe_pages() {
    static std::vector<std::pair<std::string, std::string>> files = {
        {"/palette.html", pack::brotli_pack(page("palette"))},
        {"/toast.html", pack::brotli_pack(page("toast"))},
        {"/menubar.html", pack::brotli_pack(page("menubar"))},
        {"/overlay.html", pack::brotli_pack(page("overlay"))},
        {"/settings.html", pack::brotli_pack(page("settings"))},
        {"/notes.html", pack::brotli_pack(page("notes"))},
        {"/probe.js", pack::brotli_pack(kProbe)},
    };
    // The lambda runs once, on the first call; later calls return the same table.
    static PageTable table = [] {
        std::vector<PageEntry> entries;
        for (const auto& [key, packed] : files) entries.push_back({key, packed});
        return PageTable(entries, {}, {});
    }();
    return table;
}

// Once the palette and the toast listen, one receipt goes to every listener.
void register_probe_commands(app::Router& router) {
    // Example: when `toast` reports first, `palette` is still absent and nothing is sent. When
    // `palette` reports, both counts are 1, "emitted" goes into the set for the first time and the
    // receipt leaves. When `settings` reports later, that insert finds the word already there and
    // the receipt is not sent again.
    router.handle("queue_put", [](app::Call& c) -> Result<json> {
        static std::mutex mutex;
        static std::set<std::string> loaded;
        const json& entry = c.args.any("entry");
        // Recorded before anything is looked at, so a forged or malformed entry that got this far
        // would show up in the record too.
        record(entry);
        // `value` throws on JSON that is not an object, hence the check before it. Receipt and
        // `stayed` entries have no `loaded` member and stop here.
        if (entry.is_object() && entry.value("loaded", false)) {
            // Guards the set, so that two pages reporting at once cannot both find "emitted"
            // missing.
            std::lock_guard lock(mutex);
            loaded.insert(entry.value("page", ""));
            // The order of the conditions matters: "emitted" may only be inserted once both pages
            // are in, or the receipt would be used up without being sent.
            if (loaded.count("palette") && loaded.count("toast") && loaded.insert("emitted").second)
                (void)c.app.emit("receipt", {{"title", "filed"}});
        }
        return json(nullptr);
    });
    router.handle("get_version", [](app::Call&) -> Result<json> { return json(std::string(kVersion)); });
    router.handle("get_api_base", [](app::Call&) -> Result<json> {
        // `getenv` gives null for an unset variable, and a JSON string cannot be built from a null
        // pointer.
        const char* base = std::getenv("TEVU_TEST_REMOTE_BASE");
        return json(base ? base : "");
    });
}

}  // namespace

int main() {
    app::AppParts parts;
    parts.pages = &probe_pages();
    // These are the only commands in the list, so `no_such_command` and `window.hide` have no
    // handler here.
    parts.commands = {register_probe_commands};
    // The windows are opened one after another, and each opening leaves a `created` record, which
    // separates a window that never came up from a page that never reported.
    parts.setup.background = {[](shell::Shell& shell) {
        app::open_calendar_sync(shell);
        record({{"created", "settings"}, {"ok", shell.has_window(app::kSettings)}});
        // Like `settings` in every way but its label.
        auto notes = app::settings_window_spec();
        // The label is what the probe reports as `page`, and the one difference that can explain
        // why `notes` is refused what `settings` is granted.
        notes.label = "notes";
        notes.url = "notes.html";
        notes.title = "cap notes";
        record({{"created", "notes"}, {"ok", static_cast<bool>(shell.create_window(notes))}});
        const char* remote = std::getenv("TEVU_TEST_REMOTE_URL");
        // The lambda holds a copy of the pointer, not a reference to the local, so it can still be
        // called after this function has returned.
        app::open_tevu(shell, [remote] { return std::string(remote ? remote : ""); });
        record({{"created", "main"}, {"ok", shell.has_window(app::kMain)}});
    }};
    app::run(std::move(parts));
}
