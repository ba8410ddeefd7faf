#pragma once
// The self-updater: release manifest from the configured endpoints, version check,
// download, minisign verification against the configured key, install in place.
//
// Beyond the file's signature, a release's signed trusted comment must read
// "tevu-desktop <version> <platform>" (minisign -S -t "tevu-desktop 0.3.8
// linux-x86_64"), with the manifest's version: the manifest itself is unsigned, so
// without this whoever serves it could announce a newer version and hand out an
// older signed bundle.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.hpp"
#include "platform/result.hpp"
#include "updater/fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace tevu::updater {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the whole minisign public-key file
    std::string current_version;
    std::filesystem::path install_dir;
    std::string platform = std::string(kPlatform);
    FetchLimits bundle_limits = kBundleLimits;
};

struct Update {
    std::string version;  // as the manifest announces it
    PlatformEntry entry;
};

// The trusted comment a release for this version and platform is signed with.
std::string release_comment(std::string_view version, std::string_view platform);

class Updater {
public:
    // Fails on a key or version that does not parse, no endpoint, or an install
    // folder that is not an installed bundle of this application.
    static Result<Updater> create(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher);

    // The endpoints in order: one unreachable, not successful or unreadable passes
    // to the next; 204 or a version not newer than the running one is no update.
    // Fails when no endpoint is left.
    Result<std::optional<Update>> check() const;

    // Nothing is downloaded unless the signed trusted comment names this update,
    // and nothing is installed unless the bundle's signature verifies.
    Status download_and_install(const Update& update) const;

private:
    Updater(UpdaterConfig config, PublicKey key, SemVer current, std::shared_ptr<Fetcher> fetcher);
    UpdaterConfig config_;
    PublicKey key_;
    SemVer current_;
    std::shared_ptr<Fetcher> fetcher_;
};

// The updater for an install folder. When that folder is not an installed bundle of the
// app's own, the first such failure of a run leaves one diagnostic-log line.
Result<Updater> updater_for_install(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher);

// The updater of the built-in configuration and version, for the folder the running
// executable was started from.
Result<Updater> configured_updater(std::shared_ptr<Fetcher> fetcher);

}  // namespace tevu::updater
