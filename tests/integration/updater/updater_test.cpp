#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/base64.hpp"
#include "release_bundle.hpp"
#include "release_keys.hpp"
#include "release_server.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;
using fakes::BundleEntry;

namespace {

std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature,
                          const std::string& platform = "linux-x86_64") {
    nlohmann::json m = {{"version", version}, {"notes", "Release notes"}, {"pub_date", "2026-05-01T10:00:00Z"}};
    m["platforms"][platform] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

// Every file below a folder with its contents (and each link's target).
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else
            out[rel] = it->is_regular_file() ? fakes::read_file(it->path()) : "/";
    }
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    static inline fs::path keys;
    static inline fakes::MinisignKey* key = nullptr;
    static inline fakes::MinisignKey* other_key = nullptr;

    fs::path root = fs::temp_directory_path() / ("tevu-updater-" + std::to_string(::getpid()));
    fs::path apps = root / "apps";
    fs::path app = apps / "tevu";
    fakes::ReleaseServer server;
    std::string release_bundle;  // a real tar.gz of a 0.3.8 app folder

    static void SetUpTestSuite() {
        keys = fs::temp_directory_path() / ("tevu-updater-keys-" + std::to_string(::getpid()));
        key = new fakes::MinisignKey(keys / "release");
        other_key = new fakes::MinisignKey(keys / "other");
    }
    static void TearDownTestSuite() {
        delete key;
        delete other_key;
        fs::remove_all(keys);
    }
    void SetUp() override {
        fs::remove_all(root);
        fakes::make_fake_app(app, "0.3.7");
        fakes::make_fake_app(root / "release", "0.3.8");
        release_bundle = fakes::tar_gz_of_folder(root / "release");
    }
    void TearDown() override {
        fs::permissions(apps, fs::perms(0755));
        fs::remove_all(root);
    }

    Updater make(std::vector<std::string> endpoints) {
        auto u = Updater::create({std::move(endpoints), key->public_key_b64(), "0.3.7", app}, curl_fetcher());
        EXPECT_TRUE(u) << u.error();
        return *u;
    }
    // Publishes a signed bundle and its manifest at /desktop/latest.json.
    void publish(const std::string& version, const std::string& bundle, bool legacy = false) {
        auto sig = key->sign(bundle, release_comment(version, "linux-x86_64"), legacy);
        server.serve("/bundle.tar.gz", 200, bundle);
        server.serve("/desktop/latest.json", 200, manifest_json(version, server.url("/bundle.tar.gz"), sig));
    }
    // One pass as the update loop makes it: check, then download and install.
    Result<std::string> pass(const Updater& u) {
        auto found = u.check();
        if (!found) return Error{found.error()};
        if (!*found) return fail("no update");
        if (auto s = u.download_and_install(**found); !s) return Error{s.error()};
        return (*found)->version;
    }
};

TEST_F(UpdaterTest, GoodUpdateInstallsWithEitherSignatureAlgorithm) {
    for (bool legacy : {false, true}) {
        SetUp();
        publish("0.3.8", release_bundle, legacy);
        auto u = make({server.url("/desktop/latest.json")});
        auto found = u.check();
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->version, "0.3.8");
        auto s = u.download_and_install(**found);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(contents(app), contents(root / "release"));
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    }
}

TEST_F(UpdaterTest, PassesOverFailingEndpointsToTheNext) {
    publish("0.3.8", release_bundle);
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
        EXPECT_EQ(server.hits("/desktop/latest.json"), before + 1) << c.name;
    }
}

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
    publish("0.3.8", release_bundle);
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
    EXPECT_EQ(found.error(), "manifest endpoint answered 503");
}

TEST_F(UpdaterTest, BadReleasesInstallNothing) {
    std::string tampered = release_bundle;
    tampered[tampered.size() / 2] ^= 0x20;
    auto traversal = fakes::make_tar_gz({{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755},
                                          {BundleEntry::file, "../escaped", "x"}});
    auto good_sig = [&](const std::string& bundle) { return key->sign(bundle, release_comment("0.3.8", "linux-x86_64")); };
    const auto bundle_url = server.url("/bundle.tar.gz");

    struct Case {
        const char* name;
        std::string manifest;
        std::string bundle;
        std::size_t truncate_at = std::string::npos;
        bool unwritable = false;
    } cases[] = {
        {"tampered bundle", manifest_json("0.3.8", bundle_url, good_sig(release_bundle)), tampered},
        {"wrong key",
         manifest_json("0.3.8", bundle_url, other_key->sign(release_bundle, release_comment("0.3.8", "linux-x86_64"))),
         release_bundle},
        {"bad Base64", manifest_json("0.3.8", bundle_url, "not*base64"), release_bundle},
        {"signature of something else", manifest_json("0.3.8", bundle_url, good_sig("other bytes")), release_bundle},
        {"missing platform", manifest_json("0.3.8", bundle_url, good_sig(release_bundle), "windows-x86_64"),
         release_bundle},
        {"version not newer", manifest_json("0.3.7", bundle_url, key->sign(release_bundle, release_comment("0.3.7", "linux-x86_64"))),
         release_bundle},
        {"signed version older than announced",
         manifest_json("0.3.8", bundle_url, key->sign(release_bundle, release_comment("0.3.6", "linux-x86_64"))),
         release_bundle},
        {"signed for another platform",
         manifest_json("0.3.8", bundle_url, key->sign(release_bundle, release_comment("0.3.8", "linux-aarch64"))),
         release_bundle},
        {"default trusted comment", manifest_json("0.3.8", bundle_url, key->sign(release_bundle, "timestamp:1 file:x")),
         release_bundle},
        {"truncated download", manifest_json("0.3.8", bundle_url, good_sig(release_bundle)), release_bundle,
         release_bundle.size() / 2},
        {"bundle missing", manifest_json("0.3.8", server.url("/nothing.tar.gz"), good_sig(release_bundle)), ""},
        {"path traversal", manifest_json("0.3.8", bundle_url, good_sig(traversal)), traversal},
        {"unwritable install folder", manifest_json("0.3.8", bundle_url, good_sig(release_bundle)), release_bundle,
         std::string::npos, true},
    };
    auto before = contents(root);
    for (auto& c : cases) {
        server.serve("/desktop/latest.json", 200, c.manifest);
        if (c.truncate_at != std::string::npos)
            server.serve_truncated("/bundle.tar.gz", c.bundle, c.truncate_at);
        else
            server.serve("/bundle.tar.gz", 200, c.bundle);
        auto u = make({server.url("/desktop/latest.json")});
        bool installed = c.unwritable ? fakes::without_write_access(apps, [&] { return bool(pass(u)); }) : bool(pass(u));
        EXPECT_FALSE(installed) << c.name;
        EXPECT_EQ(contents(root), before) << c.name;
    }
    // The same bundle signed as it should be does install.
    publish("0.3.8", release_bundle);
    auto done = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.8");
}

TEST_F(UpdaterTest, NothingIsDownloadedWhenTheSignedVersionDoesNotMatch) {
    server.serve("/bundle.tar.gz", 200, release_bundle);
    server.serve("/desktop/latest.json", 200,
                 manifest_json("0.3.8", server.url("/bundle.tar.gz"),
                               key->sign(release_bundle, release_comment("0.3.6", "linux-x86_64"))));
    auto s = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "signed release is not tevu-desktop 0.3.8 linux-x86_64");
    EXPECT_EQ(server.hits("/bundle.tar.gz"), 0);
}

TEST_F(UpdaterTest, ConfigurationErrorsFailCreation) {
    auto pub = key->public_key_b64();
    struct Case {
        const char* name;
        UpdaterConfig config;
    } cases[] = {
        {"bad key", {{"http://127.0.0.1:1/x"}, "AAAA", "0.3.7", app}},
        {"bad version", {{"http://127.0.0.1:1/x"}, pub, "0.3", app}},
        {"no endpoint", {{}, pub, "0.3.7", app}},
        {"no install folder", {{"http://127.0.0.1:1/x"}, pub, "0.3.7", {}}},
    };
    for (auto& c : cases) EXPECT_FALSE(Updater::create(c.config, curl_fetcher())) << c.name;
}

TEST(CurlFetcher, RefusesOtherSchemesOversizeAndCutAnswers) {
    fakes::ReleaseServer server;
    server.serve("/big", 200, std::string(4096, 'b'));
    server.serve_truncated("/cut", std::string(4096, 'c'), 1000);
    server.serve("/teapot", 418, "short and stout");
    auto f = curl_fetcher();
    FetchLimits small{1024, std::chrono::seconds(30)};

    EXPECT_FALSE(f->fetch("file:///etc/hostname", small));
    EXPECT_FALSE(f->fetch(server.url("/big"), small));
    EXPECT_FALSE(f->fetch(server.url("/cut"), kManifestLimits));
    auto ok = f->fetch(server.url("/big"), kManifestLimits);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, std::string(4096, 'b'));
    auto teapot = f->fetch(server.url("/teapot"), kManifestLimits);
    ASSERT_TRUE(teapot) << "a non-success status is an answer";
    EXPECT_EQ(teapot->status, 418);
    EXPECT_EQ(teapot->body, "short and stout");
}

}  // namespace
