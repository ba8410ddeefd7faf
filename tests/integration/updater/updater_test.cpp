#include <gtest/gtest.h>

#include <filesystem>

#include "release_fixture.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;
using fakes::BundleEntry;
using fakes::manifest_json;

namespace {

class UpdaterTest : public fakes::ReleaseFixture {
protected:
    Updater make(std::vector<std::string> endpoints) {
        auto u = Updater::create({std::move(endpoints), key->public_key_b64(), "0.3.7", app}, curl_fetcher());
        EXPECT_TRUE(u) << u.error();
        return *u;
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
        publish("0.3.8", "", legacy);
        auto u = make({server.url("/desktop/latest.json")});
        auto found = u.check();
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->version, "0.3.8");
        auto s = u.download_and_install(**found);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(fakes::list_folder(app), fakes::list_folder(root / "release"));
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    }
}

TEST_F(UpdaterTest, PassesOverFailingEndpointsToTheNext) {
    publish("0.3.8");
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
    EXPECT_EQ(found.error(), "manifest endpoint answered 503");
}

TEST_F(UpdaterTest, BadReleasesInstallNothing) {
    std::string tampered = bundle;
    tampered[tampered.size() / 2] ^= 0x20;
    auto traversal = fakes::make_tar_gz({{BundleEntry::file, "tevu-desktop", "#!/bin/sh\n", 0755},
                                          {BundleEntry::file, "../escaped", "x"}});
    auto good_sig = [&](const std::string& bytes) { return key->sign(bytes, release_comment("0.3.8", "linux-x86_64")); };
    const auto bundle_url = server.url("/bundle.tar.gz");

    struct Case {
        const char* name;
        std::string manifest;
        std::string bundle;
        std::size_t truncate_at = std::string::npos;
        bool unwritable = false;
    } cases[] = {
        {"tampered bundle", manifest_json("0.3.8", bundle_url, good_sig(bundle)), tampered},
        {"wrong key",
         manifest_json("0.3.8", bundle_url, other_key->sign(bundle, release_comment("0.3.8", "linux-x86_64"))),
         bundle},
        {"bad Base64", manifest_json("0.3.8", bundle_url, "not*base64"), bundle},
        {"signature of something else", manifest_json("0.3.8", bundle_url, good_sig("other bytes")), bundle},
        {"missing platform", manifest_json("0.3.8", bundle_url, good_sig(bundle), "windows-x86_64"), bundle},
        {"version not newer",
         manifest_json("0.3.7", bundle_url, key->sign(bundle, release_comment("0.3.7", "linux-x86_64"))), bundle},
        {"signed version older than announced",
         manifest_json("0.3.8", bundle_url, key->sign(bundle, release_comment("0.3.6", "linux-x86_64"))),
         bundle},
        {"signed for another platform",
         manifest_json("0.3.8", bundle_url, key->sign(bundle, release_comment("0.3.8", "linux-aarch64"))),
         bundle},
        {"default trusted comment", manifest_json("0.3.8", bundle_url, key->sign(bundle, "timestamp:1 file:x")),
         bundle},
        {"truncated download", manifest_json("0.3.8", bundle_url, good_sig(bundle)), bundle,
         bundle.size() / 2},
        {"bundle missing", manifest_json("0.3.8", server.url("/nothing.tar.gz"), good_sig(bundle)), ""},
        {"path traversal", manifest_json("0.3.8", bundle_url, good_sig(traversal)), traversal},
        {"unwritable install folder", manifest_json("0.3.8", bundle_url, good_sig(bundle)), bundle,
         std::string::npos, true},
    };
    auto before = fakes::list_folder(root);
    for (auto& c : cases) {
        server.serve("/desktop/latest.json", 200, c.manifest);
        if (c.truncate_at != std::string::npos)
            server.serve_truncated("/bundle.tar.gz", c.bundle, c.truncate_at);
        else
            server.serve("/bundle.tar.gz", 200, c.bundle);
        auto u = make({server.url("/desktop/latest.json")});
        bool installed = c.unwritable ? fakes::without_write_access(apps, [&] { return bool(pass(u)); }) : bool(pass(u));
        EXPECT_FALSE(installed) << c.name;
        EXPECT_EQ(fakes::list_folder(root), before) << c.name;
    }
    // The same bundle signed as it should be does install.
    publish("0.3.8");
    auto done = pass(make({server.url("/desktop/latest.json")}));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.8");
}

TEST_F(UpdaterTest, NothingIsDownloadedWhenTheSignedVersionDoesNotMatch) {
    publish("0.3.8", "0.3.6");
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
