// The application's real start-up and shell with test pages in place of the product's
// own (which other work supplies), and a few commands that let the pages report what
// they see: each report is one JSON line appended to $TEVU_TEST_RECORD.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/lifecycle.hpp"
#include "lib/runtime.hpp"
#include "lib/start/run.hpp"
#include "tests/support/test_record.hpp"
#include "tools/pack_pages.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

using tevu::test::record;

// Every page listens to the shell's events and its focus; the palette page also runs
// the bridge checks once and reports their outcomes.
constexpr const char* kProbe = R"JS((function () {
  var t = window.__tevu;
  var me = t.window.getCurrent();
  function rec(entry) { entry.page = me.label; return t.invoke('queue_put', { entry: entry }); }
  function settle(p) {
    return Promise.resolve(p).then(function (v) { return { ok: v === undefined ? null : v }; },
                                   function (e) { return { err: e, type: typeof e }; });
  }
  var ready = ['summon', 'dismissed', 'dropdown-open', 'shortcut-status'].map(function (name) {
    return t.listen(name, function (e) { rec({ event: e.event, payload: e.payload }); });
  });
  ready.push(me.onFocusChanged(function (e) { rec({ focus: e.payload }); }));
  // The toast page listens to "late" only once the palette page has sent it twice.
  if (me.label === 'toast')
    t.invoke('logout').then(function () {
      return t.listen('late', function (e) { rec({ event: 'late', payload: e.payload }); });
    }).then(function () { return t.invoke('queue_remove', { id: 'third' }); });
  Promise.all(ready).then(function (unlisteners) {
    if (me.label !== 'palette') return rec({ loaded: true });
    t.invoke('queue_remove', { id: 'first' }).then(function () { return t.invoke('queue_remove', { id: 'second' }); });
    return t.listen('gone', function () { rec({ event: 'gone' }); }).then(function (unlisten) {
      unlisten();
      return Promise.all([
        settle(t.invoke('no_such_command', {})),
        settle(t.invoke('show_receipt', new Uint8Array([1, 2, 3]))),
        settle(t.invoke('show_receipt', { payload: null, undoable: 'yes' })),
        settle(t.invoke('show_receipt', { payload: { title: 'x' }, undoable: true })),
        settle(t.invoke('eventkit_status')),
        settle(t.invoke('auth_status', { junk: 1 })),
        settle(t.invoke('shortcut_status')),
        settle(me.isVisible()),
        settle(me.setSize(new t.LogicalSize(600, 150))),
        settle(t.invoke('shortcut_status', 5))
      ]);
    }).then(function (results) {
      return rec({ loaded: true, label: me.label, results: results, size: new t.LogicalSize(1, 2) });
    }).then(function () {
      // Answered only where the test asks for a restart from a page.
      return t.invoke('restart_now').catch(function () {});
    });
  });
})();
)JS";

constexpr const char* kRemote = R"(<!doctype html><html><body><script>
var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tevu;
fetch('/report?tevu=' + typeof window.__tevu + '&handler=' + typeof handler);
</script></body></html>)";

// The pages differ only in their title; the work is done by the shared probe.js, which tells them
// apart by window label. If the inline script did run, queue_put would record {"inline":true} with
// no "page" field, so a test can look for that entry.
std::string page(const char* title) {
    // The inline script has no hash on the page's list: the policy must stop it.
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title></head><body><script>window.__tevu.invoke('queue_put',{entry:{inline:true}})</script>"
           "<script src=\"probe.js\"></script></body></html>";
}

// Both tables are built on the first call and live until the process ends, which lets main keep a
// plain pointer to the result. files has to come first, because the initialiser of table reads it.
const PageTable& test_pages() {
    static std::vector<std::pair<std::string, std::string>> files = {
        {"/palette.html", pack::brotli_pack(page("palette"))},
        {"/toast.html", pack::brotli_pack(page("toast"))},
        {"/menubar.html", pack::brotli_pack(page("menubar"))},
        {"/probe.js", pack::brotli_pack(kProbe)},
    };
    static PageTable table = [] {
        std::vector<PageEntry> entries;
        for (const auto& [key, packed] : files) entries.push_back({key, packed});
        // The product's own overlay page, with its script hash.
        const PageTable& product = embedded_pages();
        std::map<std::string, std::vector<std::string>, std::less<>> hashes;
        // One real page is taken over as it stands, next to the three test pages and the probe. If
        // the product's list has no such key, the table simply holds those four entries.
        for (const auto& e : product.list())
            if (e.key == "/overlay.html") entries.push_back(e);
        // Only the overlay gets an entry in the hash map, so the inline script in the test pages
        // stays unlisted.
        hashes["/overlay.html"] = product.script_hashes("/overlay.html");
        return PageTable(entries, {}, hashes);
    }();
    return table;
}

// "late" events sent to the pages, and a gate that opens once two have gone.
std::atomic<int> late_sent{0};

// These handlers do test work rather than what their names suggest: queue_put writes the record,
// queue_remove emits "late", and logout waits on the gate that queue_remove opens.
void register_probe_commands(app::Router& router) {
    router.handle("queue_remove", [](app::Call& c) -> Result<json> {
        (void)c.app.emit("late", c.args.string("id"));
        // Counted after the emit, so a count of two means both sends have been made. The palette
        // page sends "first" and "second", the toast page then starts listening and sends "third";
        // a toast record of either earlier id would mean an event reached a listener added after
        // it was sent.
        ++late_sent;
        return json(nullptr);
    });
    router.handle("logout", [](app::Call&) -> Result<json> {
        // Polls every 10 ms for at most 2000 rounds, about 20 seconds, and goes straight through
        // if two have already gone. Running out of rounds also answers null, so the toast page
        // carries on either way. The count is never reset, so the gate stays open once reached.
        for (int i = 0; i < 2000 && late_sent.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return json(nullptr);
    });
    router.handle("queue_put", [](app::Call& c) -> Result<json> {
        record(c.args.any("entry"));
        return json(nullptr);
    });
    // Fixed failure, so that the palette page can report the form in which a command's error
    // reaches its rejection handler.
    router.handle("eventkit_status", [](app::Call&) -> Result<json> { return fail("helper-missing: probe"); });
    // Tells the page whether the handler ran off the main thread. The page's extra "junk" argument
    // is not read.
    router.handle("auth_status", [](app::Call& c) -> Result<json> {
        return json({{"worker", !c.app.on_main_thread()}});
    });
    router.handle("restart_now", [](app::Call& c) -> Result<json> {
        const char* mark = std::getenv("TEVU_TEST_RESTART_MARK");
        const char* how = std::getenv("TEVU_TEST_RESTART");
        // The palette page calls this at the end of its checks on every load, so it must usually
        // do nothing. It goes on only for "page" with a mark path whose file does not exist yet;
        // "main", for instance, is left to the background step in main.
        if (!how || std::string(how) != "page" || !mark || ::access(mark, F_OK) == 0) return json(nullptr);
        // Recorded and marked before restarting: the next run finds the file and answers null,
        // where otherwise it would restart without end.
        record({{"restarting", how}});
        ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        c.app.restart();  // inside the page's call, on the main thread
    });
    // Echoes both arguments as the accessors read them, so the page's results show how raw bytes,
    // a null payload and a non-boolean "undoable" come through.
    router.handle("show_receipt", [](app::Call& c) -> Result<json> {
        return json({{"payload", c.args.any("payload")}, {"undoable", c.args.boolean("undoable")}});
    });
}

}  // namespace

int main() {
    app::AppParts parts;
    parts.pages = &test_pages();
    parts.commands = {app::register_shell_commands, register_probe_commands};
    parts.reopen = [](shell::Shell&) { record({{"reopen", true}}); };
    // The failures and endings that the tests ask for through the environment.
    if (std::getenv("TEVU_TEST_TRAY_FAILS"))
        parts.setup.build_tray = [](shell::Shell&) -> Status { return fail("no status icon here"); };
    // Writes one "setup" entry per start, so a run that restarts once leaves two, with a
    // "restarting" entry between them.
    parts.setup.background = {[](shell::Shell& shell) {
        record({{"setup", true}, {"pid", ::getpid()}});
        const char* mark = std::getenv("TEVU_TEST_RESTART_MARK");
        const char* how = std::getenv("TEVU_TEST_RESTART");
        // The same one-time mark as in restart_now, but for every value except "page", which waits
        // for the page's own call.
        if (how && mark && std::string(how) != "page" && ::access(mark, F_OK) != 0) {
            record({{"restarting", how}});
            ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            // "main" is queued through the shell and any other value goes through app::spawn, so a
            // restart can be asked for from different places. Both callbacks hold shell by
            // reference, so it must outlive them.
            if (std::string(how) == "main")
                (void)shell.post([&shell] { shell.restart(); });
            else
                app::spawn([&shell] { shell.restart(); });
        }
        // Independent of the restart choice: the variable only has to be set, whatever its value.
        if (std::getenv("TEVU_TEST_EXIT")) app::spawn([&shell] { shell.exit(0); });
        // Adds a window labelled "remote" at the address the test supplies, beside the
        // application's own windows.
        if (const char* remote = std::getenv("TEVU_TEST_REMOTE_URL")) {
            shell::WindowSpec spec;
            spec.label = "remote";
            spec.url = remote;
            spec.size = {200, 100};
            (void)shell.create_window(spec);
        }
    }};
    app::run(std::move(parts));
}
