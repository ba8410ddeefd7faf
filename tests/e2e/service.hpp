#pragma once
// The service and the backend as the e2e scenarios see them: the loopback fake of the
// backend (token grants, data reads) with the service's routes scripted on it, the
// service's side of calendar sync, and a release server, each behind a relay on the
// fixed address that the e2e build bakes into the application.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/relay.hpp"
#include "tests/fakes/backend_fake.hpp"
#include "tests/fakes/release_server.hpp"

namespace tevu::test {
class FakeCalendarService;
}

namespace tevu::e2e {

inline constexpr const char* kEmail = "ada@example.com";
inline constexpr const char* kPassword = "correct horse";
inline constexpr const char* kHomeDomain = "dom-home";

// A proposed item as the classifier answers it.
nlohmann::json proposed_item(const std::string& title, const std::string& type, double confidence,
                             const std::optional<std::string>& starts_at = std::nullopt);

class Service {
public:
    Service();
    ~Service();

    fakes::Backend backend;
    fakes::ReleaseServer releases;

    // The service's own address: on the network or refused.
    void service_online(bool online);
    // The backend's address (token grants, data reads): on the network or refused.
    void backend_online(bool online);

    // What the classifier answers for words containing `needle` (the default: one
    // confident task titled with the words).
    void classify_as(std::string needle, nlohmann::json answer);

    // Calendar sync: calendars the service has enabled, items it wants on the desktop.
    void enable_calendar(const std::string& logical_key);
    void add_calendar_item(const std::string& id, const std::string& logical_key, const std::string& title,
                           const std::string& starts_at, const std::string& ends_at);
    nlohmann::json enabled_calendars() const;
    size_t sync_requests() const;

    // Bodies of what arrived, parsed.
    std::vector<nlohmann::json> bodies(std::string_view method, std::string_view path) const;
    // A refresh token for the test user, as a sign-in would have stored it.
    std::string stored_refresh_token();

private:
    using Reply = fakes::Reply;
    Reply classify(const fakes::Received& r);
    Reply capture(const fakes::Received& r);
    Reply calendars(const fakes::Received& r);
    void authed(const std::string& method, const std::string& path,
                std::function<Reply(const fakes::Received&)> handler);

    mutable std::mutex m_;
    std::vector<std::pair<std::string, nlohmann::json>> classify_answers_;
    int next_item_ = 0;
    std::unique_ptr<test::FakeCalendarService> calendar_;
    Relay backend_relay_, service_relay_, release_relay_;
};

}  // namespace tevu::e2e
