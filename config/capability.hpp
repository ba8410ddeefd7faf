#pragma once
// What the pages may call of the shell's own operations, and from which windows.
//
// The shell describes its page operations in families, each with one default set.
// The built-in page capability names windows and permissions; it is resolved once,
// while the application context is built, into the grant list, from which the access
// authority answers every page call. Nothing changes any of it at run time.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevu {

// A family of shell operations as the shell offers them to pages. An operation's
// full name, as a page sends it, is "<family>.<operation>".
struct OperationFamily {
    std::string name;
    std::vector<std::string> operations;
    std::vector<std::string> default_set;
};

// The shell's families, in the order of its top-level default set.
std::vector<OperationFamily> shell_operation_families();

// What a capability names: every family's default set, or one operation by name.
struct Permission {
    enum class Kind { Defaults, Allow };
    Kind kind = Kind::Defaults;
    std::string operation;  // full name, for Allow

    static Permission defaults() { return {}; }
    static Permission allow(std::string operation) { return {Kind::Allow, std::move(operation)}; }
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over webview labels
    bool local_pages = true;
    std::vector<std::string> remote_urls;  // glob patterns over page addresses
    std::vector<Permission> permissions;
};

// The one capability of the application's pages.
Capability page_capability();

enum class OriginKind { Local, Remote };

struct GrantEntry {
    OriginKind origin = OriginKind::Local;
    std::string url_pattern;  // remote entries only
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct GrantList {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> granted;  // by full operation name
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
    // On: the application's own commands need grants like shell operations.
    bool commands_checked = false;
};

// A valid window pattern: not empty, every bracket expression closed.
bool valid_pattern(std::string_view pattern);
bool pattern_matches(std::string_view pattern, std::string_view text);

// Throws std::runtime_error on a window, webview or address pattern that is not
// valid and on a permission that names no operation of the families.
GrantList resolve_grants(const std::vector<Capability>& capabilities, const std::vector<OperationFamily>& families);

// The page that calls: its window, its webview and its address.
struct Caller {
    std::string_view window;
    std::string_view webview;
    std::string_view url;
};

// Decides every call a page makes through the page bridge. Read-only once made, so
// any thread may ask it without a lock.
class AccessAuthority {
public:
    AccessAuthority() = default;  // grants nothing
    // page_origin: where the application's pages load ("scheme://host[:port]");
    // page_schemes: the schemes the application serves pages under.
    AccessAuthority(GrantList grants, std::vector<OperationFamily> families, std::string page_origin,
                    std::vector<std::string> page_schemes);

    // Served by the application itself rather than from the network.
    bool is_local(std::string_view url) const;
    // A shell operation, by the name the page sent.
    bool allows_operation(std::string_view operation, const Caller& caller) const;
    // An application command: every local page in any window, unless commands are
    // checked; a remote page only through a grant.
    bool allows_command(std::string_view command, const Caller& caller) const;

    const GrantList& grants() const { return grants_; }
    const std::vector<OperationFamily>& families() const { return families_; }

private:
    bool matches(const std::vector<GrantEntry>& entries, const Caller& caller, bool local) const;

    GrantList grants_;
    std::vector<OperationFamily> families_;
    std::string page_origin_;
    std::vector<std::string> page_schemes_;
};

// The authority of the built-in capability over the shell's families.
AccessAuthority page_access_authority();

}  // namespace tevu
