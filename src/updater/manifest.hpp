#pragma once
// The release manifest served at each "/desktop/latest.json" endpoint:
//   {"version": "0.3.8", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<Base64 .minisig>"}}}
#include <optional>
#include <string>
#include <string_view>

#include "config/semver.hpp"
#include "generated/build_settings.hpp"
#include "platform/result.hpp"

namespace tevu::updater {

// This build's key under "platforms", from its target processor.
inline constexpr std::string_view kPlatform = build::kPlatform;

struct PlatformEntry {
    std::string url;
    std::string signature;  // Base64 of the whole minisign signature file
};

struct Manifest {
    std::string version_text;  // as announced, the text UpdateReady takes
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<PlatformEntry> entry;  // absent: nothing published for this platform
};

// Fails on anything that is not such an object: bad JSON, a version that is not a
// semantic version, a member of the wrong type. A missing platform is not a failure.
Result<Manifest> parse_manifest(std::string_view body, std::string_view platform = kPlatform);

}  // namespace tevu::updater
