#pragma once
// A test fixture with a release key pair, a loopback release server, an installed
// fake app 0.3.7 (apps/tevu) and the bundle of a fake app 0.3.8.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/fakes/release_bundle.hpp"
#include "tests/fakes/release_keys.hpp"
#include "tests/fakes/release_server.hpp"
#include "tests/support/temp_home.hpp"
#include "updater/updater.hpp"

namespace tevu::fakes {

inline std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature,
                                 const std::string& platform = std::string(updater::kPlatform)) {
    nlohmann::json m = {{"version", version}, {"notes", "Release notes"}, {"pub_date", "2026-05-01T10:00:00Z"}};
    m["platforms"][platform] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

// The updater's fetcher over an HTTP client of its own.
inline std::shared_ptr<updater::Fetcher> test_fetcher() {
    auto fetcher = updater::http_fetcher();
    if (!fetcher) throw std::runtime_error("no HTTP client: " + fetcher.error());
    return *fetcher;
}

class ReleaseFixture : public ::testing::Test {
protected:
    static inline std::optional<test::TempDir> keys;
    static inline MinisignKey* key = nullptr;
    static inline MinisignKey* other_key = nullptr;

    test::TempDir scratch;
    std::filesystem::path root = scratch.path();
    std::filesystem::path apps = root / "apps";
    std::filesystem::path app = apps / "tevu";
    ReleaseServer server;
    std::string bundle;  // a real tar.gz of the 0.3.8 app folder

    static void SetUpTestSuite() {
        keys.emplace();
        key = new MinisignKey(keys->path() / "release");
        other_key = new MinisignKey(keys->path() / "other");
    }
    static void TearDownTestSuite() {
        delete key;
        delete other_key;
        keys.reset();
    }
    // Tests call it again to start over. It makes root afresh (0755, not mkdtemp's 0700):
    // the unprivileged child of without_write_access must reach apps/.
    void SetUp() override {
        std::filesystem::remove_all(root);
        make_fake_app(app, "0.3.7");
        make_fake_app(root / "release", "0.3.8");
        bundle = tar_gz_of_folder(root / "release");
    }
    // Removable whatever a test did to the mode of apps/.
    void TearDown() override { std::filesystem::permissions(apps, std::filesystem::perms(0755)); }

    // Publishes `bundle` as `version` at /desktop/latest.json, its trusted comment
    // naming signed_version (the same unless a test says otherwise).
    void publish(const std::string& version, std::string signed_version = "", bool legacy = false) {
        if (signed_version.empty()) signed_version = version;
        auto sig = key->sign(bundle, updater::release_comment(signed_version, updater::kPlatform), legacy);
        server.serve("/bundle.tar.gz", 200, bundle);
        server.serve("/desktop/latest.json", 200, manifest_json(version, server.url("/bundle.tar.gz"), sig));
    }
};

}  // namespace tevu::fakes
