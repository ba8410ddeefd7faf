// The HTTP client takes its proxy from the environment, else from the desktop's proxy
// settings through GIO. The fake backend plays the proxy; the target host is never
// looked up, since a proxied request names it to the proxy.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>

#include "platform/http_client.hpp"
#include "tests/fakes/backend_fake.hpp"

using namespace tevu;

namespace {

constexpr const char* kTarget = "http://tevu-proxy-check.invalid/api/ping";

void clear_proxy_environment() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// Sends one GET for kTarget; exits 0 when the fake received it in proxy form.
[[noreturn]] void send_through(const fakes::Backend& proxy) {
    auto client = platform::HttpClient::create(std::chrono::seconds(10));
    auto outcome = client->send({"GET", kTarget, {}, {}, {}});
    if (!std::holds_alternative<platform::HttpResponse>(outcome)) std::exit(4);
    auto seen = proxy.received();
    std::exit(seen.size() == 1 && seen[0].path == "http://tevu-proxy-check.invalid/api/ping" ? 0 : 5);
}

TEST(Proxy, FromTheEnvironment) {
    EXPECT_EXIT(
        {
            fakes::Backend proxy;
            clear_proxy_environment();
            ::setenv("http_proxy", proxy.url().c_str(), 1);
            send_through(proxy);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Proxy, FromTheDesktopSettings) {
    EXPECT_EXIT(
        {
            fakes::Backend proxy;
            clear_proxy_environment();
            ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
            ::setenv("GSETTINGS_BACKEND", "memory", 1);
            GSettings* mode = g_settings_new("org.gnome.system.proxy");
            GSettings* http = g_settings_new("org.gnome.system.proxy.http");
            g_settings_set_string(mode, "mode", "manual");
            g_settings_set_string(http, "host", "127.0.0.1");
            g_settings_set_int(http, "port", std::stoi(proxy.url().substr(proxy.url().rfind(':') + 1)));
            send_through(proxy);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
