/*
 * Exercises the updater end to end on a temporary install folder and a loopback release server:
 * finding a release through a list of endpoints, checking its signature and contents, and
 * replacing the installed bundle. Most tests serve a manifest and a bundle, make an updater for a
 * running version, run check() and then download_and_install(), and compare folder listings from
 * before and after. A refused release must leave the listing unchanged, and an installed one must
 * match what was published. The last test drives the HTTP fetcher alone, for the limits and error
 * rules that downloads rest on.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "config/config.hpp"
#include "tests/fakes/release_fixture.hpp"
#include "updater/install.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;
using fakes::BundleEntry;
using fakes::manifest_json;

namespace {

class UpdaterTest : public fakes::ReleaseFixture {
protected:
    // The bundle's stall window is shortened so that a trickling server is given up
    // within seconds; the floor is the application's own.
    FetchLimits bundle_limits{kBundleLimits.max_bytes, kBundleLimits.timeout, kBundleLimits.min_rate,
                              std::chrono::seconds(2)};

    // Endpoints are asked in the order given, and `running` is the version a release must be newer
    // than. Tests that expect creation to fail call Updater::create themselves, because a failure
    // here is reported as a test failure.
    Updater make(std::vector<std::string> endpoints, std::string running = "0.3.7") {
        UpdaterConfig config{std::move(endpoints), key->public_key_b64(), std::move(running), app};
        config.bundle_limits = bundle_limits;
        auto u = Updater::create(config, fakes::test_fetcher());
        EXPECT_TRUE(u) << u.error();
        return *u;
    }
    // One pass as the update loop makes it: check, then download and install.
    Result<std::string> pass(const Updater& u) {
        // check() answers in two layers: an error when no endpoint gave a usable answer, and an
        // empty value when there is nothing newer. Both become errors here, so success means that
        // a release was installed.
        auto found = u.check();
        if (!found) return Error{found.error()};
        if (!*found) return fail("no update");
        if (auto s = u.download_and_install(**found); !s) return Error{s.error()};
        return (*found)->version;
    }
};

TEST_F(UpdaterTest, GoodUpdateInstallsWithEitherSignatureAlgorithm) {
    for (bool legacy : {false, true}) {
        // The first round's install changes the install folder, so the fixture is set up anew for
        // each algorithm.
        SetUp();
        publish("0.3.8", "", legacy);
        auto u = make({server.url("/desktop/latest.json")});
        auto found = u.check();
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->version, "0.3.8");
        auto s = u.download_and_install(**found);
        ASSERT_TRUE(s) << s.error();
        // Whole listings are compared, so a file left over from the old version fails the test
        // just as a missing new one does.
        EXPECT_EQ(fakes::list_folder(app), fakes::list_folder(root / "release"));
        // The install folder must be the one entry left in its parent: the staging folder made
        // beside it has to be gone.
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    }
}

TEST_F(UpdaterTest, TheProjectsReleaseArchiveHoldsOneFolderOfItsOwn) {
    // Unpacked wherever it landed, it makes a folder of the app's own.
    std::string listing;
    ASSERT_EQ(fakes::run_program({"tar", "-tzf", TEVU_RELEASE_ARCHIVE}, &listing), 0);
    // The trailing slash matches how tar lists a folder. Being a prefix of the other names, this
    // entry also sorts first.
    const std::string top = "tevu-desktop-" + std::string(kVersion) + "/";
    std::istringstream lines(listing);
    std::vector<std::string> entries;
    for (std::string line; std::getline(lines, line);) entries.push_back(line);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{top, top + "bundle.json", top + "tevu-calendar", top + "tevu-desktop"}));
}

TEST_F(UpdaterTest, TheProjectsReleaseArchiveInstallsOverAnInstalledBundle) {
    // Replaced before publish(), so that the project's real archive is the release that gets
    // signed and served.
    bundle = fakes::read_file(TEVU_RELEASE_ARCHIVE);
    ASSERT_FALSE(bundle.empty());
    // The archive is this build's own version, published to an older install.
    publish(std::string(kVersion));
    // Running as 0.0.1 makes the build's own version count as newer; with kVersion here there
    // would be no update.
    auto done = pass(make({server.url("/desktop/latest.json")}, "0.0.1"));
    ASSERT_TRUE(done) << done.error();
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(app)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The names lie directly in the install folder, so the archive's top folder was dropped on the
    // way. The exact list also shows that the old bundle's `version` file is gone.
    EXPECT_EQ(names, (std::vector<std::string>{"bundle.json", "tevu-calendar", "tevu-desktop"}));
    EXPECT_TRUE(check_bundle(app)) << "the installed release can be updated in its turn";
    for (const char* program : {"tevu-desktop", "tevu-calendar"})
        EXPECT_NE(fs::status(app / program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
}

TEST_F(UpdaterTest, PassesOverFailingEndpointsToTheNext) {
    publish("0.3.8");
    // Status 0 stands for an endpoint with no server behind it. The case without a release for
    // this platform announces 0.3.9, above the 0.3.8 of the second endpoint, so a result of 0.3.8
    // can only have come from the second.
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"server error", 500, ""},
        {"not found", 404, ""},
        {"unreachable", 0, ""},
        {"not JSON", 200, "<html>"},
        {"not a manifest", 200, R"({"version":"soon"})"},
        {"no release for this platform", 200, manifest_json("0.3.9", "http://x", "c2ln", "darwin-aarch64")},
    };
    for (auto& c : cases) {
        std::string first;
        if (c.status == 0) {
            first = fakes::dead_url("/desktop/latest.json");
        } else {
            server.serve("/first/desktop/latest.json", c.status, c.body);
            first = server.url("/first/desktop/latest.json");
        }
        int before = server.hits("/desktop/latest.json");
        auto found = make({first, server.url("/desktop/latest.json")}).check();
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        ASSERT_TRUE(*found) << c.name;
        EXPECT_EQ((*found)->version, "0.3.8") << c.name;
        // The second endpoint is asked exactly once per check; the count is a difference because
        // hits add up over the cases.
        EXPECT_EQ(server.hits("/desktop/latest.json"), before + 1) << c.name;
    }
}

// A usable answer ends the search even when it offers nothing, unlike the failures in the test
// above. The last case rests on version order: 0.3.7-rc.2 is a pre-release and so comes before the
// running 0.3.7.
TEST_F(UpdaterTest, NoContentOrNoNewerVersionIsNoUpdateWithoutAskingFurther) {
    struct Case {
        int status;
        std::string body;
    } cases[] = {
        {204, ""},
        {200, manifest_json("0.3.7", "http://x", "c2ln")},
        {200, manifest_json("0.3.6", "http://x", "c2ln")},
        {200, manifest_json("0.3.7-rc.2", "http://x", "c2ln")},
    };
    // The second endpoint does offer a newer release, so asking it by mistake would show both in
    // the result and in the hit count.
    publish("0.3.8");
    for (auto& c : cases) {
        server.serve("/first.json", c.status, c.body);
        int before = server.hits("/desktop/latest.json");
        auto found = make({server.url("/first.json"), server.url("/desktop/latest.json")}).check();
        ASSERT_TRUE(found) << c.status << " " << c.body << ": " << found.error();
        EXPECT_FALSE(*found) << c.body;
        EXPECT_EQ(server.hits("/desktop/latest.json"), before) << "the second endpoint is not asked";
    }
}

TEST_F(UpdaterTest, CheckFailsWhenEveryEndpointFails) {
    server.serve("/broken.json", 503, "");
    auto found = make({fakes::dead_url("/a.json"), server.url("/broken.json")}).check();
    ASSERT_FALSE(found);
    // With every endpoint failing, the error is that of the last one asked: the 503, not the
    // failed connection before it.
    EXPECT_EQ(found.error(), "manifest endpoint answered 503");
}

TEST_F(UpdaterTest, BadReleasesInstallNothing) {
    std::string tampered = bundle;
    // Changes one bit and keeps the length, so the size gives nothing away and the signature has
    // to catch it.
    tampered[tampered.size() / 2] ^= 0x20;
    // The second entry would land one level above the folder being unpacked. This bundle gets a
    // valid signature below, so the refusal has to come from the handling of its entries.
    auto traversal = fakes::make_tar_gz(
        {{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755}, {BundleEntry::file, "../escaped", "x"}});
    // Read as text, `l/..` comes back to the folder itself. Followed on disk, `l` is the folder
    // and `..` then leads to its parent, so `m` points outside although neither link looks like it
    // alone.
    auto chained = fakes::make_tar_gz({{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755},
                                       {BundleEntry::file, "bundle.json", R"({"id": "com.tevu.desktop"})"},
                                       {BundleEntry::symlink, "l", "."},
                                       {BundleEntry::symlink, "m", "l/.."}});
    // Signs any bytes with the right key and a comment naming 0.3.8 and this platform, so a case
    // using it on its own bundle must fail for another reason than the signature.
    auto good_sig = [&](const std::string& bytes) { return key->sign(bytes, release_comment("0.3.8", kPlatform)); };
    // A bundle whose own marker does not name the signed release would be installed again
    // at every start: its programs take themselves for the version the marker names.
    auto marked = [](const nlohmann::json& marker) {
        return fakes::make_tar_gz({{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755},
                                   {BundleEntry::file, "bundle.json", marker.dump()}});
    };
    const std::string id = "com.tevu.desktop";
    auto marked_older = marked({{"id", id}, {"version", "0.3.7"}, {"platform", kPlatform}});
    auto marked_elsewhere = marked({{"id", id}, {"version", "0.3.8"}, {"platform", "linux-aarch64"}});
    auto marked_vaguely = marked({{"id", id}, {"version", "0.3.8.0"}, {"platform", kPlatform}});
    auto marked_without = marked({{"id", id}});
    const auto bundle_url = server.url("/bundle.tar.gz");

    // The last three fields choose how the bundle is served or where it is installed. Their
    // defaults mean a whole answer, sent at once, into a writable folder.
    struct Case {
        const char* name;
        std::string manifest;
        std::string bundle;
        std::size_t truncate_at = std::string::npos;
        bool unwritable = false;
        bool trickle = false;
    } cases[] = {
        {"tampered bundle", manifest_json("0.3.8", bundle_url, good_sig(bundle)), tampered},
        {"wrong key", manifest_json("0.3.8", bundle_url, other_key->sign(bundle, release_comment("0.3.8", kPlatform))),
         bundle},
        {"bad Base64", manifest_json("0.3.8", bundle_url, "not*base64"), bundle},
        {"signature of something else", manifest_json("0.3.8", bundle_url, good_sig("other bytes")), bundle},
        {"missing platform", manifest_json("0.3.8", bundle_url, good_sig(bundle), "windows-x86_64"), bundle},
        {"version not newer",
         manifest_json("0.3.7", bundle_url, key->sign(bundle, release_comment("0.3.7", kPlatform))), bundle},
        {"signed version older than announced",
         manifest_json("0.3.8", bundle_url, key->sign(bundle, release_comment("0.3.6", kPlatform))), bundle},
        {"signed for another platform",
         manifest_json("0.3.8", bundle_url, key->sign(bundle, release_comment("0.3.8", "linux-aarch64"))), bundle},
        {"default trusted comment", manifest_json("0.3.8", bundle_url, key->sign(bundle, "timestamp:1 file:x")),
         bundle},
        {"truncated download", manifest_json("0.3.8", bundle_url, good_sig(bundle)), bundle, bundle.size() / 2},
        {"bundle missing", manifest_json("0.3.8", server.url("/nothing.tar.gz"), good_sig(bundle)), ""},
        {"path traversal", manifest_json("0.3.8", bundle_url, good_sig(traversal)), traversal},
        {"marker names an older version", manifest_json("0.3.8", bundle_url, good_sig(marked_older)), marked_older},
        {"marker names another platform", manifest_json("0.3.8", bundle_url, good_sig(marked_elsewhere)),
         marked_elsewhere},
        {"marker names a version written otherwise", manifest_json("0.3.8", bundle_url, good_sig(marked_vaguely)),
         marked_vaguely},
        {"marker without version or platform", manifest_json("0.3.8", bundle_url, good_sig(marked_without)),
         marked_without},
        {"chained symlinks leading outside", manifest_json("0.3.8", bundle_url, good_sig(chained)), chained},
        {"server trickling the bundle", manifest_json("0.3.8", bundle_url, good_sig(bundle)), bundle, std::string::npos,
         false, true},
        {"unwritable install folder", manifest_json("0.3.8", bundle_url, good_sig(bundle)), bundle, std::string::npos,
         true},
    };
    // Lists the whole root rather than the install folder, so that staging leftovers and files
    // escaping the bundle would show as well. Taken once: no case may change anything, so the same
    // listing holds for all of them.
    auto before = fakes::list_folder(root);
    for (auto& c : cases) {
        server.serve("/desktop/latest.json", 200, c.manifest);
        if (c.truncate_at != std::string::npos)
            server.serve_truncated("/bundle.tar.gz", c.bundle, c.truncate_at);
        else if (c.trickle)
            server.serve_trickle("/bundle.tar.gz", c.bundle, std::chrono::milliseconds(100));
        else
            server.serve("/bundle.tar.gz", 200, c.bundle);
        auto u = make({server.url("/desktop/latest.json")});
        bool installed;
        if (c.unwritable) {
            // The check runs here: a forked child must not start the desktop's proxy lookup.
            auto found = u.check();
            ASSERT_TRUE(found && *found) << c.name;
            // Write access is taken from the parent folder, since that is where the staging folder
            // is made, beside the install folder.
            installed = fakes::without_write_access(apps, [&] { return bool(u.download_and_install(**found)); });
        } else {
            installed = bool(pass(u));
        }
        EXPECT_FALSE(installed) << c.name;
        EXPECT_EQ(fakes::list_folder(root), before) << c.name;
    }
    // The same bundle signed as it should be does install.
    publish("0.3.8");
    auto done = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.8");
}

// Checks the application's limits themselves, without a download. One byte each 0.9 s is about
// 1.11 bytes a second, so a floor of 1 would let such a server go on and 2 is the lowest whole
// number that passes.
TEST_F(UpdaterTest, TheFloorGivesUpAServerSendingAByteEveryFewHundredMilliseconds) {
    // One byte each 0.9 s held the download for the whole time limit before.
    EXPECT_GT(static_cast<double>(kBundleLimits.min_rate), 1 / 0.9);
    // The floor is of use only if it is applied soon: a long window would let a slow server hold
    // the download for that long.
    EXPECT_LE(kBundleLimits.stall_window, std::chrono::seconds(60));
    EXPECT_GT(static_cast<double>(kManifestLimits.min_rate), 1 / 0.9);
}

TEST_F(UpdaterTest, AnEndlessBundleIsCutAtTheLimitWithoutFillingMemory) {
    // 256 MiB, twice the 128 MiB allowed for the process's memory below, so a download gathered in
    // memory could not pass unnoticed.
    bundle_limits.max_bytes = 256u << 20;
    // The signature's comment must name the announced release, since a mismatch ends the pass
    // before any download. The signed bytes do not matter here, because the size limit ends the
    // download first.
    auto sig = key->sign(bundle, release_comment("0.3.8", kPlatform));
    server.serve_endless("/bundle.tar.gz");
    server.serve("/desktop/latest.json", 200, manifest_json("0.3.8", server.url("/bundle.tar.gz"), sig));
    auto before = fakes::list_folder(root);
    auto s = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "network error: answer larger than " + std::to_string(256u << 20) + " bytes");
    EXPECT_EQ(fakes::list_folder(root), before) << "the partial download goes with its staging folder";
    // ru_maxrss is the peak over the life of the process, so tests that ran earlier in the same
    // process count towards it too.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "peak resident KiB: the bundle went to a file, not to memory";
}

TEST_F(UpdaterTest, AnInstallFolderWithoutTheMarkerIsNotUpdated) {
    publish("0.3.8");
    std::filesystem::remove(app / "bundle.json");
    fakes::write_file(app / "notes.txt", "the user's own file");
    auto before = fakes::list_folder(root);
    // Created directly rather than through make(), because the refusal is expected at creation,
    // before any endpoint is asked.
    auto u = Updater::create({{server.url("/desktop/latest.json")}, key->public_key_b64(), "0.3.7", app},
                             fakes::test_fetcher());
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), app.string() + " is not an installed bundle of com.tevu.desktop: no bundle.json");
    EXPECT_EQ(fakes::list_folder(root), before);
}

TEST_F(UpdaterTest, NothingIsDownloadedWhenTheSignedVersionDoesNotMatch) {
    // The manifest announces 0.3.8 while the signature's comment names 0.3.6. The signature
    // travels in the manifest, so the two can be compared before the bundle is fetched.
    publish("0.3.8", "0.3.6");
    auto s = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "signed release is not tevu-desktop 0.3.8 " + std::string(kPlatform));
    EXPECT_EQ(server.hits("/bundle.tar.gz"), 0);
}

TEST_F(UpdaterTest, ConfigurationErrorsFailCreation) {
    auto pub = key->public_key_b64();
    // Each configuration has one thing wrong, so a case that passes points to the check it names.
    // Nothing needs to answer at the endpoints, as creation has to fail first.
    struct Case {
        const char* name;
        UpdaterConfig config;
    } cases[] = {
        {"bad key", {{"http://127.0.0.1:1/x"}, "AAAA", "0.3.7", app}},
        {"bad version", {{"http://127.0.0.1:1/x"}, pub, "0.3", app}},
        {"no endpoint", {{}, pub, "0.3.7", app}},
        {"no install folder", {{"http://127.0.0.1:1/x"}, pub, "0.3.7", {}}},
        {"install folder not a bundle", {{"http://127.0.0.1:1/x"}, pub, "0.3.7", root}},
    };
    for (auto& c : cases) EXPECT_FALSE(Updater::create(c.config, fakes::test_fetcher())) << c.name;
}

// The release archive as a user meets it: unpacked where it was downloaded, beside files
// of theirs, or its programs moved in among them; then an update is published.
TEST_F(UpdaterTest, AnUpdateLeavesEveryFileOfTheUsersWhereverTheArchiveWasUnpacked) {
    // The log read at the end lies in this home, so it has to be in place before the first updater
    // is made.
    test::TempHome home;
    const fs::path downloads = root / "Downloads";
    fakes::write_file(downloads / "thesis.pdf", "four years of work");
    fakes::write_file(downloads / "photos" / "cat.jpg", "meow");
    ASSERT_EQ(fakes::run_program({"tar", "-xzf", TEVU_RELEASE_ARCHIVE, "-C", downloads.string()}), 0);
    const fs::path unpacked = downloads / ("tevu-desktop-" + std::string(kVersion));
    ASSERT_TRUE(fs::exists(unpacked / "bundle.json"));

    // The next release, packed as the project packs its own.
    fakes::make_fake_app(root / "next" / "tevu-desktop-9.9.9", "9.9.9");
    bundle = fakes::tar_gz_of_folder(root / "next");
    publish("9.9.9");
    auto updater_at = [&](const fs::path& folder) {
        return updater_for_install(
            {{server.url("/desktop/latest.json")}, key->public_key_b64(), std::string(kVersion), folder},
            fakes::test_fetcher());
    };

    // Unpacked as it came: the update replaces the app's own folder and nothing beside it.
    auto mine = [&] {
        auto all = fakes::list_folder(downloads);
        // The listing's keys are paths relative to Downloads, so the prefix test drops the app's
        // folder together with everything below it.
        std::erase_if(all, [&](const auto& e) { return e.first.starts_with(unpacked.filename().string()); });
        return all;
    };
    const auto users_files = mine();
    // Three entries, because folders are listed too: thesis.pdf, photos and photos/cat.jpg. The
    // count guards the later comparison against two empty listings agreeing.
    ASSERT_EQ(users_files.size(), 3u);
    auto at_unpacked = updater_at(unpacked);
    ASSERT_TRUE(at_unpacked) << at_unpacked.error();
    auto done = pass(*at_unpacked);
    ASSERT_TRUE(done) << done.error();
    // The contents are now 9.9.9 although the folder keeps the older version in its name: an
    // update replaces the folder in place.
    EXPECT_EQ(fakes::read_file(unpacked / "version"), "9.9.9");
    EXPECT_EQ(mine(), users_files);

    // Its programs moved in among the user's files: nothing is installed, and the log says why.
    const fs::path bin = root / "bin";
    fakes::write_file(bin / "backup.sh", "#!/bin/sh\nrsync ~ /mnt\n");
    // Stripping the top folder puts bundle.json and the programs right beside backup.sh. The
    // marker is therefore present, and the refusal rests on the user's file alone.
    ASSERT_EQ(fakes::run_program({"tar", "-xzf", TEVU_RELEASE_ARCHIVE, "-C", bin.string(), "--strip-components=1"}), 0);
    const auto before = fakes::list_folder(bin, fakes::Modes::keep);
    // Two attempts, so that a message written again on each of them would show in the log
    // comparison below.
    for (int run = 0; run < 2; ++run) {
        auto refused = updater_at(bin);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), bin.string() + " holds files that are not the app\u2019s own: backup.sh");
    }
    EXPECT_EQ(fakes::list_folder(bin, fakes::Modes::keep), before);
    const auto log = test::slurp(home.file("panic.log")).value_or("");
    // Drops the line's prefix up to the first `] ` and compares all the rest, so a second line
    // would fail the test.
    EXPECT_EQ(log.substr(log.find("] ") + 2),
              "updates off: " + bin.string() + " holds files that are not the app\u2019s own: backup.sh\n")
        << "one line, whatever the number of passes";
}

TEST(HttpFetcher, RefusesOtherSchemesOversizeAndCutAnswers) {
    fakes::ReleaseServer server;
    test::TempDir scratch;
    server.serve("/big", 200, std::string(4096, 'b'));
    server.serve_truncated("/cut", std::string(4096, 'c'), 1000);
    server.serve("/teapot", 418, "short and stout");
    auto f = fakes::test_fetcher();
    // In order: at most 1024 bytes, 30 s in all, a floor of 1 and a stall window of 30 s. Only the
    // size is meant to matter, with /big being 4096 bytes.
    FetchLimits small{1024, std::chrono::seconds(30), 1, std::chrono::seconds(30)};

    EXPECT_FALSE(f->fetch("file:///etc/hostname", small));
    EXPECT_FALSE(f->fetch(server.url("/big"), small));
    // Uses the wider manifest limits, so that the refusal comes from the answer ending after 1000
    // of its 4096 bytes and not from its size.
    EXPECT_FALSE(f->fetch(server.url("/cut"), kManifestLimits));
    // The address refused above now succeeds, which shows that the small limit was the cause.
    auto ok = f->fetch(server.url("/big"), kManifestLimits);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, std::string(4096, 'b'));
    auto to = scratch.path() / "download";
    auto saved = f->download(server.url("/big"), kManifestLimits, to);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->status, 200);
    EXPECT_EQ(fakes::read_file(to), std::string(4096, 'b'));
    EXPECT_FALSE(f->download(server.url("/big"), kManifestLimits, to)) << "an existing file is never overwritten";
    // A path not used before, so that the size limit is the reason for the failure and not a file
    // already there.
    EXPECT_FALSE(f->download(server.url("/big"), small, scratch.path() / "small"));
    auto teapot = f->fetch(server.url("/teapot"), kManifestLimits);
    ASSERT_TRUE(teapot) << "a non-success status is an answer";
    // Callers have to look at the status themselves: a successful fetch says only that a complete
    // answer arrived.
    EXPECT_EQ(teapot->status, 418);
    EXPECT_EQ(teapot->body, "short and stout");
}

}  // namespace
