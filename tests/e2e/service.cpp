/*
 * Stands in for the network side of the e2e scenarios by scripting the service's routes onto the
 * loopback backend fake and putting relays on fixed ports in front of it. A request enters through
 * a relay, reaches the fake's server, passes the token check added by authed, and ends in a
 * handler that builds its answer from scripted state. The service relay and the backend relay lead
 * to the same server, so they differ in when they are open, not in what they serve. Handlers run
 * on the server's worker threads while the scenario changes the script from its own thread, so m_
 * guards the classifier answers, the item counter and the calendar fake.
 */
#include "tests/e2e/service.hpp"

#include <algorithm>

#include "tests/fakes/proposed_item.hpp"
#include "tests/integration/eventkit/fake_service.hpp"
#include "tests/integration/shell/x_session.hpp"

#ifndef TEVU_E2E_BACKEND_PORT
#error "the e2e build names its fixed ports"
#endif

namespace tevu::e2e {

using fakes::Received;
using fakes::Reply;
using nlohmann::json;

namespace {

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Parsing without exceptions turns malformed text into a discarded value, for which is_object() is
// false. Handlers test for that instead of catching.
json parsed(const std::string& body) { return json::parse(body, nullptr, false); }

// The data reads of the palette's context: one life area, no projects, a zone.
void seed_tables(fakes::Backend& backend) {
    // The id is the one proposed_item passes on, so classified items refer to an area that these
    // reads also return.
    backend.set_table("domains", json::array({{{"id", kHomeDomain},
                                               {"name", "Home"},
                                               {"keywords", json::array({"house", "errands"})},
                                               {"color", "#4f8a5b"},
                                               {"emoji", "🏡"}}}));
    // An empty table has to be set explicitly: the fake answers 404 for a table it does not know,
    // not an empty list.
    backend.set_table("projects", json::array());
    backend.set_table("profiles", json::array({{{"timezone", "UTC"}, {"invite_code", "ada42"}}}));
}

// Today's date, UTC, "yyyy-mm-dd".
std::string today() { return test::iso_in_days(0, 0).substr(0, 10); }

json agenda() {
    // Read once, so that the today field and the event's day agree even if midnight passes while
    // the answer is being built.
    std::string day = today();
    return {
        {"today", day},
        {"summary", "one task and one event"},
        {"counts", {{"todayTasks", 1}, {"todayEvents", 1}, {"overdue", 1}}},
        {"overdue", json::array({{{"kind", "deadline"}, {"title", "Renew the passport"}, {"timeLabel", "due Mon"}}})},
        {"todayEntries", json::array({{{"kind", "event"},
                                       {"title", "Dentist"},
                                       {"instant", test::iso_in_days(0, 23)},
                                       {"allDay", false},
                                       {"day", day},
                                       {"timeLabel", "23:00"}}})},
        {"comingUp", json::array({{{"day", test::iso_in_days(1, 0).substr(0, 10)},
                                   {"entries", json::array({{{"kind", "deadline"},
                                                             {"title", "Send the invoice"},
                                                             {"day", test::iso_in_days(1, 0).substr(0, 10)},
                                                             {"label", "Tomorrow"}}})}}})},
        {"glance", json::array()},
        {"comingBack", json::array()}};
}

}  // namespace

json proposed_item(const std::string& title, const std::string& type, double confidence,
                   const std::optional<std::string>& starts_at) {
    return fakes::proposed_item(title, type, confidence, kHomeDomain, starts_at);
}

// Members are built in declaration order, so the backend already listens on a port of its own when
// the relays ask for it. Opening the relays comes last, after users, tables and routes are in
// place, and is retried for up to 15 seconds. The attempts stop at the first relay that fails to
// open, and the next round starts again from the backend relay.
Service::Service()
    : backend(TEVU_E2E_PUBLISHABLE_KEY),
      calendar_(std::make_unique<test::FakeCalendarService>()),
      backend_relay_(TEVU_E2E_BACKEND_PORT, port_of(backend.url())),
      service_relay_(TEVU_E2E_SERVICE_PORT, port_of(backend.url())),
      release_relay_(TEVU_E2E_RELEASE_PORT, port_of(releases.url("/"))) {
    backend.add_user(kEmail, kPassword);
    seed_tables(backend);
    authed("POST", "/api/classify", [this](const Received& r) { return classify(r); });
    authed("POST", "/api/capture", [this](const Received& r) { return capture(r); });
    // Built per request, so its dates follow the clock instead of the moment of construction.
    authed("GET", "/api/agenda", [](const Received&) { return Reply::json(200, agenda()); });
    // One handler serves the three methods and branches on r.method itself.
    for (const char* method : {"GET", "POST", "DELETE"})
        authed(method, "/api/eventkit/calendars", [this](const Received& r) { return calendars(r); });
    authed("POST", "/api/eventkit/sync", [this](const Received& r) {
        std::lock_guard l(m_);
        auto reply = calendar_->handle(r.method, r.path, r.body);
        return Reply::text(reply.status, reply.body, "application/json");
    });
    // A scenario that just ended may still hold them for a moment.
    if (!xtest::wait_until([&] { return backend_relay_.open() && service_relay_.open() && release_relay_.open(); },
                           std::chrono::seconds(15), std::chrono::milliseconds(100)))
        throw std::runtime_error("the fixed e2e ports (" + std::to_string(TEVU_E2E_BACKEND_PORT) + " to " +
                                 std::to_string(TEVU_E2E_RELEASE_PORT) + ") are taken");
}

// Defined here because the header only forward-declares FakeCalendarService, and unique_ptr needs
// the complete type to delete it.
Service::~Service() = default;

namespace {

// Unlike the constructor, this tries to open the port once and throws at once if that fails.
void set_online(Relay& relay, bool online, const char* what) {
    if (!online)
        relay.close();
    else if (!relay.open())
        throw std::runtime_error(std::string("the ") + what + " port is taken");
}

}  // namespace

// Closes or opens this relay alone, so backend reads can go on while the service is refused,
// although one server answers both.
void Service::service_online(bool online) { set_online(service_relay_, online, "service"); }

void Service::backend_online(bool online) { set_online(backend_relay_, online, "backend"); }

// Every service route wants a live access token, as the real one does.
void Service::authed(const std::string& method, const std::string& path,
                     std::function<Reply(const Received&)> handler) {
    // The token is looked up when a request arrives, not at registration, so revoking tokens
    // affects existing routes at once. A reply queued on the backend for the same path is sent
    // without this check, since queued replies are taken before routes.
    backend.route(method, path, [this, handler = std::move(handler)](const Received& r) {
        if (!backend.access_token_live(r.bearer())) return Reply::json(401, {{"error", "invalid token"}});
        return handler(r);
    });
}

void Service::classify_as(std::string needle, json answer) {
    // Entries are tried in the order they were added and the first match wins, so a narrow needle
    // such as "buy milk" must be added before "milk". An empty needle matches any words.
    std::lock_guard l(m_);
    classify_answers_.emplace_back(std::move(needle), std::move(answer));
}

Reply Service::classify(const Received& r) {
    json body = parsed(r.body);
    std::string words = body.is_object() ? body.value("transcript", "") : "";
    std::lock_guard l(m_);
    for (const auto& [needle, answer] : classify_answers_)
        if (words.find(needle) != std::string::npos) return Reply::json(200, answer);
    // No script matched, so the words become the title: "buy milk" gives the task "Buy milk" and
    // the readback "A task: Buy milk.".
    std::string title = words;
    // The cast matters because toupper is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return Reply::json(
        200, {{"items", json::array({proposed_item(title, "task", 0.93)})}, {"readback", "A task: " + title + "."}});
}

Reply Service::capture(const Received& r) {
    json body = parsed(r.body);
    // On a mutable object, operator[] adds a missing "indices" as null, which is not an array, so
    // an absent key also ends in 400.
    if (!body.is_object() || !body["indices"].is_array()) return Reply::json(400, {{"error", "malformed capture"}});
    json ids = json::array();
    int capture_no;
    {
        // Numbers run on across captures: a first capture with indices [0, 2] yields item-1,
        // item-2 and cap-2, and a next one with a single index yields item-3 and cap-3. The lock
        // ends before the routes below are registered, which takes the backend's own lock.
        std::lock_guard l(m_);
        for (size_t k = 0; k < body["indices"].size(); ++k) ids.push_back("item-" + std::to_string(++next_item_));
        capture_no = next_item_;
    }
    // Each filed item can be taken back once.
    for (const auto& id : ids)
        authed("DELETE", "/api/items/" + id.get<std::string>(), [](const Received&) {
            return Reply::json(200, {{"deleted", true}});
        });
    return Reply::json(200, {{"item_ids", ids},
                             {"edited_ids", json::array()},
                             {"capture_id", "cap-" + std::to_string(capture_no)},
                             {"warnings", json::array()}});
}

Reply Service::calendars(const Received& r) {
    std::lock_guard l(m_);
    if (r.method == "POST") {
        json body = parsed(r.body);
        std::string key = body.is_object() ? body.value("logicalKey", "") : "";
        if (key.empty()) return Reply::json(400, {{"error", "logicalKey required"}});
        std::string feed = "feed-" + std::to_string(calendar_->enabled.size() + 1);
        calendar_->enable(key, feed);
        return Reply::json(200, {{"feedId", feed}});
    }
    if (r.method == "DELETE") {
        auto& list = calendar_->enabled;
        // Drops the 7 characters of "feedId=", so "feedId=feed-1" gives "feed-1". An id that
        // matches no entry removes nothing and still gets the ok reply.
        std::string feed = r.query.starts_with("feedId=") ? r.query.substr(7) : "";
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const json& e) { return e.value("feedId", "") == feed; }),
            list.end());
        return Reply::json(200, {{"ok", true}});
    }
    auto reply = calendar_->handle(r.method, r.path, r.body);
    return Reply::text(reply.status, reply.body, "application/json");
}

void Service::enable_calendar(const std::string& logical_key) {
    std::lock_guard l(m_);
    calendar_->enable(logical_key, "feed-" + std::to_string(calendar_->enabled.size() + 1));
}

void Service::add_calendar_item(const std::string& id, const std::string& logical_key, const std::string& title,
                                const std::string& starts_at, const std::string& ends_at) {
    std::lock_guard l(m_);
    calendar_->add_item(id, logical_key, title, starts_at, ends_at);
}

// Returns a copy made under the lock, which the scenario can inspect while requests keep coming
// in.
json Service::enabled_calendars() const {
    std::lock_guard l(m_);
    return calendar_->enabled;
}

size_t Service::sync_requests() const {
    std::lock_guard l(m_);
    return calendar_->sync_requests.size();
}

// Keeps the order of the backend's log. A body that is empty or not JSON still takes its place as
// a discarded value, so the count equals the number of requests.
std::vector<json> Service::bodies(std::string_view method, std::string_view path) const {
    std::vector<json> out;
    for (const auto& r : backend.received(method, path)) out.push_back(parsed(r.body));
    return out;
}

// Each call creates a new token, and a live access token with it; the refresh token is used up by
// its first exchange.
std::string Service::stored_refresh_token() { return backend.issue_refresh_token(kEmail); }

}  // namespace tevu::e2e
