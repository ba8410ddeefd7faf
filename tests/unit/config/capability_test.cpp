/*
 * Checks which pages may call which shell operations and commands. A Capability names windows,
 * pages and permissions; resolve_grants expands it against the operation families into a
 * GrantList; an AccessAuthority built from that list answers for a Caller, which carries a window
 * label, a webview label and the page's URL. The tests look at the list itself first, then at the
 * answers for the product's own capability, and last at hand-made lists that reach patterns,
 * remote pages and denials. An operation needs a matching entry, while commands depend on the page
 * being local unless the list says they are checked.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/capability.hpp"
#include "config/config.hpp"

using namespace tevu;

namespace {

// Compared as a whole with each entry's windows, so the order matters as well as the labels.
const std::vector<std::string> kListed = {"dropdown", "overlay", "palette", "settings", "toast"};
// Kept in the order in which the granted operations are iterated, since the first test compares
// the collected names as a list.
const std::vector<std::string> kOffered = {"event.listen", "event.unlisten", "window.is_visible", "window.set_focus",
                                           "window.set_size"};
// Operations our shell does not offer pages, named as a page might ask for them.
const std::vector<std::string> kNotOffered = {"window.create",
                                              "window.close",
                                              "window.destroy",
                                              "window.show",
                                              "window.hide",
                                              "window.set_position",
                                              "window.center",
                                              "window.start_dragging",
                                              "window.toggle_maximize",
                                              "webview.create",
                                              "webview.close",
                                              "shortcut.register",
                                              "shortcut.unregister_all",
                                              "updater.check",
                                              "updater.download_and_install",
                                              "app.hide",
                                              "app.set_theme",
                                              "app.set_dock_visibility",
                                              "event.emit",
                                              "",
                                              "window.",
                                              "WINDOW.SET_SIZE",
                                              "window.set_size ",
                                              "get_version"};

constexpr const char* kLocal = "tevu-app://localhost/palette.html";
constexpr const char* kRemote = "http://127.0.0.1:8123/page";

// Gives the webview the same label as its window; the test that needs them to differ builds its
// callers by hand.
Caller caller(std::string_view window, std::string_view url) { return {window, window, url}; }

}  // namespace

TEST(GrantList, ThePagesGetTheDefaultSetsAndTheThreeWindowOperations) {
    GrantList g = resolve_grants({page_capability()}, shell_operation_families());
    std::vector<std::string> names;
    for (const auto& [name, entries] : g.granted) names.push_back(name);
    EXPECT_EQ(names, kOffered);
    for (const auto& [name, entries] : g.granted) {
        // Is-visible is in the window default set and named again.
        EXPECT_EQ(entries.size(), name == "window.is_visible" ? 2u : 1u) << name;
        // With no webview patterns and no URL pattern, an entry for local pages can match by the
        // window label alone.
        for (const auto& e : entries) {
            EXPECT_EQ(e.origin, OriginKind::Local) << name;
            EXPECT_EQ(e.windows, kListed) << name;
            EXPECT_TRUE(e.webviews.empty()) << name;
            EXPECT_TRUE(e.url_pattern.empty()) << name;
        }
    }
    EXPECT_TRUE(g.denied.empty());
    // While this is false, commands are not looked up among the grants, which is why the command
    // test can pass with no command granted.
    EXPECT_FALSE(g.commands_checked);
    // Set size and set focus come only by name.
    for (const auto& f : shell_operation_families())
        for (const auto& op : f.default_set) EXPECT_NE(f.name + "." + op, "window.set_size");
}

TEST(GrantList, TheApplicationContextCarriesTheAuthority) {
    AppContext ctx = build_app_context(embedded_pages());
    // Only the number of operations is compared here; their names are pinned by the test above.
    EXPECT_EQ(ctx.authority.grants().granted.size(), kOffered.size());
    EXPECT_EQ(ctx.authority.families().size(), 2u);
    EXPECT_TRUE(ctx.authority.allows_operation("window.set_size", caller("settings", kLocal)));
    EXPECT_FALSE(ctx.authority.allows_operation("window.set_size", caller("main", kRemote)));
    // A default-made authority grants nothing.
    EXPECT_FALSE(AccessAuthority().allows_operation("window.set_size", caller("palette", kLocal)));
}

// One bad item among good ones is enough to make resolve_grants throw, so a mistake in a
// capability cannot shrink or widen the grants silently.
TEST(GrantList, InvalidPatternsAndUnknownPermissionsStopTheBuild) {
    // These are the empty pattern, character classes that never close and, once C++ has read the
    // escape, a pattern ending in a lone backslash.
    for (std::string bad : {"", "pal[ette", "[]", "palette\\", "[!"}) {
        Capability c = page_capability();
        c.windows.push_back(bad);
        EXPECT_THROW(resolve_grants({c}, shell_operation_families()), std::runtime_error) << bad;
        EXPECT_FALSE(valid_pattern(bad)) << bad;
    }
    // Each name is one the families do not offer; "set_size" fails because the family prefix is
    // part of the name.
    for (std::string op : {"window.hide", "shortcut.register", "updater.check", "set_size"}) {
        Capability c = page_capability();
        c.permissions.push_back(Permission::allow(op));
        EXPECT_THROW(resolve_grants({c}, shell_operation_families()), std::runtime_error) << op;
    }
    for (const auto& label : kListed) EXPECT_TRUE(valid_pattern(label)) << label;
}

TEST(Authority, OperationsByWindowAndOrigin) {
    AccessAuthority a = page_access_authority();
    for (const auto& window : kListed)
        for (const auto& op : kOffered) {
            // The same window and operation are asked twice, so the page's URL alone turns the
            // answer from yes to no.
            EXPECT_TRUE(a.allows_operation(op, caller(window, kLocal))) << window << " " << op;
            EXPECT_FALSE(a.allows_operation(op, caller(window, kRemote))) << window << " " << op;
        }
    // The near misses each rule out a way of matching: "Palette" ignoring case, "palette2" by
    // prefix, and "*" treating the caller's label as a pattern.
    for (const std::string window : {"main", "notes", "Palette", "palette2", "", "*"})
        for (const auto& op : kOffered) {
            EXPECT_FALSE(a.allows_operation(op, caller(window, kLocal))) << window << " " << op;
            EXPECT_FALSE(a.allows_operation(op, caller(window, kRemote))) << window << " " << op;
        }
    // The first two windows are granted other operations, so a refusal there must come from the
    // operation's name. The list's odd spellings show that names are compared exactly, with no
    // trimming or folding of case.
    for (const std::string window : {"palette", "settings", "main"})
        for (const auto& op : kNotOffered) {
            EXPECT_FALSE(a.allows_operation(op, caller(window, kLocal))) << window << " " << op;
            EXPECT_FALSE(a.allows_operation(op, caller(window, kRemote))) << window << " " << op;
        }
}

// The answer rests on the page's URL and not on the window: "notes" and "main" hold no grants and
// still pass. A command that does not exist passes too, so rejecting unknown names is left to
// whatever dispatches them.
TEST(Authority, CommandsForEveryLocalPageAndNoRemoteOne) {
    AccessAuthority a = page_access_authority();
    for (const std::string window : {"palette", "settings", "notes", "main"}) {
        for (const std::string cmd : {"get_version", "api_request", "restart_now", "no_such_command"}) {
            EXPECT_TRUE(a.allows_command(cmd, caller(window, kLocal))) << window << " " << cmd;
            EXPECT_FALSE(a.allows_command(cmd, caller(window, kRemote))) << window << " " << cmd;
            EXPECT_FALSE(a.allows_command(cmd, caller(window, "about:blank"))) << window << " " << cmd;
        }
    }
    // Checked commands need a grant like operations.
    GrantList g = resolve_grants({page_capability()}, shell_operation_families());
    // No entry for get_version exists in this list, so switching the flag on refuses the very call
    // that was allowed above.
    g.commands_checked = true;
    // The arguments are the grants, the families they came from, the page origin and the schemes
    // whose URLs count as local whatever their host.
    AccessAuthority checked(g, shell_operation_families(), std::string(kPageOrigin), {std::string(kPageScheme)});
    EXPECT_FALSE(checked.allows_command("get_version", caller("palette", kLocal)));
}

// The scheme is compared whole and without regard to case: "tevu-app-x" is refused although it
// starts with ours. Only the outermost scheme counts, so a blob URL wrapping one of our pages is
// not local, and a URL with no scheme, or an empty one, never is.
TEST(Authority, LocalPages) {
    AccessAuthority a = page_access_authority();
    struct Case {
        const char* url;
        bool local;
    };
    for (const Case& c : std::vector<Case>{
             {"tevu-app://localhost/palette.html", true},
             {"TEVU-APP://LOCALHOST/menubar.html?x#y", true},
             {"tevu-app://elsewhere/palette.html", true},  // our scheme answers every host
             {"tevu-app:palette.html", true},
             {"http://127.0.0.1:8123/page", false},
             {"https://app.tevu.invalid/", false},
             {"http://localhost/palette.html", false},
             {"tevu-app-x://localhost/palette.html", false},
             {"http://tevu-app://localhost/", false},
             {"about:blank", false},
             {"data:text/html,<p>", false},
             {"javascript:alert(1)", false},
             {"blob:tevu-app://localhost/1", false},
             {"localhost/palette.html", false},
             {"", false},
             {":tevu-app", false},
         })
        EXPECT_EQ(a.is_local(c.url), c.local) << c.url;

    // A configured page origin on the network: scheme, host and port must all agree.
    AccessAuthority dev({}, {}, "http://127.0.0.1:1430", {});
    // The list of own schemes is empty here, so these answers come from the comparison with the
    // configured origin.
    EXPECT_TRUE(dev.is_local("http://127.0.0.1:1430/palette.html"));
    EXPECT_TRUE(dev.is_local("HTTP://127.0.0.1:1430"));
    EXPECT_FALSE(dev.is_local("http://127.0.0.1:1431/palette.html"));
    EXPECT_FALSE(dev.is_local("https://127.0.0.1:1430/palette.html"));
    // This URL starts with the whole configured origin, so a plain prefix test would accept it;
    // the authority must be compared up to its end.
    EXPECT_FALSE(dev.is_local("http://127.0.0.1:1430.example.org/"));
    // Host and port agree, but a user part before them is enough to refuse the URL.
    EXPECT_FALSE(dev.is_local("http://user@127.0.0.1:1430/"));
}

TEST(Authority, IsVisibleHoldsThroughEitherEntry) {
    // The operation has two entries, one from the default set and one by name. Each turn builds a
    // fresh list and removes a different one, showing that a single entry suffices.
    for (int drop : {0, 1}) {
        GrantList g = resolve_grants({page_capability()}, shell_operation_families());
        auto& entries = g.granted.at("window.is_visible");
        entries.erase(entries.begin() + drop);
        AccessAuthority a(g, shell_operation_families(), std::string(kPageOrigin), {std::string(kPageScheme)});
        for (const auto& window : kListed) EXPECT_TRUE(a.allows_operation("window.is_visible", caller(window, kLocal)));
        EXPECT_FALSE(a.allows_operation("window.is_visible", caller("main", kLocal)));
    }
    GrantList none = resolve_grants({page_capability()}, shell_operation_families());
    // The operation's key stays in the map with an empty list, which must count as no grant rather
    // than as a grant without conditions.
    none.granted.at("window.is_visible").clear();
    AccessAuthority a(none, shell_operation_families(), std::string(kPageOrigin), {std::string(kPageScheme)});
    EXPECT_FALSE(a.allows_operation("window.is_visible", caller("palette", kLocal)));
}

TEST(Authority, PatternsRemoteEntriesAndDeniedEntries) {
    Capability c;
    c.identifier = "test";
    // A star takes a tail of any length and a bracket class takes one character, so "w7" matches
    // while "w10" does not.
    c.windows = {"pal*", "w[0-9]"};
    // Either label can satisfy an entry: a caller in the unlisted window "main" passes through the
    // webview "view-1". The question mark stands for one character, hence the refusal of
    // "view-10".
    c.webviews = {"view-?"};
    // Without local pages, only entries for the remote URL are made, so our own palette page is
    // refused even though its label matches.
    c.local_pages = false;
    c.remote_urls = {"https://app.example/*"};
    c.permissions = {Permission::allow("window.set_size")};
    GrantList g = resolve_grants({c}, shell_operation_families());
    ASSERT_EQ(g.granted.size(), 1u);
    AccessAuthority a(g, shell_operation_families(), std::string(kPageOrigin), {std::string(kPageScheme)});
    const char* app = "https://app.example/today";
    EXPECT_TRUE(a.allows_operation("window.set_size", {"palette", "palette", app}));
    EXPECT_TRUE(a.allows_operation("window.set_size", {"w7", "w7", app}));
    EXPECT_TRUE(a.allows_operation("window.set_size", {"main", "view-1", app}));  // by its webview
    EXPECT_FALSE(a.allows_operation("window.set_size", {"main", "view-10", app}));
    EXPECT_FALSE(a.allows_operation("window.set_size", {"w10", "w10", app}));
    EXPECT_FALSE(a.allows_operation("window.set_size", {"palette", "palette", "https://evil.example/today"}));
    EXPECT_FALSE(a.allows_operation("window.set_size", {"palette", "palette", kLocal}));  // no local entry
    // Window and URL both match here; the refusal comes from the operation, which this capability
    // does not name.
    EXPECT_FALSE(a.allows_operation("window.set_focus", {"palette", "palette", app}));

    // A denied entry wins over a grant.
    g.denied["window.set_size"] = {{OriginKind::Remote, "https://app.example/*", {"w7"}, {}}};
    // The denial names the window "w7" only. Callers it does not match keep their grant, so
    // "palette" still passes from the same URL.
    AccessAuthority d(g, shell_operation_families(), std::string(kPageOrigin), {std::string(kPageScheme)});
    EXPECT_FALSE(d.allows_operation("window.set_size", {"w7", "w7", app}));
    EXPECT_TRUE(d.allows_operation("window.set_size", {"palette", "palette", app}));
}
