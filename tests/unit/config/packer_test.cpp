/*
 * Checks the packer that turns a folder of page files into compressed entries and script hashes,
 * and the page table embedded in the program. Most tests write a small folder with TempDir, run
 * pack_dir on it and compare the keys, unpacked text and hashes with values worked out from the
 * same text. The last two tests read the real folder at TEVU_UI_DIR instead, so they fail when the
 * embedded table and the files on disk differ.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "config/page_table.hpp"
#include "tools/pack_pages.hpp"

namespace fs = std::filesystem;
using namespace tevu;

namespace {

// The name joins the process id and the object's own address, so test processes running side by
// side and objects alive at the same time get different folders.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tevu-pack-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    // Holding the files named, each with its path in the folder and its text.
    TempDir(std::initializer_list<std::pair<const char*, const char*>> files) : TempDir() {
        // The delegated constructor has finished by now, so if a write throws, the destructor
        // still runs and removes the folder.
        for (const auto& [rel, text] : files) write(rel, text);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& rel, const std::string& text) const {
        // An output stream does not create folders, so "fonts/OFL.txt" needs "fonts" made first.
        fs::create_directories((path / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next pack_dir. Writing to a name again replaces the old text.
        std::ofstream(path / rel, std::ios::binary) << text;
    }
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

TEST(Packer, HashIsSha256Base64OfTheScriptText) {
    // echo -n 'alert(1)' | openssl dgst -sha256 -binary | base64
    EXPECT_EQ(pack::script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
    // Two quotes, the 7 characters of "sha256-" and 44 of base64 for the 32 bytes of the digest: 2
    // + 7 + 44 = 53.
    EXPECT_EQ(pack::script_hash_source("alert(1)").size(), 53u);
}

TEST(Packer, InlineScriptsSkipFilesAndKeepExactText) {
    // Four cases in one text: a script with src is left out, an upper-case tag counts, "<scripts>"
    // is a different tag, and an attribute other than src leaves a script inline.
    auto scripts = pack::inline_scripts(
        "<script src=\"shared.js\"></script>\n<SCRIPT>\n  a();\n</SCRIPT><scripts>no</scripts>"
        "<script type=\"module\">b()</script>");
    ASSERT_EQ(scripts.size(), 2u);
    // The line feeds and spaces must stay, because a browser hashes the exact text between the
    // tags.
    EXPECT_EQ(scripts[0], "\n  a();\n");
    EXPECT_EQ(scripts[1], "b()");
}

TEST(Packer, HashesFollowTheFilesAsPacked) {
    TempDir dir{{"shared.js", "one()"},
                {"palette.js", "two()"},
                {"toast.html", "<script>x()</script>"},
                {"palette.html", "<script src=\"palette.js\"></script>"},
                {"fonts/OFL.txt", "licence"}};
    auto first = pack::pack_dir(dir.path);
    // Just the two script files count here. Their hashes follow the order of the keys,
    // "/palette.js" before "/shared.js", and not the order of writing.
    ASSERT_EQ(first.global_hashes.size(), 2u);
    EXPECT_EQ(first.global_hashes[0], pack::script_hash_source("two()"));
    EXPECT_EQ(first.global_hashes[1], pack::script_hash_source("one()"));
    EXPECT_EQ(first.page_hashes.at("/toast.html"), std::vector{pack::script_hash_source("x()")});
    // A page without inline scripts still has an entry with an empty list; at() would throw if it
    // had none.
    EXPECT_TRUE(first.page_hashes.at("/palette.html").empty());

    dir.write("toast.html", "<script>y()</script>");
    auto second = pack::pack_dir(dir.path);
    // Editing an inline script changes the hash of its own page and leaves the global list alone.
    EXPECT_NE(second.page_hashes.at("/toast.html"), first.page_hashes.at("/toast.html"));
    EXPECT_EQ(second.global_hashes, first.global_hashes);

    std::vector<std::string> keys;
    for (const auto& f : second.files) keys.push_back(f.key);
    // The keys come sorted, and files that are neither pages nor scripts are packed too, which
    // puts the licence at index 0.
    EXPECT_EQ(keys, (std::vector<std::string>{"/fonts/OFL.txt", "/palette.html", "/palette.js", "/shared.js",
                                              "/toast.html"}));
    EXPECT_EQ(brotli_unpack(second.files[0].packed), "licence");
}

TEST(Packer, FolderOfPartsIsServedAsOneScriptJoinedInListedOrder) {
    TempDir dir{{"shared.js", "one()"},
                {"palette/parts.txt", "# read first\nb-second.js\n\na-first.js  \n"},
                {"palette/a-first.js", "b();\n"},
                {"palette/b-second.js", "// head\na();\n"},
                {"palette.html", "<script src=\"palette.js\"></script>"}};
    auto result = pack::pack_dir(dir.path);
    // b-second.js comes first because the list says so. The "#" line, the empty line and the
    // spaces after "a-first.js" are dropped from the list, while "// head" belongs to a part and
    // stays. Nothing is put between the parts.
    const std::string joined = "// head\na();\nb();\n";
    std::vector<std::string> keys;
    for (const auto& f : result.files) keys.push_back(f.key);
    // The folder yields the single key "/palette.js"; neither the parts nor parts.txt get one.
    EXPECT_EQ(keys, (std::vector<std::string>{"/palette.html", "/palette.js", "/shared.js"}));
    EXPECT_EQ(brotli_unpack(result.files[1].packed), joined);
    EXPECT_EQ(result.global_hashes,
              (std::vector<std::string>{pack::script_hash_source(joined), pack::script_hash_source("one()")}));
    EXPECT_EQ(pack::join_parts(dir.path / "palette"), joined);
}

TEST(Packer, ListOfPartsNamesEachFileOfItsFolderOnce) {
    // The error is a piece of the exception's text, and also_file adds a palette.js beside the
    // palette folder.
    struct Case {
        const char* what;
        const char* list;
        bool also_file;
        const char* error;
    };
    // Names are judged apart from whether they can be read: "c.js" is a proper name and fails on
    // reading, while "../shared.js" exists and is refused all the same.
    const Case cases[] = {
        {"a part left off", "a.js\n", false, "does not list \"b.js\""},
        {"a part listed twice", "a.js\nb.js\na.js\n", false, "\"a.js\" is listed twice"},
        {"a part that is missing", "a.js\nb.js\nc.js\n", false, "cannot read"},
        {"a name outside the folder", "a.js\nb.js\n../shared.js\n", false, "is not a file of its folder"},
        {"the list itself", "a.js\nb.js\nparts.txt\n", false, "is not a file of its folder"},
        {"nothing listed", "# none yet\n\n", false, "lists no file"},
        {"a script of the same name", "a.js\nb.js\n", true, "/palette.js is both a file and a folder of parts"},
    };
    for (const auto& c : cases) {
        TempDir dir{{"shared.js", "one()"},
                    {"palette/a.js", "a();\n"},
                    {"palette/b.js", "b();\n"},
                    {"palette/parts.txt", c.list}};
        if (c.also_file) dir.write("palette.js", "old();\n");
        try {
            pack::pack_dir(dir.path);
            // ADD_FAILURE does not end the test, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": packed";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(Packer, EmbeddedTableHoldsEveryFileOfThePagesFolder) {
    std::vector<std::string> on_disk;
    // The iterator is stepped by hand because disable_recursion_pending has to be called on it,
    // which a range-for would hide.
    for (auto e = fs::recursive_directory_iterator(TEVU_UI_DIR); e != fs::recursive_directory_iterator(); ++e) {
        std::string key = "/" + fs::relative(e->path(), TEVU_UI_DIR).generic_string();
        // A folder of parts is served as the one script it joins into, compared below.
        if (e->is_directory() && fs::exists(e->path() / "parts.txt")) {
            on_disk.push_back(key + ".js");
            // Without this the walk would go into the folder and list each part as a file of its
            // own.
            e.disable_recursion_pending();
        } else if (e->is_regular_file()) {
            on_disk.push_back(key);
        }
    }
    // A directory walk has no fixed order, while the table lists its keys sorted.
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> embedded;
    for (const auto& e : embedded_pages().list()) embedded.push_back(std::string(e.key));
    EXPECT_EQ(embedded, on_disk);
    for (const auto& key : embedded) {
        fs::path path = std::string(TEVU_UI_DIR) + key;
        // A key with no file on disk must come from a folder of parts: "palette.js" loses its
        // extension and gives the folder "palette".
        std::string raw = fs::exists(path) ? read_text(path) : pack::join_parts(fs::path(path).replace_extension());
        EXPECT_EQ(embedded_pages().get(key), raw) << key;
    }
}

TEST(Packer, ServedPaletteIsItsListedPartsOneAfterAnother) {
    // Joins the parts here without join_parts, so a mistake there cannot hide by being on both
    // sides of the comparison.
    const fs::path folder = fs::path(TEVU_UI_DIR) / "palette";
    std::istringstream list(read_text(folder / "parts.txt"));
    std::string joined;
    size_t parts = 0;
    for (std::string line; std::getline(list, line);) {
        // Spaces are not trimmed here, so a name with a space after it in the real list would read
        // as empty text and fail the comparison.
        if (line.empty() || line[0] == '#') continue;
        joined += read_text(folder / line);
        ++parts;
    }
    EXPECT_GE(parts, 10u);
    EXPECT_EQ(embedded_pages().get("/palette.js"), joined);
    EXPECT_TRUE(joined.starts_with("// The capture palette's page logic")) << joined.substr(0, 80);
    EXPECT_FALSE(embedded_pages().get("/palette/parts.txt").has_value());
    // An unknown page gets the global hashes alone, and the palette script comes first among them
    // by its key.
    EXPECT_EQ(embedded_pages().script_hashes("/nope").front(), pack::script_hash_source(joined));
}
