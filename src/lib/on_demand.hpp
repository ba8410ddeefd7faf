#pragma once
// The two ordinary windows made on first use and then only hidden and shown again:
// `main` (the web application at the service base URL) and `settings` (the
// calendar-sync page). While either is visible the application runs with the
// regular activation policy; otherwise with the accessory one.
#include <functional>
#include <string>
#include <string_view>

#include "lib/router.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kSettings = "settings";

// The service base URL, read again on every call.
using BaseUrl = std::function<std::string()>;

shell::WindowSpec main_window_spec(std::string url);
shell::WindowSpec settings_window_spec();

// An absolute URL: a scheme, then ":" and what the scheme allows.
bool is_absolute_url(const std::string& text);

// Hides the dropdown, makes `main` on the first call (nothing more happens when the
// base URL does not parse or the window cannot be made), then regular policy, show,
// focus.
void open_tevu(shell::Shell& app, const BaseUrl& api_base);

// As open_tevu, for `settings`.
void open_calendar_sync(shell::Shell& app);

// A close request of `main` or `settings` hides it instead; the accessory policy comes
// back unless the other one is still visible. Every other event is the shell's.
void on_window_event(shell::Shell& app, const shell::WindowEvent& event);

// open_tevu and open_calendar_sync.
void register_window_commands(Router& router, BaseUrl api_base);

}  // namespace tevu::app
