/*
 * Checks how the JSON update manifest becomes a version, optional notes and date, and the download
 * entry of one platform, or else an error text. Tests that pass a platform name give the same
 * result on every build; those that leave it out rely on the default, which is this build's own
 * platform.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

using namespace tevu;
using namespace tevu::updater;

namespace {

// Two platforms are present, so the test also shows that the entry is chosen by name and not by
// position.
TEST(Manifest, ReadsAllMembers) {
    auto m = parse_manifest(R"({"version":"0.3.8","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z",
        "platforms":{"darwin-x86_64":{"url":"https://x/mac","signature":"AAA="},
                     "linux-x86_64":{"url":"https://x/linux.tar.gz","signature":"c2ln"}}})",
                            "linux-x86_64");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version_text, "0.3.8");
    EXPECT_EQ(m->version, *SemVer::parse("0.3.8"));
    EXPECT_EQ(m->notes, "Fixes");
    EXPECT_EQ(m->pub_date, "2026-01-02T03:04:05Z");
    ASSERT_TRUE(m->entry);
    EXPECT_EQ(m->entry->url, "https://x/linux.tar.gz");
    EXPECT_EQ(m->entry->signature, "c2ln");
}

// A null member counts as missing. The platforms object itself must be there, though it may be
// empty.
TEST(Manifest, OptionalMembersMayBeMissingOrNull) {
    auto m = parse_manifest(R"({"version":"1.0.0-rc.1","notes":null,"platforms":{}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
    EXPECT_FALSE(m->entry) << "a missing platform is reported as absent, not as an error";
}

// Covers wrong top-level types, a missing or badly formed version ("v0.3.8", "0.3"), members of
// the wrong type, an entry without a url and a document cut off before its last brace.
TEST(Manifest, RejectsMalformedDocuments) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"("0.3.8")",
        R"({"platforms":{}})",
        R"({"version":8,"platforms":{}})",
        R"({"version":"v0.3.8","platforms":{}})",
        R"({"version":"0.3","platforms":{}})",
        R"({"version":"0.3.8"})",
        R"({"version":"0.3.8","platforms":[]})",
        R"({"version":"0.3.8","notes":5,"platforms":{}})",
        R"({"version":"0.3.8","pub_date":{},"platforms":{}})",
        R"({"version":"0.3.8","platforms":{"linux-x86_64":"https://x"}})",
        R"({"version":"0.3.8","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
        R"({"version":"0.3.8","platforms":{"linux-x86_64":{"url":"https://x","signature":7}}})",
        "{\"version\":\"0.3.8\",\"platforms\":{}",
    };
    // The platform is named so that the broken linux-x86_64 entries are the ones read on any
    // build.
    for (const char* body : cases) {
        auto m = parse_manifest(body, "linux-x86_64");
        EXPECT_FALSE(m) << body;
        if (!m) {
            EXPECT_FALSE(m.error().empty()) << body;
        }
    }
}

TEST(Manifest, ThisBuildReadsTheEntryOfItsOwnPlatform) {
    auto m = parse_manifest(R"({"version":"0.3.8","platforms":{
        "linux-x86_64":{"url":"https://x/x86_64","signature":"c2ln"},
        "linux-aarch64":{"url":"https://x/aarch64","signature":"c2ln"}}})");
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->entry);
    EXPECT_EQ(m->entry->url, "https://x/" + std::string(kPlatform).substr(std::string("linux-").size()));
}

// Numbers compare as numbers, so 0.3.10 is above 0.3.7. Build metadata does not count, so
// 0.3.7+build.5 is not newer, and a pre-release ranks below its own release: 0.3.7-rc.1 is older,
// while 0.3.8-beta.1 is still newer.
TEST(Manifest, VersionsCompareInSemanticOrder) {
    struct Case {
        const char* manifest;
        bool newer_than_running;
    } cases[] = {
        {"0.3.8", true},          {"0.4.0", true},  {"1.0.0", true},        {"0.3.10", true},      {"0.3.7", false},
        {"0.3.7+build.5", false}, {"0.3.6", false}, {"0.3.8-beta.1", true}, {"0.3.7-rc.1", false}, {"0.2.99", false},
    };
    auto running = *SemVer::parse("0.3.7");
    for (auto& c : cases) {
        auto m = parse_manifest(std::string(R"({"version":")") + c.manifest + R"(","platforms":{}})");
        ASSERT_TRUE(m) << c.manifest;
        EXPECT_EQ(m->version > running, c.newer_than_running) << c.manifest;
    }
}

}  // namespace
