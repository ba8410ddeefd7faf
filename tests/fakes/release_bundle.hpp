#pragma once
// Update bundles for tests: a real `tar -czf` of a folder, or a hand-made archive
// with any entry names and types (for the unpacker's refusals).
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tevu::fakes {

struct BundleEntry {
    enum Kind { file, folder, symlink, hardlink, fifo } kind = file;
    std::string path;
    std::string data;  // file contents, or the link's target
    int mode = 0644;
};

std::string make_tar_gz(const std::vector<BundleEntry>& entries);

// `tar -C folder -czf - .`, as a release would be packed.
std::string tar_gz_of_folder(const std::filesystem::path& folder);

// Everything below a folder by relative path: a file's contents, "-> target" for a
// link, "/" for anything else; with Modes::keep each entry's type and permissions first.
enum class Modes { skip, keep };
std::map<std::string, std::string> list_folder(const std::filesystem::path& root, Modes modes = Modes::skip);

// A tiny installed bundle (with its marker) whose tevu-desktop is a shell script
// that appends its tag and arguments to the file named by $TEVU_TEST_MARKER.
void make_fake_app(const std::filesystem::path& folder, const std::string& tag);

// (Re)writes the folder's marker for release `version` of this platform, listing every
// file in the folder as the bundle's own.
void mark_bundle(const std::filesystem::path& folder, const std::string& version);

// Runs fn where `folder` cannot be written: as root (who writes anywhere) in a child
// process that has become nobody, otherwise with the folder made read-only for the
// call. Returns fn's answer.
bool without_write_access(const std::filesystem::path& folder, const std::function<bool()>& fn);

}  // namespace tevu::fakes
