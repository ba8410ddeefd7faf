#pragma once
// The application's built-in configuration. Nothing here is read at run time.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/capability.hpp"
#include "config/page_table.hpp"
#include "config/semver.hpp"
#include "generated/build_settings.hpp"

namespace tevu {

// The user-facing product name.
inline constexpr std::string_view BRAND = "quorvel";
inline constexpr std::string_view kProductName = "tevu";
// Set once, as the CMake project version.
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kBundleId = "com.tevu.desktop";
inline constexpr int PALETTE_W = 640;

// Where the pages are served from and how the page bridge is addressed.
inline constexpr std::string_view kPageScheme = "tevu-app";
inline constexpr std::string_view kPageOrigin = "tevu-app://localhost";
inline constexpr std::string_view kBridgeScheme = "tevu-ipc";
inline constexpr std::string_view kBridgeOrigin = "http://tevu-ipc.localhost";

// The name under which the self-updater's settings are kept.
inline constexpr std::string_view kUpdaterPluginName = "updater";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};
using Csp = std::vector<CspDirective>;

Csp page_security_policy();
Csp dev_page_security_policy();
std::string csp_to_string(const Csp& csp);
Csp csp_parse(std::string_view text);

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string csp;      // shipped policy
    std::string dev_csp;  // development builds only; never applied by the shipped app
    std::string frontend_dist = "../ui";
    std::vector<std::string> bundle_icons = {"icons/icon.png"};
    bool private_window_api = true;
    bool global_page_interface = true;
    nlohmann::ordered_json plugins;  // self-updater settings under kUpdaterPluginName
};

struct PackageRecord {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the whole minisign public-key file
};

Config build_config();
UpdaterSettings updater_settings();
PackageRecord package_record();  // panics on an invalid version text
const Icon& default_window_icon();

// The one value the shell is built from; read-only once built.
struct AppContext {
    Config config;
    PackageRecord package;
    const Icon* default_icon = nullptr;
    const PageTable* pages = nullptr;
    AccessAuthority authority;  // from the page capability
};

AppContext build_app_context(const PageTable& pages);

}  // namespace tevu
