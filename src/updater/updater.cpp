/*
 * Joins the manifest, signature and install code into one update. An Updater is built through
 * create, which refuses an unusable configuration, so the later methods start from a parsed key
 * and version. check picks a release from the endpoints, and its result goes to
 * download_and_install, where each step runs only if the one before it succeeded. The free
 * functions at the end supply the configuration and log why updates are off.
 */
#include "updater/updater.hpp"

#include <mutex>

#include "config/config.hpp"
#include "platform/diag_log.hpp"
#include "platform/folders.hpp"
#include "updater/install.hpp"

namespace tevu::updater {
namespace {

bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
    return std::string(kExecutableName) + " " + std::string(version) + " " + std::string(platform);
}

Updater::Updater(UpdaterConfig config, PublicKey key, SemVer current, std::shared_ptr<Fetcher> fetcher)
    : config_(std::move(config)), key_(key), current_(std::move(current)), fetcher_(std::move(fetcher)) {}

Result<Updater> Updater::create(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher) {
    auto key = parse_public_key(config.pubkey);
    if (!key) return fail("updater public key: " + key.error());
    auto current = SemVer::parse(config.current_version);
    if (!current) return fail("running version is not a semantic version: " + config.current_version);
    if (config.endpoints.empty()) return fail("no update endpoint configured");
    if (config.install_dir.empty()) return fail("install folder unknown");
    // Comes before the sweep below, so folders are removed only beside a folder that passed as an
    // installed bundle.
    if (auto s = check_bundle(config.install_dir); !s) return Error{s.error()};
    if (!fetcher) return fail("no fetcher");
    // What updates ended by a crash or SIGKILL left beside the install.
    sweep_stale_staging(config.install_dir);
    return Updater(std::move(config), *key, std::move(*current), std::move(fetcher));
}

Result<std::optional<Update>> Updater::check() const {
    // Keeps the latest reason for passing over an endpoint. If the first answers 500 and the
    // second sends bad JSON, the caller gets "manifest is not JSON".
    std::string last = "no endpoint answered";
    for (const auto& endpoint : config_.endpoints) {
        auto answer = fetcher_->fetch(endpoint, kManifestLimits);
        if (!answer) {
            last = answer.error();
            continue;
        }
        // Ends the search: the remaining endpoints are not asked.
        if (answer->status == 204) return std::optional<Update>{};
        if (!success(answer->status)) {
            last = "manifest endpoint answered " + std::to_string(answer->status);
            continue;
        }
        auto manifest = parse_manifest(answer->body, config_.platform);
        if (!manifest) {
            last = manifest.error();
            continue;
        }
        // This also ends the search, even if a later endpoint announces a newer version. Tested
        // before the entry, so an up-to-date install gets "no update" and not an error when its
        // platform is missing.
        if (!(manifest->version > current_)) return std::optional<Update>{};
        if (!manifest->entry) {
            last = "manifest has no release for " + config_.platform;
            continue;
        }
        // Passes on the version as announced, not a reformatted one, because download_and_install
        // compares the text with the signed comment exactly.
        return std::optional<Update>(Update{manifest->version_text, *manifest->entry});
    }
    return fail(last);
}

Status Updater::download_and_install(const Update& update) const {
    auto sig = parse_signature(update.entry.signature);
    if (!sig) return Error{sig.error()};
    if (auto s = verify_trusted_comment(key_, *sig); !s) return s;
    // The signed comment names the manifest's version, which check() found newer
    // than the running one: a signed older release cannot be passed off as new.
    if (sig->trusted_comment != release_comment(update.version, config_.platform))
        return fail("signed release is not " + release_comment(update.version, config_.platform));

    // Streamed to disk beside the install folder, never held in memory.
    auto staging = Staging::begin(config_.install_dir);
    // From here staging owns the folder, so each return below also removes it, with the download
    // in it.
    if (!staging) return Error{staging.error()};
    auto bundle = fetcher_->download(update.entry.url, config_.bundle_limits, staging->archive());
    if (!bundle) return Error{bundle.error()};
    if (!success(bundle->status)) return fail("bundle download answered " + std::to_string(bundle->status));
    // The same sig whose comment was checked above, which ties these bytes to the release it
    // names.
    if (auto s = verify_file_at(key_, *sig, staging->archive()); !s) return s;
    return staging->install(update.version, config_.platform);
}

Result<Updater> updater_for_install(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher) {
    // Checked ahead of create, which repeats it, so that this failure is logged and the others are
    // only returned.
    if (auto s = check_bundle(config.install_dir); !s) {
        static std::once_flag logged;
        std::call_once(logged, [&] { log_diag("updates off: " + s.error()); });
        return Error{s.error()};
    }
    return Updater::create(std::move(config), std::move(fetcher));
}

Result<Updater> configured_updater(std::shared_ptr<Fetcher> fetcher) {
    auto folder = platform::resources_dir();
    if (!folder) return fail("install folder unknown");
    auto settings = updater_settings();
    // The list ends at the install folder, so platform and bundle_limits keep their UpdaterConfig
    // defaults.
    return updater_for_install({settings.endpoints, settings.pubkey, std::string(kVersion), *folder},
                               std::move(fetcher));
}

}  // namespace tevu::updater
