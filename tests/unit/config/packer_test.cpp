#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pack_pages.hpp"
#include "page_table.hpp"

namespace fs = std::filesystem;
using namespace tevu;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tevu-pack-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& rel, const std::string& text) const {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << text;
    }
};

}  // namespace

TEST(Packer, HashIsSha256Base64OfTheScriptText) {
    // echo -n 'alert(1)' | openssl dgst -sha256 -binary | base64
    EXPECT_EQ(pack::script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
    EXPECT_EQ(pack::script_hash_source("alert(1)").size(), 53u);
}

TEST(Packer, InlineScriptsSkipFilesAndKeepExactText) {
    auto scripts = pack::inline_scripts(
        "<script src=\"shared.js\"></script>\n<SCRIPT>\n  a();\n</SCRIPT><scripts>no</scripts>"
        "<script type=\"module\">b()</script>");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], "\n  a();\n");
    EXPECT_EQ(scripts[1], "b()");
}

TEST(Packer, HashesFollowTheFilesAsPacked) {
    TempDir dir;
    dir.write("shared.js", "one()");
    dir.write("palette.js", "two()");
    dir.write("toast.html", "<script>x()</script>");
    dir.write("palette.html", "<script src=\"palette.js\"></script>");
    dir.write("fonts/OFL.txt", "licence");
    auto first = pack::pack_dir(dir.path);
    ASSERT_EQ(first.global_hashes.size(), 2u);
    EXPECT_EQ(first.global_hashes[0], pack::script_hash_source("two()"));
    EXPECT_EQ(first.global_hashes[1], pack::script_hash_source("one()"));
    EXPECT_EQ(first.page_hashes.at("/toast.html"), std::vector{pack::script_hash_source("x()")});
    EXPECT_TRUE(first.page_hashes.at("/palette.html").empty());

    dir.write("toast.html", "<script>y()</script>");
    auto second = pack::pack_dir(dir.path);
    EXPECT_NE(second.page_hashes.at("/toast.html"), first.page_hashes.at("/toast.html"));
    EXPECT_EQ(second.global_hashes, first.global_hashes);

    std::vector<std::string> keys;
    for (const auto& f : second.files) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/fonts/OFL.txt", "/palette.html", "/palette.js", "/shared.js",
                                              "/toast.html"}));
    EXPECT_EQ(brotli_unpack(second.files[0].packed), "licence");
}

TEST(Packer, EmbeddedTableHoldsEveryFileOfThePagesFolder) {
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(TEVU_UI_DIR))
        if (e.is_regular_file()) on_disk.push_back("/" + fs::relative(e.path(), TEVU_UI_DIR).generic_string());
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> embedded;
    for (const auto& e : embedded_pages().list()) embedded.push_back(std::string(e.key));
    EXPECT_EQ(embedded, on_disk);
    for (const auto& key : embedded) {
        std::ifstream in(std::string(TEVU_UI_DIR) + key, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(embedded_pages().get(key), raw) << key;
    }
}
