// The application's real start-up, modules, pages and status icon, with two changes
// for the tests: the palette page is a probe, and no background task runs (no update
// check, no calendar sync: nothing leaves the machine). The probe calls the commands
// that the test asks for and reports what it hears, each report one entry of the
// real offline queue (pending.json), which the test reads. The test asks through a
// file ($TEVU_TEST_DRIVE): every line appended to it is sent to the pages as the
// event "probe".
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "production.hpp"
#include "tools/pack_pages.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

constexpr const char* kProbePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head>"
    "<body><script src=\"probe.js\"></script></body></html>";

constexpr const char* kProbe = R"JS((function () {
  var t = window.__tevu, n = 0;
  function rec(entry) {
    entry.id = 'r' + Date.now() + '-' + (n++);
    entry.at = Date.now();
    return t.invoke('queue_put', { entry: entry });
  }
  var events = ['receipt', 'undo', 'undo-expired', 'signed-out', 'summon', 'dismissed', 'dropdown-open'];
  Promise.all(events.map(function (name) {
    return t.listen(name, function (e) { rec({ event: name, payload: e.payload === undefined ? null : e.payload }); });
  })).then(function () {
    return t.listen('probe', function (e) {
      var c = e.payload;
      t.invoke(c.cmd, c.args).then(function (v) { rec({ call: c.tag, ok: v === undefined ? null : v }); },
                                   function (err) { rec({ call: c.tag, err: String(err) }); });
    });
  }).then(function () { rec({ loaded: true }); });
})();
)JS";

const PageTable& probe_pages() {
    static std::string page = pack::brotli_pack(kProbePage), script = pack::brotli_pack(kProbe);
    static PageTable table = [] {
        const PageTable& product = embedded_pages();
        std::vector<PageEntry> entries;
        std::map<std::string, std::vector<std::string>, std::less<>> hashes;
        for (const auto& e : product.list()) {
            if (e.key == "/palette.html") continue;
            entries.push_back(e);
            hashes[std::string(e.key)] = product.script_hashes(e.key);
        }
        entries.push_back({"/palette.html", page});
        entries.push_back({"/probe.js", script});
        return PageTable(entries, {}, hashes);
    }();
    return table;
}

// Sends every new line of the drive file to the pages.
void drive(shell::Shell& app, std::string path) {
    std::streamoff done = 0;
    std::string pending;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            in.seekg(done);
            std::string chunk{std::istreambuf_iterator<char>(in), {}};
            done += static_cast<std::streamoff>(chunk.size());
            pending += chunk;
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                json line = json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                if (!line.is_discarded()) (void)app.emit("probe", line);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main() {
    app::AppParts parts = app::production_parts();
    parts.pages = &probe_pages();
    parts.setup.background = {[](shell::Shell& app) {
        if (const char* path = std::getenv("TEVU_TEST_DRIVE"))
            std::thread(drive, std::ref(app), std::string(path)).detach();
    }};
    app::run(std::move(parts));
}
