// Presses keys and moves and clicks the pointer through KWin's fake-input protocol,
// as the compositor's own input: the only way input reaches every window of a
// KWin Wayland session. Commands from the arguments, in order:
//   move X Y        the pointer to X,Y of the screen
//   button N 1|0    press or release a button (Linux input code: 272 left, 273 right)
//   key N 1|0       press or release a key (Linux input code)
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* input = nullptr;
uint32_t input_version = 0;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        input_version = version < 4 ? version : 4;
        input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, input_version));
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener listener = {on_global, on_global_remove};

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin-input: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!input) {
        std::fprintf(stderr, "kwin-input: the compositor offers no fake input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(input, "tevu desktop matrix", "drives the test scenario");
    for (int i = 1; i < argc; ++i) {
        std::string cmd = argv[i];
        auto arg = [&](int k) { return i + k < argc ? std::atoi(argv[i + k]) : 0; };
        if (cmd == "move" && input_version >= 3) {
            org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(arg(1)),
                                                            wl_fixed_from_int(arg(2)));
            i += 2;
        } else if (cmd == "button") {
            org_kde_kwin_fake_input_button(input, arg(1), arg(2) ? 1 : 0);
            i += 2;
        } else if (cmd == "key" && input_version >= 4) {
            org_kde_kwin_fake_input_keyboard_key(input, arg(1), arg(2) ? 1 : 0);
            i += 2;
        } else {
            std::fprintf(stderr, "kwin-input: cannot do %s (protocol version %u)\n", cmd.c_str(), input_version);
            return 2;
        }
        // One event at a time, as a person's input comes.
        wl_display_roundtrip(display);
    }
    wl_display_disconnect(display);
    return 0;
}
