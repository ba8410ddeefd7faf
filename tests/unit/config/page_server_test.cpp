/*
 * Checks how serve_page turns a request path into an answer: the status, body, content type and
 * headers, with script hashes and style nonces worked into the policy of HTML pages. Most tests
 * use Fixture, a small table whose hashes are plain markers, so that the order and origin of each
 * policy source can be seen. The helpers directive and nonces_in take the policy and the body
 * apart for comparison. The last two tests serve from embedded_pages() instead.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/config.hpp"
#include "config/page_server.hpp"
#include "tools/pack_pages.hpp"

using namespace tevu;

namespace {

// The configured policy before a hash or nonce is added, so a directive that serve_page leaves
// alone must come back as it stands here.
const std::string kPolicy = csp_to_string(page_security_policy());

// A small table made the way the packer makes the real one.
struct Fixture {
    std::vector<std::pair<std::string, std::string>> files;  // key, stored bytes
    std::unique_ptr<PageTable> table;

    Fixture() {
        // The styled page has two nonce placeholders and an inline script, two keys need decoding
        // of the request path, and the last entry holds bytes that do not unpack.
        files = {
            {"/a b.html", pack::brotli_pack("<p>spaced</p>")},
            {"/styled.html", pack::brotli_pack("<style nonce=\"__TEVU_STYLE_NONCE__\">a{}</style>"
                                               "<style nonce=\"__TEVU_STYLE_NONCE__\">b{}</style>"
                                               "<script>go()</script>")},
            {"/x.js", pack::brotli_pack("go()")},
            {"/\xC3\xA9t\xC3\xA9.css", pack::brotli_pack("p{}")},
            {"/broken.js", "this is not brotli"},
        };
        std::vector<PageEntry> entries;
        for (const auto& [key, stored] : files) entries.push_back({key, stored});
        // The hashes are not computed from the scripts above. Only "/styled.html" has a list of
        // its own; the other pages get just the two global ones.
        table = std::make_unique<PageTable>(
            entries, std::vector<std::string>{"'sha256-G1'", "'sha256-G2'"},
            std::map<std::string, std::vector<std::string>, std::less<>>{{"/styled.html", {"'sha256-OWN'"}}});
    }
};

// Gives the sources of one directive joined by single spaces. A directive without sources gives an
// empty string, so it can be told from one that is absent.
std::string directive(const std::string& policy, const std::string& name) {
    for (const auto& d : csp_parse(policy))
        if (d.name == name) {
            std::string s;
            for (const auto& src : d.sources) s += (s.empty() ? "" : " ") + src;
            return s;
        }
    return "<missing>";
}

// Finds both forms, nonce="123" in a page and 'nonce-123' in a policy, in the order of the text.
// Only digits are taken, so a placeholder that was not replaced is not counted as a nonce.
std::vector<std::string> nonces_in(const std::string& text) {
    std::vector<std::string> out;
    std::regex re("nonce-?=?\"?'?([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

}  // namespace

TEST(PageServer, FreshNoncesPerLoadMatchingTheHeader) {
    Fixture f;
    // The same page is loaded twice to show that nonces are made for each load and not once for
    // the table.
    auto a = serve_page(*f.table, kPolicy, "/styled.html", "tevu-app://localhost");
    auto b = serve_page(*f.table, kPolicy, "/styled.html", "tevu-app://localhost");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.find("__TEVU_STYLE_NONCE__"), std::string::npos);
    auto page_nonces = nonces_in(a.body);
    // Must hold before the two elements are read below.
    ASSERT_EQ(page_nonces.size(), 2u);
    // Each style block gets its own nonce, not one shared by the page.
    EXPECT_NE(page_nonces[0], page_nonces[1]);
    const std::string* csp = a.header("Content-Security-Policy");
    ASSERT_NE(csp, nullptr);
    // The nonces are added after the configured sources, in the order of the style blocks in the
    // page.
    EXPECT_EQ(directive(*csp, "style-src"),
              "'self' 'unsafe-inline' 'nonce-" + page_nonces[0] + "' 'nonce-" + page_nonces[1] + "'");
    EXPECT_NE(nonces_in(b.body), page_nonces);
    // The last argument comes back unchanged as the allowed origin.
    EXPECT_EQ(*a.header("Access-Control-Allow-Origin"), "tevu-app://localhost");
}

TEST(PageServer, ScriptSrcHoldsGlobalThenOwnHashes) {
    Fixture f;
    // A path without the leading slash and the extension still finds "/styled.html".
    auto r = serve_page(*f.table, kPolicy, "styled", "o");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "script-src"),
              "'self' 'sha256-G1' 'sha256-G2' 'sha256-OWN'");
    // Everything else stays as configured.
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "connect-src"), "tevu-ipc: http://tevu-ipc.localhost");
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "img-src"), "'self' data:");
}

TEST(PageServer, PageWithoutInlineStyleKeepsStyleSrc) {
    Fixture f;
    auto r = serve_page(*f.table, kPolicy, "/a b.html", "o");
    ASSERT_EQ(r.status, 200);
    // No placeholder in the page means no nonce in the policy. That matters because browsers
    // ignore 'unsafe-inline' as soon as a nonce stands beside it, so a needless one would switch
    // off inline styles.
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "style-src"), "'self' 'unsafe-inline'");
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "script-src"), "'self' 'sha256-G1' 'sha256-G2'");
}

// Paths that find nothing answer 500 with the decoded path, without its leading slash, in the
// text. An empty path and "/" both stand for index.html, which the fixture does not hold.
TEST(PageServer, PathsResolve) {
    Fixture f;
    struct Case {
        const char* path;
        int status;
        const char* body_start;
    } cases[] = {
        {"/a%20b.html", 200, "<p>spaced"},
        {"/a%20b", 200, "<p>spaced"},        // ".html" fallback
        {"/a b.html/", 200, "<p>spaced"},    // one trailing slash dropped
        {"/%C3%A9t%C3%A9.css", 200, "p{}"},  // UTF-8 escapes
        {"/x.js", 200, "go()"},
        {"", 500, "asset not found: index.html"},
        {"/", 500, "asset not found: index.html"},
        {"/nope", 500, "asset not found: nope"},
        {"/%FFx", 500, "asset not found: \xEF\xBF\xBDx"},   // invalid UTF-8 replaced
        {"/broken.js", 500, "asset not found: broken.js"},  // a stream that does not unpack is missing
    };
    for (const auto& c : cases) {
        auto r = serve_page(*f.table, kPolicy, c.path, "o");
        EXPECT_EQ(r.status, c.status) << c.path;
        // Comparing the start is enough for pages and error texts alike.
        EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.path << " -> " << r.body;
        // Checked for failures as well: without this header a page of another origin could not
        // read the error text.
        EXPECT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << c.path;
    }
}

TEST(PageServer, NonHtmlFilesCarryNoPolicy) {
    Fixture f;
    auto r = serve_page(*f.table, kPolicy, "/x.js", "o");
    EXPECT_EQ(r.content_type, "text/javascript");
    // header() gives null for a header that is not there. A policy is sent with pages, not with
    // scripts.
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
}

TEST(PageServer, EmbeddedTableServesRealPages) {
    const auto& table = embedded_pages();
    auto r = serve_page(table, kPolicy, "/overlay.html", "tevu-app://localhost");
    ASSERT_EQ(r.status, 200);
    auto csp = *r.header("Content-Security-Policy");
    auto hashes = table.script_hashes("/overlay.html");
    // back() below needs at least one hash. The list has the global hashes first, so the last one
    // is the page's own if it has any.
    ASSERT_FALSE(hashes.empty());
    EXPECT_NE(directive(csp, "script-src").find(hashes.back()), std::string::npos);
    // The nonce itself changes with each load, so only its presence can be compared.
    EXPECT_NE(directive(csp, "style-src").find("'nonce-"), std::string::npos);
    auto font = serve_page(table, kPolicy, "/fonts/BricolageGrotesque-Bold.ttf", "o");
    EXPECT_EQ(font.status, 200);
    EXPECT_EQ(font.content_type, "font/ttf");
    // An error text would be far shorter, so the size shows that the font itself was unpacked.
    EXPECT_GT(font.body.size(), 10000u);
}

TEST(PageServer, EmbeddedPalettePageKeepsItsStylePolicy) {
    auto r = serve_page(embedded_pages(), kPolicy, "/palette.html", "tevu-app://localhost");
    ASSERT_EQ(r.status, 200);
    auto csp = *r.header("Content-Security-Policy");
    // Fails once the embedded palette page gains a style block with the nonce placeholder, as
    // "/styled.html" has in the fixture.
    EXPECT_EQ(directive(csp, "style-src"), "'self' 'unsafe-inline'");
    // Built from the table's own list, so the expectation holds when the scripts, and with them
    // the hashes, change.
    std::string expected = "'self'";
    for (const auto& h : embedded_pages().script_hashes("/palette.html")) expected += " " + h;
    EXPECT_EQ(directive(csp, "script-src"), expected);
    // No page of its own: only the global list (palette.js, shared.js).
    EXPECT_EQ(embedded_pages().script_hashes("/palette.html").size(), embedded_pages().script_hashes("/nope").size());
}
