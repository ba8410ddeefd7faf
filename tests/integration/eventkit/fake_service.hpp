#pragma once
// The service's side of calendar sync, as far as the tests need it: it lists the
// enabled calendars and, on every sync request, asks the Mac to create each of its
// items that no acknowledgement has confirmed yet.
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tevu::test {

// UTC "yyyy-MM-ddTHH:00:00Z" of the given hour, `days` from today.
inline std::string iso_in_days(int days, int hour) {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(24 * days));
    std::tm tm{};
    gmtime_r(&t, &tm);
    tm.tm_hour = hour;
    tm.tm_min = tm.tm_sec = 0;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

struct ServiceReply {
    int status = 200;
    std::string body;
};

class FakeCalendarService {
public:
    nlohmann::json enabled = nlohmann::json::array();
    std::map<std::string, nlohmann::json> items;  // itemId -> its create instruction
    std::set<std::string> confirmed;              // itemIds acknowledged as applied
    std::vector<nlohmann::json> sync_requests;
    int failures_ahead = 0;  // sync requests still to answer with 500

    void enable(const std::string& logical_key, const std::string& feed_id) {
        enabled.push_back({{"logicalKey", logical_key}, {"feedId", feed_id}});
    }
    void add_item(const std::string& id, const std::string& logical_key, const std::string& title,
                  const std::string& starts_at, const std::string& ends_at) {
        items[id] = {{"op", "create"}, {"itemId", id},          {"logicalKey", logical_key},
                     {"title", title}, {"startsAt", starts_at}, {"endsAt", ends_at},
                     {"allDay", false}};
    }

    ServiceReply handle(const std::string& method, const std::string& path, const std::string& body) {
        if (method == "GET" && path == "/api/eventkit/calendars")
            return {200, nlohmann::json{{"enabled", enabled}}.dump()};
        if (method != "POST" || path != "/api/eventkit/sync") return {404, R"({"error":"not found"})"};
        nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
        sync_requests.push_back(request);
        if (failures_ahead > 0) {
            --failures_ahead;
            return {500, R"({"error":"database unavailable"})"};
        }
        size_t events = 0;
        if (request.is_object()) {
            for (const auto& w : request.value("applied", nlohmann::json::array()))
                if (w.is_object() && w.value("status", "") == "applied") confirmed.insert(w.value("itemId", ""));
            for (const auto& f : request.value("feeds", nlohmann::json::array()))
                if (f.is_object() && f["events"].is_array()) events += f["events"].size();
        }
        nlohmann::json pending = nlohmann::json::array();
        for (const auto& [id, op] : items)
            if (!confirmed.count(id)) pending.push_back(op);
        return {200, nlohmann::json{{"synced", events}, {"pending", pending}}.dump()};
    }
};

}  // namespace tevu::test
