/*
 * Reads a release manifest into a Manifest, stopping at the first member that is missing or of the
 * wrong type with an error that says which. The release-wide members come first, then the one
 * entry under "platforms" that matches the caller's key; entries for other platforms are not
 * looked at. The two text helpers differ on an absent member: one gives an empty optional, the
 * other an error.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

namespace tevu::updater {
namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    // A JSON null counts as absent, so "notes": null parses like a manifest without notes.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("manifest member \"") + key + "\" is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* key, const char* where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fail(std::string(where) + " has no string member \"" + key + "\"");
    return it->get<std::string>();
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body, std::string_view platform) {
    // The false argument turns exceptions off: bad input gives a discarded value, which has to be
    // tested before doc is used.
    json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) return fail("manifest is not JSON");
    if (!doc.is_object()) return fail("manifest is not a JSON object");

    Manifest m;
    auto version = required_text(doc, "version", "manifest");
    if (!version) return Error{version.error()};
    m.version_text = *version;
    auto parsed = SemVer::parse(m.version_text);
    if (!parsed) return fail("manifest version \"" + m.version_text + "\" is not a semantic version");
    m.version = *parsed;

    auto notes = optional_text(doc, "notes");
    if (!notes) return Error{notes.error()};
    m.notes = *notes;
    auto date = optional_text(doc, "pub_date");
    if (!date) return Error{date.error()};
    m.pub_date = *date;

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return fail("manifest has no \"platforms\" object");
    auto entry = platforms->find(std::string(platform));
    // Succeeds with m.entry empty, which lets Updater::check compare versions before it asks for
    // an entry.
    if (entry == platforms->end()) return m;
    if (!entry->is_object()) return fail("manifest platform entry is not an object");
    auto url = required_text(*entry, "url", "platform entry");
    if (!url) return Error{url.error()};
    auto signature = required_text(*entry, "signature", "platform entry");
    if (!signature) return Error{signature.error()};
    m.entry = PlatformEntry{*url, *signature};
    return m;
}

}  // namespace tevu::updater
