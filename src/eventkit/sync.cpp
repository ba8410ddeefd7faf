/*
 * Carries out one sync run as a conversation between the local helper and the service. Each round
 * sends the service the current events together with the acknowledgements of earlier changes, then
 * has the helper apply what the service answers. The results of that apply become the
 * acknowledgements for the next round, and are stored on disk first so that a failure in between
 * does not lose them. A failed call ends the run at once, and the sync time is recorded only after
 * the rounds have finished.
 */
#include "eventkit/sync.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "eventkit/state.hpp"

namespace tevu::eventkit {
using nlohmann::json;

namespace {

struct EnabledCalendar {
    std::string logical_key;
    std::string feed_id;
};

// Elements without string logicalKey and feedId are skipped; duplicates are kept.
std::vector<EnabledCalendar> enabled_calendars(const json& answer) {
    std::vector<EnabledCalendar> out;
    if (!answer.is_object()) return out;
    auto enabled = answer.find("enabled");
    if (enabled == answer.end() || !enabled->is_array()) return out;
    for (const json& e : *enabled) {
        if (!e.is_object()) continue;
        auto key = e.find("logicalKey");
        auto feed = e.find("feedId");
        if (key == e.end() || feed == e.end() || !key->is_string() || !feed->is_string()) continue;
        out.push_back({key->get<std::string>(), feed->get<std::string>()});
    }
    return out;
}

// The member when `value` is an object holding it; `fallback` otherwise.
json member_or(const json& value, const char* name, json fallback) {
    // A member that is present but null is returned as null, not as the fallback, so callers still
    // check the type.
    if (!value.is_object()) return fallback;
    auto it = value.find(name);
    return it != value.end() ? *it : fallback;
}

uint64_t synced_count(const json& answer) {
    json n = member_or(answer, "synced", nullptr);
    // Negative numbers, fractions and non-numbers all count as 0: 7 gives 7, while -1 and 7.5 give
    // 0.
    return n.is_number_unsigned() ? n.get<uint64_t>() : 0;
}

bool any_acks(const json& acks) {
    for (std::string_view name : kAckMembers) {
        auto m = acks.find(name);
        if (m != acks.end() && m->is_array() && !m->empty()) return true;
    }
    return false;
}

}  // namespace

Result<json> run_sync_inner(const HelperCall& helper, SyncSession& session) {
    auto status = helper("status", nullptr);
    if (!status) return fail(status.error());
    json granted = member_or(*status, "granted", nullptr);
    // Only the JSON value true grants access; 1 or "true" does not.
    if (!(granted.is_boolean() && granted.get<bool>())) return json{{"noAccess", true}, {"synced", 0}};

    auto list = get(session, "/api/eventkit/calendars");
    if (!list) return fail(list.error());
    const auto calendars = enabled_calendars(*list);
    if (calendars.empty()) return json{{"synced", 0}};

    // Read once, so loading and storing use the same account throughout the run. When it is empty
    // nothing is loaded or stored, but acknowledgements still pass from round one to round two in
    // memory.
    const std::string owner = session.owner_email();
    json acks = load_pending_acks(owner).value_or(ack_lists(json::object()));

    json keys = json::array();
    for (const auto& c : calendars) keys.push_back(c.logical_key);
    const json snapshot_input = {{"logicalKeys", keys}};

    uint64_t count = 0;
    for (int round = 1; round <= 2; ++round) {
        auto snapshot = helper("snapshot", &snapshot_input);
        if (!snapshot) return fail(snapshot.error());
        const json feeds = member_or(*snapshot, "feeds", json::object());

        json entries = json::array();
        for (const auto& c : calendars) {
            // Separates a calendar the helper reported as empty (true with no events) from one
            // missing in the snapshot (false with no events).
            bool held = feeds.is_object() && feeds.contains(c.logical_key);
            entries.push_back({{"authoritativeEmpty", held},
                               {"events", held ? feeds.at(c.logical_key) : json::array()},
                               {"feedId", c.feed_id}});
        }
        json request = acks;
        request["feeds"] = std::move(entries);

        auto answer = post(session, "/api/eventkit/sync", request);
        if (!answer) return fail(answer.error());
        // The stored copy is dropped only once the service has answered without an "error" member;
        // until then a later run can send it again.
        if (!(answer->is_object() && answer->contains("error"))) clear_pending_acks();
        // The second round overwrites this: 5 in round one and 0 in round two returns 0.
        count = synced_count(*answer);

        // The helper writes only into the calendars enabled for sync, whatever the answer asks.
        const json apply_input = {{"logicalKeys", keys}, {"pending", member_or(*answer, "pending", json::array())}};
        auto applied = helper("apply", &apply_input);
        if (!applied) return fail(applied.error());
        acks = {{"applied", member_or(*applied, "writes", json::array())},
                {"appliedDeletes", member_or(*applied, "deletes", json::array())},
                {"appliedExternal", member_or(*applied, "external", json::array())}};
        // If round one applies 3 writes, round two delivers their acknowledgements. Whatever round
        // two itself applies stays on disk for the next run.
        if (!any_acks(acks)) break;
        store_pending_acks(owner, acks);
    }

    record_synced_now();
    return json{{"synced", count}};
}

}  // namespace tevu::eventkit
