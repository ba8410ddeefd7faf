// The application's real start-up with the product's own palette page, signed in as far
// as the page can tell, nothing leaving the machine. A probe script loaded after the
// page's own reports what reaches it (one JSON line per report in $TEVU_TEST_RECORD):
// how it draws a domain's emoji, the key caps of the idle footer, every Space key the page
// sees, and each request for the microphone, which it answers with a refusal so that no
// audio device is needed.
#include <string>

#include "lib/lifecycle.hpp"
#include "lib/start/run.hpp"
#include "tests/support/palette_with_script.hpp"
#include "tests/support/test_record.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

constexpr const char* kProbe = R"JS((function () {
  var t = window.__tevu;
  function rec(entry) { t.invoke('queue_put', { entry: entry }).catch(function () {}); }
  function refuse() {
    rec({ microphone: true, state: state });
    return Promise.reject(new DOMException('no microphone here', 'NotAllowedError'));
  }
  // On the prototype: the engine may hand the page a new wrapper object later.
  if (window.MediaDevices) MediaDevices.prototype.getUserMedia = refuse;
  else Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia: refuse } });
  document.addEventListener('keydown', function (e) {
    if (e.code === 'Space') rec({ space: true, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey });
  }, true);
  // A domain's emoji as the engine draws it: a colour font paints colours, and without
  // one the glyph is an empty box in the ink colour.
  var canvas = document.createElement('canvas');
  canvas.width = canvas.height = 48;
  var g = canvas.getContext('2d');
  g.font = '32px system-ui, sans-serif';
  g.textBaseline = 'top';
  g.fillStyle = '#000';
  g.fillText('\uD83C\uDFE1', 4, 4);
  var px = g.getImageData(0, 0, 48, 48).data, coloured = 0;
  for (var i = 0; i < px.length; i += 4)
    if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) coloured++;
  rec({ emoji: coloured });
  var idle = false;
  new MutationObserver(function () {
    if (idle || state !== 'idle') return;
    idle = true;
    var hints = [].map.call(document.querySelectorAll('#palette .footer > span'), function (s) { return s.textContent; });
    rec({ idle: true, footer: hints });
  }).observe(document.getElementById('palette'), { childList: true, subtree: true });
})();
)JS";

void register_signed_in_service(app::Router& router) {
    router.handle("queue_put", [](app::Call& c) -> Result<json> {
        test::record(c.args.any("entry"));
        return json(nullptr);
    });
    router.handle("auth_status", [](app::Call&) -> Result<json> { return json({{"signed_in", true}}); });
    router.handle("sb_select", [](app::Call&) -> Result<json> { return json::array(); });
    router.handle("queue_list", [](app::Call&) -> Result<json> { return json::array(); });
}

}  // namespace

int main() {
    app::AppParts parts;
    parts.pages = &test::palette_with_script("keys-probe.js", kProbe);
    parts.commands = {app::register_shell_commands, register_signed_in_service};
    app::run(std::move(parts));
}
