/*
 * Assembles the application context from built-in constants and generated build settings.
 * build_app_context gathers the configuration, package record, default icon and access authority,
 * and keeps a pointer to the caller's page table. The content security policies are built as
 * directive lists and stored in the configuration as text; csp_parse turns such text back into a
 * list.
 */
#include "config/config.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "generated/build_settings.hpp"

namespace tevu {

namespace {

std::vector<std::string> bridge_sources() { return {std::string(kBridgeScheme) + ":", std::string(kBridgeOrigin)}; }

}  // namespace

// A listed directive replaces default-src for its kind of load instead of adding to it. As
// connect-src names only the bridge sources, page scripts can't fetch from 'self' unless that is
// added here.
Csp page_security_policy() {
    auto connect = bridge_sources();
    return {
        {"default-src", {"'self'"}}, {"script-src", {"'self'"}},       {"style-src", {"'self'", "'unsafe-inline'"}},
        {"connect-src", connect},    {"img-src", {"'self'", "data:"}},
    };
}

Csp dev_page_security_policy() {
    auto connect = bridge_sources();
    connect.push_back("http://127.0.0.1:*");
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'unsafe-eval'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"connect-src", connect},
        {"img-src", {"'self'", "data:"}},
    };
}

std::string csp_to_string(const Csp& csp) {
    std::string out;
    for (const auto& d : csp) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

Csp csp_parse(std::string_view text) {
    Csp csp;
    size_t start = 0;
    // The bound includes text.size() so that a trailing ';' leaves one empty part, which is
    // dropped for having no name. The last part sets end to text.size(), so start moves one past
    // it and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        CspDirective d;
        size_t i = 0;
        auto next_word = [&]() -> std::string {
            while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
            size_t b = i;
            while (i < part.size() && part[i] != ' ' && part[i] != '\t') ++i;
            return std::string(part.substr(b, i - b));
        };
        d.name = next_word();
        for (auto w = next_word(); !w.empty(); w = next_word()) d.sources.push_back(w);
        if (!d.name.empty()) csp.push_back(std::move(d));
        start = end + 1;
    }
    return csp;
}

UpdaterSettings updater_settings() {
    UpdaterSettings s;
    for (const char* e : build::kUpdateEndpoints) s.endpoints.emplace_back(e);
    s.pubkey = build::kUpdaterPubkey;
    return s;
}

Config build_config() {
    Config c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kBundleId;
    c.csp = csp_to_string(page_security_policy());
    c.dev_csp = csp_to_string(dev_page_security_policy());
    auto updater = updater_settings();
    nlohmann::ordered_json settings;
    settings["endpoints"] = updater.endpoints;
    settings["pubkey"] = updater.pubkey;
    c.plugins[std::string(kUpdaterPluginName)] = settings;
    return c;
}

PackageRecord package_record() {
    // The configuration keeps the version as text; here it must also parse, so a malformed
    // built-in version stops the context from being built.
    auto version = SemVer::parse(kVersion);
    if (!version) throw std::runtime_error("invalid built-in version " + std::string(kVersion));
    return {std::string(kProductName), *version, "", "tevu menu-bar capture palette", "tevu-desktop"};
}

const Icon& default_window_icon() {
    // Dark brown rounded square with an orange radial disc, drawn once.
    static const Icon icon = [] {
        constexpr int size = 512, margin = 50, side = 412, radius = 90;
        constexpr double disc = 103.0;
        Icon i{size, size, std::vector<uint8_t>(size * size * 4, 0)};
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                int lx = x - margin, ly = y - margin;
                if (lx < 0 || ly < 0 || lx >= side || ly >= side) continue;
                // Clamping to 90..321 gives the nearest corner-circle centre, or the pixel's own
                // coordinate along the straight edges. At (0, 0) the squared distance is 8100 +
                // 8100, above 8100, so the pixel stays transparent; at (0, 200) it is exactly 8100
                // and is painted.
                int cx = std::clamp(lx, radius, side - 1 - radius), cy = std::clamp(ly, radius, side - 1 - radius);
                if ((lx - cx) * (lx - cx) + (ly - cy) * (ly - cy) > radius * radius) continue;
                uint8_t* p = &i.rgba[(y * size + x) * 4];
                // The half-pixel offset measures from pixel centres, which keeps the disc
                // symmetric: with an even size the middle, 256, lies between two pixels.
                double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
                if (d <= disc) {
                    double t = d / disc;  // bright centre fading to a deeper orange
                    p[0] = static_cast<uint8_t>(255 - 20 * t);
                    p[1] = static_cast<uint8_t>(170 - 70 * t);
                    p[2] = static_cast<uint8_t>(60 - 40 * t);
                } else {
                    p[0] = 42, p[1] = 30, p[2] = 20;
                }
                p[3] = 255;
            }
        return i;
    }();
    return icon;
}

// The context stores the address of pages, so the table must outlive it. The icon pointer needs no
// such care, since it refers to a function-local static.
AppContext build_app_context(const PageTable& pages) {
    AppContext ctx;
    ctx.config = build_config();
    ctx.package = package_record();
    ctx.default_icon = &default_window_icon();
    ctx.pages = &pages;
    ctx.authority = page_access_authority();
    return ctx;
}

}  // namespace tevu
