#pragma once
// Installing a verified update bundle: a tar.gz whose entries are the contents of
// the install folder (as made by `tar -C <folder> -czf bundle.tar.gz .`).
//
// The install folder must be the application's own folder: the swap replaces all
// of it. The bundle is unpacked into a fresh folder beside it, checked, and swapped
// in by rename; any failure leaves the old install untouched.
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace tevu::updater {

inline constexpr std::string_view kExecutableName = "tevu-desktop";

// Unpacks into `into` (an existing, empty folder). Refuses absolute paths, ".."
// components, links that leave the folder and entry types other than files,
// folders and links.
Status unpack_bundle(std::string_view tar_gz, const std::filesystem::path& into);

// Unpacks beside install_dir, requires an executable tevu-desktop at its top and
// swaps it in; the old folder is removed afterwards.
Status install_bundle(std::string_view tar_gz, const std::filesystem::path& install_dir);

}  // namespace tevu::updater
