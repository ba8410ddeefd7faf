#pragma once
// Installing a verified update bundle: a tar.gz of one folder, tevu-desktop-<version>/,
// holding the contents of the install folder (as `cmake --build <build> --target
// tevu-release` packs it), or of those contents at its top.
//
// Only a folder that carries the bundle marker of this application and holds nothing
// but the files its marker lists is ever replaced: the swap replaces all of it, so a
// build tree, a shared bin/ or a download folder with the user's files must never be
// taken for the install. The bundle is downloaded and unpacked into a staging folder
// beside the install folder, checked, and swapped in by rename; any failure leaves the
// old install untouched, and the staging folder goes in every case.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/result.hpp"
#include "updater/termination.hpp"

namespace tevu::updater {

inline constexpr std::string_view kExecutableName = "tevu-desktop";
// {"id": <bundle id>, "version": ..., "platform": ..., "files": [...]} at the top of the
// bundle: the release it is, as signed, and every file of it by its path in the folder.
inline constexpr std::string_view kBundleMarker = "bundle.json";

// Whether the folder is an installed bundle of this application: its marker is a plain
// file naming this bundle id, and the folder holds nothing but the files it lists (or,
// for a marker without the list, the two programs). The error names what else is there.
Status check_bundle(const std::filesystem::path& folder);

// Unpacks the archive file into `into` (an existing, empty folder). Refuses absolute
// paths, ".." components, links that lead outside the folder (followed through the
// unpacked tree, link by link) and entry types other than files, folders and links.
Status unpack_bundle(const std::filesystem::path& archive, const std::filesystem::path& into);

// Removes the staging folders beside the install folder that no running update owns:
// those of processes that have ended, and those of versions that did not name their
// process once older than any update runs.
void sweep_stale_staging(const std::filesystem::path& install_dir);

// One install in progress, in a fresh folder beside the install folder that holds
// the download and the unpacked tree (".<name>.update-<pid>-XXXXXX"); removed with this
// object. Meanwhile SIGTERM stops the install instead of the process (UpdateInProgress).
class Staging {
public:
    // Fails unless install_dir is an installed bundle (check_bundle) in a folder we
    // can write.
    static Result<Staging> begin(const std::filesystem::path& install_dir);
    Staging(Staging&& other) noexcept;
    Staging& operator=(Staging&&) = delete;
    ~Staging();

    // Where the download goes: a path that does not exist yet.
    std::filesystem::path archive() const { return folder_ / "bundle.tar.gz"; }
    // Unpacks archive(), requires the marker, naming exactly the signed version and
    // platform, and an executable tevu-desktop at the top of the new tree, and swaps it
    // in for the install folder.
    Status install(std::string_view version, std::string_view platform);

private:
    Staging(std::unique_ptr<UpdateInProgress> in_progress, std::filesystem::path target, std::filesystem::path folder,
            mode_t mode);
    std::unique_ptr<UpdateInProgress> in_progress_;  // let go once the folder is gone
    std::filesystem::path target_;                   // the install folder, resolved
    std::filesystem::path folder_;
    mode_t mode_;
};

// The whole install from bytes in memory.
Status install_bundle(std::string_view tar_gz, const std::filesystem::path& install_dir, std::string_view version,
                      std::string_view platform);

}  // namespace tevu::updater
