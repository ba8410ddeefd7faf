/*
 * Checks that installing a release tarball either replaces the whole app folder with the bundle or
 * returns an error and changes nothing. The fixture builds a fake 0.3.7 install in a temporary
 * tree; a test then makes a gzip tar in memory, hands it to a wrapper that fixes the version to
 * 0.3.8 and the platform to this build's, and inspects the disk. Refusals are mostly judged by
 * listing the tree, modes included, before and after the call. Two kinds of marker matter: the one
 * inside the bundle, which must match the release, and the one in the installed folder, which
 * shows what may be replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/fakes/release_bundle.hpp"
#include "tests/fakes/release_keys.hpp"
#include "tests/support/temp_home.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;
using fakes::BundleEntry;

namespace {

// A bundle is refused when this entry is missing, is a folder or has mode 0644, so both the name
// and the 0755 matter.
const BundleEntry kExe{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755};
// Has no "files" list. A bundle may go without one, as the test with a single top folder shows;
// bundle_with adds the list. The platform comes from kPlatform so that the text matches whichever
// platform the tests are built for.
const std::string kMarkerText =
    nlohmann::json{{"id", "com.tevu.desktop"}, {"version", "0.3.8"}, {"platform", kPlatform}}.dump();
const BundleEntry kMarker{BundleEntry::file, "bundle.json", kMarkerText};

// Installs the bundle as the signed release 0.3.8 of this platform.
Status install_bundle(std::string_view tar_gz, const fs::path& install_dir) {
    // The qualifier is needed: a plain call would find this two-argument function first, and it
    // hides the one from updater.
    return updater::install_bundle(tar_gz, install_dir, "0.3.8", kPlatform);
}

// A bundle with the executable, the entries given and a marker that lists them all.
std::string bundle_with(std::vector<BundleEntry> entries) {
    // The executable goes in before the loop below, so the marker lists it too. The vector was
    // taken by value, so the caller's entries stay as they are.
    entries.insert(entries.begin(), kExe);
    nlohmann::json marker = nlohmann::json::parse(kMarkerText);
    // A one-element brace list becomes a JSON array here, not a string, which the push_back below
    // needs. The marker names itself because its own entry is added only after the loop.
    marker["files"] = {"bundle.json"};
    // Folders are not listed. Paths are normalised first, so an entry "./new" is listed as "new".
    for (const auto& e : entries)
        if (e.kind != BundleEntry::folder) marker["files"].push_back(fs::path(e.path).lexically_normal().string());
    // Position 1 always exists, since kExe was put in above. The marker therefore follows the
    // executable and precedes the caller's entries.
    entries.insert(entries.begin() + 1, {BundleEntry::file, "bundle.json", marker.dump()});
    return fakes::make_tar_gz(entries);
}

// Bytes that gzip cannot shrink, so that a cut lands inside the entry's data.
std::string noise(size_t n) {
    std::string out(n, '\0');
    uint32_t x = 12345;
    // The fixed seed gives the same bytes on every run. The product wraps modulo 2^32, and the top
    // byte is used because the low bits of such a generator repeat quickly.
    for (auto& c : out) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    return out;
}

// googletest makes a new fixture object for each test, so each starts with its own tree and its
// own install under apps/tevu.
class Install : public ::testing::Test {
protected:
    // Members are initialised in the order declared: root needs scratch and app needs root, so
    // these three must keep their order.
    test::TempDir scratch;
    fs::path root = scratch.path();
    fs::path app = root / "apps" / "tevu";

    // The two tests that walk a table of installed folders also call this by hand after deleting
    // apps/, so it must work again in a root that already exists.
    void SetUp() override {
        // The unprivileged child of without_write_access must reach apps/.
        fs::permissions(root, fs::perms(0755));
        fakes::make_fake_app(app, "0.3.7");
        // Written before mark_bundle so that the marker covers it. A file the marker does not
        // cover would make the installer refuse the folder, as it does for thesis.pdf below.
        fakes::write_file(app / "only-in-old", "x");
        fakes::mark_bundle(app, "0.3.7");
        // An unusual mode, so that the check that the folder keeps its mode cannot pass by way of
        // a common default such as 0755.
        fs::permissions(app, fs::perms(0751));
    }
    // Removable whatever a test did to the mode of apps/.
    void TearDown() override { fs::permissions(root / "apps", fs::perms(0755)); }
};

TEST_F(Install, SwapsInTheBundleOfARealTarAndRemovesTheOldFolder) {
    auto release = root / "release";
    fakes::make_fake_app(release, "0.3.8");
    fs::create_directories(release / "lib");
    fakes::write_file(release / "lib" / "libx.so.1", "elf");
    fs::create_symlink("libx.so.1", release / "lib" / "libx.so");
    // tar stores the second name of a hard-linked file as a link entry, so this covers a hard link
    // that stays inside the bundle.
    fs::create_hard_link(release / "version", release / "version-copy");
    // Marked last, once every file and link is in place, so that the marker matches what the tar
    // will hold.
    fakes::mark_bundle(release, "0.3.8");

    auto s = install_bundle(fakes::tar_gz_of_folder(release), app);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(fakes::list_folder(app, fakes::Modes::keep), fakes::list_folder(release, fakes::Modes::keep));
    EXPECT_FALSE(fs::exists(app / "only-in-old"));
    EXPECT_EQ((fs::status(app).permissions() & fs::perms::all), fs::perms(0751)) << "the folder keeps its mode";
    // Exactly one entry may remain in apps/, the install itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "apps"), fs::directory_iterator()), 1)
        << "no staging or old folder is left beside the install";
}

TEST_F(Install, InstallsThroughASymlinkedPathIntoTheRealFolder) {
    // The install path now leads through linked, a symlink to apps. The swap has to happen in the
    // real folder, and the link has to remain a link.
    fs::create_directory_symlink(root / "apps", root / "linked");
    auto s = install_bundle(bundle_with({{BundleEntry::file, "./new", "n"}}), root / "linked" / "tevu");
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(fs::exists(app / "new"));
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
}

// Several cases look harmless as text and escape only when links are followed. With l -> "." and m
// -> "l/..", the text "l/.." reduces to the bundle's top folder, yet following l gives that folder
// and ".." then leaves it. In the deeper case a/out -> "up/a/up/..", up leads from a to the top, a
// goes down, up returns to the top and ".." steps outside.
TEST_F(Install, RefusesBadBundlesAndLeavesTheOldInstallIntact) {
    struct Case {
        const char* name;
        std::string bundle;
    } cases[] = {
        {"not an archive", "garbage bytes"},
        {"empty", ""},
        {"truncated header", bundle_with({}).substr(0, 20)},
        {"truncated data", bundle_with({{BundleEntry::file, "big", noise(200000)}}).substr(0, 100000)},
        {"no entries", fakes::make_tar_gz({})},
        {"no executable", fakes::make_tar_gz({kMarker, {BundleEntry::file, "version", "0.3.8"}})},
        {"executable not executable", fakes::make_tar_gz({kMarker, {BundleEntry::file, "tevu-desktop", "x", 0644}})},
        {"executable is a folder", fakes::make_tar_gz({kMarker, {BundleEntry::folder, "tevu-desktop", "", 0755}})},
        {"no marker", fakes::make_tar_gz({kExe, {BundleEntry::file, "version", "0.3.8"}})},
        {"marker of another bundle",
         fakes::make_tar_gz({kExe, {BundleEntry::file, "bundle.json", R"({"id": "org.example.other"})"}})},
        {"marker not JSON", fakes::make_tar_gz({kExe, {BundleEntry::file, "bundle.json", "com.tevu.desktop"}})},
        {"marker of another version",
         fakes::make_tar_gz(
             {kExe,
              {BundleEntry::file, "bundle.json",
               nlohmann::json{{"id", "com.tevu.desktop"}, {"version", "0.3.9"}, {"platform", kPlatform}}.dump()}})},
        {"marker of another platform",
         fakes::make_tar_gz(
             {kExe,
              {BundleEntry::file, "bundle.json",
               nlohmann::json{{"id", "com.tevu.desktop"}, {"version", "0.3.8"}, {"platform", "linux-riscv64"}}
                   .dump()}})},
        {"marker without a version",
         fakes::make_tar_gz({kExe,
                             {BundleEntry::file, "bundle.json",
                              R"({"id": "com.tevu.desktop", "platform": ")" + std::string(kPlatform) + R"("})"}})},
        {"marker is a link",
         fakes::make_tar_gz(
             {kExe, {BundleEntry::file, "id.json", kMarker.data}, {BundleEntry::symlink, "bundle.json", "id.json"}})},
        {"absolute path", bundle_with({{BundleEntry::file, (root / "escaped").string(), "x"}})},
        {"dot-dot path", bundle_with({{BundleEntry::file, "../escaped", "x"}})},
        {"inner dot-dot path", bundle_with({{BundleEntry::file, "lib/../../escaped", "x"}})},
        {"symlink absolute", bundle_with({{BundleEntry::symlink, "l", root.string()}})},
        {"symlink outside", bundle_with({{BundleEntry::symlink, "l", "../../escaped"}})},
        {"nested symlink outside", bundle_with({{BundleEntry::symlink, "a/b/l", "../../../x"}})},
        {"chained symlinks outside",
         bundle_with({{BundleEntry::symlink, "l", "."}, {BundleEntry::symlink, "m", "l/.."}})},
        {"chained symlinks outside, deeper", bundle_with({{BundleEntry::folder, "a", "", 0755},
                                                          {BundleEntry::symlink, "a/up", ".."},
                                                          {BundleEntry::symlink, "a/out", "up/a/up/.."}})},
        {"symlink through a folder link outside",
         bundle_with({{BundleEntry::symlink, "d", "."}, {BundleEntry::symlink, "e", "d/d/d/../.."}})},
        {"symlink loop", bundle_with({{BundleEntry::symlink, "p", "q"}, {BundleEntry::symlink, "q", "p"}})},
        {"write through a symlink",
         bundle_with({{BundleEntry::symlink, "d", "."}, {BundleEntry::file, "d/tevu-desktop", "y", 0755}})},
        {"hard link outside", bundle_with({{BundleEntry::hardlink, "h", "../escaped"}})},
        {"hard link absolute", bundle_with({{BundleEntry::hardlink, "h", "/etc/hostname"}})},
        {"fifo", bundle_with({{BundleEntry::fifo, "pipe", ""}})},
    };
    // Lists root and not just app, so a file that escaped into apps/ or root, or a staging folder
    // left behind, shows up as a difference.
    auto before = fakes::list_folder(root, fakes::Modes::keep);
    // The cases share one install without a reset. That works because each refusal must leave it
    // unchanged, which the last check of the loop confirms.
    for (auto& c : cases) {
        auto s = install_bundle(c.bundle, app);
        EXPECT_FALSE(s) << c.name;
        // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
        if (!s) {
            EXPECT_FALSE(s.error().empty()) << c.name;
        }
        EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before) << c.name;
    }
}

// The counterpart of the refused links: a link to the top folder itself, one with ".." that comes
// back inside, one that passes through another link, and one whose target does not exist are all
// accepted.
TEST_F(Install, LinksThatStayInsideAreKept) {
    auto s = install_bundle(bundle_with({{BundleEntry::folder, "lib", "", 0755},
                                         {BundleEntry::file, "lib/libx.so.1", "elf"},
                                         {BundleEntry::symlink, "lib/libx.so", "libx.so.1"},
                                         {BundleEntry::symlink, "here", "."},
                                         {BundleEntry::symlink, "lib/up", "../lib/./libx.so"},
                                         {BundleEntry::symlink, "via", "here/lib/up"},
                                         {BundleEntry::symlink, "dangling", "lib/missing"}}),
                            app);
    ASSERT_TRUE(s) << s.error();
    // Follows the whole chain: via -> here/lib/up, here is the top folder, lib/up ->
    // ../lib/./libx.so, and that -> libx.so.1, which holds "elf".
    EXPECT_EQ(fakes::read_file(app / "via"), "elf");
}

TEST_F(Install, AFolderWithoutTheMarkerIsNeverReplaced) {
    struct Case {
        const char* name;
        // Spoils the marker of the freshly built install, each case in its own way.
        std::function<void()> unmark;
    } cases[] = {
        {"no marker", [&] { fs::remove(app / "bundle.json"); }},
        {"marker of another bundle", [&] { fakes::write_file(app / "bundle.json", R"({"id": "org.example.other"})"); }},
        {"marker not JSON", [&] { fakes::write_file(app / "bundle.json", "{"); }},
        {"marker is a folder",
         [&] {
             // The file has to go first, since a folder cannot be created under a name that is
             // taken.
             fs::remove(app / "bundle.json");
             fs::create_directory(app / "bundle.json");
         }},
    };
    for (auto& c : cases) {
        // Each case alters the installed folder, so the install is built anew and no case sees the
        // changes of the one before.
        fs::remove_all(root / "apps");
        SetUp();
        // This file is not covered by the marker either, yet the error expected below is the one
        // about the marker, so that check has to come first.
        fakes::write_file(app / "notes.txt", "the user's own file");
        c.unmark();
        // Taken after unmark, so the listing holds the spoiled state that the refusal must
        // preserve.
        auto before = fakes::list_folder(root, fakes::Modes::keep);
        auto s = install_bundle(bundle_with({}), app);
        ASSERT_FALSE(s) << c.name;
        EXPECT_NE(s.error().find("is not an installed bundle of com.tevu.desktop"), std::string::npos)
            << c.name << ": " << s.error();
        EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before) << c.name;
    }
}

TEST_F(Install, AFolderHoldingAnythingTheBundleDidNotPutThereIsNeverReplaced) {
    // A marker in the older form, without a "files" list.
    const std::string legacy = R"({"id": "com.tevu.desktop", "version": "0.3.6", "platform": "linux-x86_64"})";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // An unknown folder is named with a trailing slash, as in photos/, and a stray file in a
        // folder of the app by its path, as in helper/notes.txt.
        std::string named;  // what the refusal names
    } cases[] = {
        {"a file of the user's", [&] { fakes::write_file(app / "thesis.pdf", "years of work"); }, "thesis.pdf"},
        {"a folder of the user's", [&] { fakes::write_file(app / "photos" / "cat.jpg", "meow"); }, "photos/"},
        {"an empty folder", [&] { fs::create_directory(app / "empty"); }, "empty/"},
        {"a file beside a program of the bundle", [&] { fakes::write_file(app / "helper" / "notes.txt", "mine"); },
         "helper/notes.txt"},
        {"a link of the user's", [&] { fs::create_symlink("/etc", app / "etc"); }, "etc"},
        // A marker without a list (as installed before) stands for the programs alone.
        {"a file beside an older marker",
         [&] {
             // Clears the marked 0.3.7 install, so that the folder holds just the older marker,
             // two programs and the user's file.
             fs::remove_all(app);
             fakes::write_file(app / "bundle.json", legacy);
             for (const char* program : {"tevu-desktop", "tevu-calendar"}) fakes::write_file(app / program, "x");
             fakes::write_file(app / "thesis.pdf", "years of work");
         },
         "thesis.pdf"},
    };
    for (auto& c : cases) {
        fs::remove_all(root / "apps");
        SetUp();
        c.arrange();
        auto before = fakes::list_folder(root, fakes::Modes::keep);
        auto s = install_bundle(bundle_with({}), app);
        ASSERT_FALSE(s) << c.name;
        // The bundle itself is good here, so matching the text proves that the refusal is about
        // the installed folder.
        EXPECT_NE(s.error().find("holds files that are not the app’s own: " + c.named), std::string::npos)
            << c.name << ": " << s.error();
        EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before) << c.name;
    }
    // An older install holding its programs alone is the app's own.
    fs::remove_all(app);
    fakes::write_file(app / "bundle.json", legacy);
    for (const char* program : {"tevu-desktop", "tevu-calendar"}) fakes::write_file(app / program, "x");
    // The same folder as in the last case but without thesis.pdf. Its success shows that the file
    // caused that refusal, and not the older marker.
    auto s = install_bundle(bundle_with({}), app);
    EXPECT_TRUE(s) << s.error();
}

// The shared top folder is dropped on install: "tevu-desktop-0.3.8/tevu-desktop" ends up as
// tevu-desktop directly in app.
TEST_F(Install, ABundleInOneTopFolderInstallsWhatTheFolderHolds) {
    auto s = install_bundle(fakes::make_tar_gz({{BundleEntry::folder, "tevu-desktop-0.3.8", "", 0755},
                                                {kExe.kind, "tevu-desktop-0.3.8/tevu-desktop", kExe.data, kExe.mode},
                                                {kMarker.kind, "tevu-desktop-0.3.8/bundle.json", kMarker.data}}),
                            app);
    ASSERT_TRUE(s) << s.error();
    // Comparing the full map also proves that nothing of the old install remains and that the top
    // folder was not created inside app.
    EXPECT_EQ(fakes::list_folder(app),
              (std::map<std::string, std::string>{{"bundle.json", kMarker.data}, {"tevu-desktop", kExe.data}}));
}

TEST_F(Install, ABundleMustHoldOnlyWhatItsMarkerLists) {
    // Lists exactly the two entries that the accepted bundle at the end holds.
    const std::string listed = nlohmann::json{{"id", "com.tevu.desktop"},
                                              {"version", "0.3.8"},
                                              {"platform", kPlatform},
                                              {"files", {"bundle.json", "tevu-desktop"}}}
                                   .dump();
    auto before = fakes::list_folder(root, fakes::Modes::keep);
    auto s = install_bundle(
        fakes::make_tar_gz({kExe, {BundleEntry::file, "bundle.json", listed}, {BundleEntry::file, "stray", "x"}}), app);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("stray"), std::string::npos) << s.error();
    EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before);
    // One listed path leads out of the folder. That alone makes the marker unusable, even though
    // the archive has no such entry.
    const std::string unusable = nlohmann::json{{"id", "com.tevu.desktop"},
                                                {"version", "0.3.8"},
                                                {"platform", kPlatform},
                                                {"files", {"bundle.json", "tevu-desktop", "../outside"}}}
                                     .dump();
    EXPECT_FALSE(install_bundle(fakes::make_tar_gz({kExe, {BundleEntry::file, "bundle.json", unusable}}), app));
    EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before);
    // What it lists it may hold.
    s = install_bundle(fakes::make_tar_gz({kExe, {BundleEntry::file, "bundle.json", listed}}), app);
    EXPECT_TRUE(s) << s.error();
}

TEST_F(Install, UnwritableInstallFolderInstallsNothing) {
    // Built beforehand, so that only the install itself runs without write access.
    auto bundle = bundle_with({});
    auto before = fakes::list_folder(root, fakes::Modes::keep);
    // Access is taken from apps/, the parent, because replacing the app folder means changing
    // entries there.
    EXPECT_FALSE(fakes::without_write_access(root / "apps", [&] { return bool(install_bundle(bundle, app)); }));
    EXPECT_EQ(fakes::list_folder(root, fakes::Modes::keep), before);
}

// Installing replaces an existing folder; it does not create one at a path where nothing is
// installed.
TEST_F(Install, MissingInstallFolderFails) {
    auto s = install_bundle(bundle_with({}), root / "nowhere");
    ASSERT_FALSE(s);
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

}  // namespace
