/*
 * Checks the parsing and verification of minisign keys and signatures, which the updater takes as
 * whole minisign files encoded once more in Base64. Tests sign a short byte string with throwaway
 * keys, parse the result and pass it to verify, which checks the file's signature as well as the
 * one over the trusted comment. Others damage one part at a time, compare the outcome with the
 * minisign program, or read a file that cannot be mapped. The two keys are made once and shared by
 * the whole suite.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "platform/base64.hpp"
#include "tests/fakes/release_keys.hpp"
#include "tests/support/temp_home.hpp"
#include "updater/minisign.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::updater;

namespace {

// Replaces the first occurrence of `from` in the decoded file and encodes it again.
std::string edit_b64_file(const std::string& b64, const std::string& from, const std::string& to) {
    auto text = *base64_decode(b64);
    auto at = text.find(from);
    // Without this check a text that is not found would hand back the file unedited, and the
    // caller would be testing a valid signature.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return base64_encode(text);
}

class Minisign : public ::testing::Test {
protected:
    // Optional, so that the folder is created when the suite starts and removed when it ends, not
    // during static initialisation.
    static inline std::optional<test::TempDir> scratch;
    static inline fs::path root;
    // Both keys are owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
    static inline fakes::MinisignKey* key = nullptr;
    static inline fakes::MinisignKey* other = nullptr;
    // The length is given because a plain literal would end at the zero byte: 13 bytes before it,
    // the zero and 12 after make 26.
    const std::string bytes = std::string("bundle bytes \0 with a zero", 26);

    static void SetUpTestSuite() {
        scratch.emplace();
        root = scratch->path();
        key = new fakes::MinisignKey(root / "a");
        other = new fakes::MinisignKey(root / "b");
    }
    static void TearDownTestSuite() {
        // The keys were made in folders under scratch, so they go before it does.
        delete key;
        delete other;
        scratch.reset();
    }
    // Uses EXPECT because ASSERT needs a function returning void. On a failure the blank key lets
    // the test run on to its own checks.
    static PublicKey pub(const fakes::MinisignKey& k) {
        auto p = parse_public_key(k.public_key_b64());
        EXPECT_TRUE(p) << p.error();
        return p ? *p : PublicKey{};
    }
};

// Minisign's legacy form signs the file itself; the newer one signs a BLAKE2b hash of it, which is
// what prehashed records.
TEST_F(Minisign, VerifiesBothAlgorithmsAndReturnsTheTrustedComment) {
    for (bool legacy : {false, true}) {
        auto sig = parse_signature(key->sign(bytes, "tevu-desktop 0.3.8 linux-x86_64", legacy));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        auto comment = verify(pub(*key), *sig, bytes);
        ASSERT_TRUE(comment) << comment.error();
        EXPECT_EQ(*comment, "tevu-desktop 0.3.8 linux-x86_64");
    }
}

TEST_F(Minisign, RejectsTamperedBytesWrongKeysAndEditedComments) {
    for (bool legacy : {false, true}) {
        auto signed_b64 = key->sign(bytes, "tevu-desktop 0.3.8 linux-x86_64", legacy);
        auto sig = *parse_signature(signed_b64);

        std::string tampered = bytes;
        // Flips a single bit and keeps the length; the next checks cover a byte cut off and a byte
        // added.
        tampered[3] ^= 1;
        EXPECT_FALSE(verify(pub(*key), sig, tampered));
        EXPECT_FALSE(verify(pub(*key), sig, bytes.substr(0, bytes.size() - 1)));
        EXPECT_FALSE(verify(pub(*key), sig, bytes + "x"));

        // The keys differ in their identifier, which gives this case an error of its own.
        auto wrong = verify(pub(*other), sig, bytes);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "signature was made with another key");

        // Another key that claims this key's identifier still fails on the signature.
        auto impostor = pub(*other);
        impostor.key_id = pub(*key).key_id;
        EXPECT_FALSE(verify(impostor, sig, bytes));
        EXPECT_FALSE(verify_trusted_comment(impostor, sig));

        // Only the trusted comment changes. The file's signature does not cover it, so verify_file
        // still passes, while verify fails on the second signature.
        auto edited = parse_signature(edit_b64_file(signed_b64, "0.3.8", "0.3.9"));
        ASSERT_TRUE(edited);
        EXPECT_TRUE(verify_file(pub(*key), *edited, bytes)) << "the file signature itself is untouched";
        auto comment = verify(pub(*key), *edited, bytes);
        ASSERT_FALSE(comment);
        EXPECT_EQ(comment.error(), "trusted comment signature does not verify");
    }
}

TEST_F(Minisign, AgreesWithTheMinisignTool) {
    auto dir = root / "tool";
    fs::create_directories(dir);
    fakes::write_file(dir / "f", bytes);
    // The program reads plain minisign files, so the outer Base64 is taken off. It finds the
    // signature by adding .minisig to the name of the file.
    fakes::write_file(dir / "f.minisig", *base64_decode(key->sign(bytes, "c")));
    fakes::write_file(dir / "k.pub", *base64_decode(key->public_key_b64()));
    EXPECT_EQ(fakes::run_program({"minisign", "-V", "-q", "-p", (dir / "k.pub").string(), "-m", (dir / "f").string()}),
              0);
    // The signature stays and the file changes, so the program and verify must both refuse.
    fakes::write_file(dir / "f", "other");
    EXPECT_NE(fakes::run_program({"minisign", "-V", "-q", "-p", (dir / "k.pub").string(), "-m", (dir / "f").string()}),
              0);
    EXPECT_FALSE(verify(pub(*key), *parse_signature(base64_encode(fakes::read_file(dir / "f.minisig"))), "other"));
}

TEST_F(Minisign, RejectsMalformedSignatureFiles) {
    auto good = key->sign(bytes, "c");
    auto text = *base64_decode(good);
    // Returns line n, counted from zero, without its newline. The file has four: untrusted
    // comment, signature, trusted comment, global signature.
    auto line = [&](int n) {
        size_t start = 0;
        for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    // 74 bytes: 2 for the algorithm, 8 for the key identifier and 64 for the signature. The cases
    // below cut it to 73 or replace the first two.
    auto raw_sig = *base64_decode(line(1));
    struct Case {
        const char* name;
        std::string b64;
    } cases[] = {
        {"empty", ""},
        {"bad Base64", "!!!not base64!!!"},
        {"truncated Base64", good.substr(0, good.size() - 1)},
        {"too few lines", base64_encode(line(0) + "\n" + line(1) + "\n")},
        {"no untrusted comment", base64_encode("x\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n")},
        {"no trusted comment", base64_encode(line(0) + "\n" + line(1) + "\nx\n" + line(3) + "\n")},
        {"signature line not Base64", base64_encode(line(0) + "\n%%%%\n" + line(2) + "\n" + line(3) + "\n")},
        {"signature line short",
         base64_encode(line(0) + "\n" + base64_encode(raw_sig.substr(0, 73)) + "\n" + line(2) + "\n" + line(3) + "\n")},
        {"unknown algorithm", base64_encode(line(0) + "\n" + base64_encode("Xx" + raw_sig.substr(2)) + "\n" + line(2) +
                                            "\n" + line(3) + "\n")},
        {"global signature short",
         base64_encode(line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + base64_encode(std::string(63, 'a')) + "\n")},
    };
    for (auto& c : cases) {
        auto sig = parse_signature(c.b64);
        EXPECT_FALSE(sig) << c.name;
    }
    // Shows that the cases above fail because of their edits and not because of the decoding and
    // encoding again.
    EXPECT_TRUE(parse_signature(base64_encode(text))) << "the untouched file parses";
}

TEST_F(Minisign, ParsesPublicKeysInTheConfiguredForm) {
    // 152 Base64 characters stand for 112 to 114 bytes: the comment line and the key line with
    // their newlines.
    EXPECT_EQ(key->public_key_b64().size(), 152u);
    auto placeholder = parse_public_key(updater_settings().pubkey);
    ASSERT_TRUE(placeholder) << placeholder.error();
    // The configured key must parse and must differ from the key that signs in these tests.
    EXPECT_NE(placeholder->key_id, pub(*key).key_id);

    auto text = *base64_decode(key->public_key_b64());
    auto nl = text.find('\n');
    // 56 characters decode to 42 bytes: 2 for the algorithm, 8 for the identifier, 32 for the key.
    auto key_line = text.substr(nl + 1, 56);
    auto raw = *base64_decode(key_line);
    // Besides unreadable input, the cases drop the comment line, shorten the key to 41 bytes,
    // change its algorithm to "ED", break its Base64 or replace the comment line.
    const std::string cases[] = {
        "",
        "%%%",
        base64_encode(key_line + "\n"),
        base64_encode(text.substr(0, nl + 1) + base64_encode(raw.substr(0, 41)) + "\n"),
        base64_encode(text.substr(0, nl + 1) + base64_encode("ED" + raw.substr(2)) + "\n"),
        base64_encode(text.substr(0, nl + 1) + "RW%%" + key_line.substr(4) + "\n"),
        base64_encode("comment\n" + key_line + "\n"),
    };
    for (auto& c : cases) EXPECT_FALSE(parse_public_key(c)) << c;
}

}  // namespace

// sysfs attributes are regular files that cannot be mapped: the error named is the map's.
TEST_F(Minisign, ReportsWhyTheDownloadCouldNotBeMapped) {
    std::optional<fs::path> unmappable;
    for (const char* candidate :
         {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling", "/sys/power/state"}) {
        std::error_code ec;
        // An empty file would fail to map for another reason, so the size must be above zero. ec
        // is tested last because a failed file_size returns a huge value that passes the
        // comparison.
        if (fs::is_regular_file(candidate, ec) && fs::file_size(candidate, ec) > 0 && !ec) {
            unmappable = candidate;
            break;
        }
    }
    // Containers and some kernels lack these files; the test is then skipped, not failed.
    if (!unmappable) GTEST_SKIP() << "no readable sysfs attribute here";
    auto sig = parse_signature(key->sign(bytes, "c"));
    ASSERT_TRUE(sig) << sig.error();
    auto s = verify_file_at(pub(*key), *sig, *unmappable);
    ASSERT_FALSE(s);
    // Mapping a file whose file system does not support it fails with ENODEV, whose text is "No
    // such device".
    EXPECT_EQ(s.error(), "cannot read the download: No such device") << *unmappable;
}
