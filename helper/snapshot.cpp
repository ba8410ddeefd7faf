/*
 * Answers one command: it reads the wanted logical keys, matches them to readable calendars,
 * fetches their events in a window around now and emits one JSON object of feeds by key. A key
 * missing from the feeds means its calendar was not read, while an empty list means it was read
 * and held nothing. Read failures are therefore checked again after the events have been fetched.
 */
#include "helper/snapshot.hpp"

#include <set>

#include "helper/calendars.hpp"
#include "helper/clock.hpp"

namespace tevu::helper {

namespace {

// One element of another type empties the whole list.
std::set<std::string> requestedKeys(const Json& input) {
    const auto it = input.find("logicalKeys");
    // A missing list or another type reads as no keys, which the command answers with empty feeds.
    if (it == input.end() || !it->is_array()) return {};
    std::set<std::string> keys;
    for (const auto& key : *it) {
        if (!key.is_string()) return {};
        keys.insert(key.get<std::string>());
    }
    return keys;
}

// The start is used unchecked, so callers must first leave out events without one.
Json snapshotEvent(const Event& e) {
    Json record = {
        {"uid", e.id}, {"title", e.title ? *e.title : "(untitled)"}, {"startsAt", iso(*e.start)}, {"allDay", e.allDay}};
    if (e.end) record["endsAt"] = iso(*e.end);
    if (e.location && !e.location->empty()) record["location"] = *e.location;
    if (e.lastModified) record["lastModified"] = iso(*e.lastModified);
    if (auto item = markerItemId(e.url)) record["tevuItemId"] = *item;
    return record;
}

}  // namespace

void cmdSnapshot(CalendarStore& store, Streams& io) {
    const Json input = readStdinJSON(io);
    const std::set<std::string> keys = requestedKeys(input);
    if (!store.hasAccess()) {
        emit(io, {{"noAccess", true}, {"feeds", Json::object()}});
        return;
    }
    Json feeds = Json::object();
    if (keys.empty()) {
        emit(io, {{"feeds", feeds}});
        return;
    }
    std::map<std::string, std::string> keyOf;  // calendar id -> logical key
    std::vector<std::string> ids;
    for (const auto& c : uniqueCalendars(store, io)) {
        std::string key = logicalKey(c);
        // A calendar that cannot be read says nothing about its events; an empty list
        // would tell the service that they are all gone.
        if (!keys.contains(key) || c.readError) continue;
        ids.push_back(c.id);
        // Set before the query, so that a calendar without events still appears with an empty
        // list.
        feeds[key] = Json::array();
        keyOf.emplace(c.id, std::move(key));
    }
    if (ids.empty()) {
        emit(io, {{"feeds", feeds}});
        return;
    }
    const Instant present = now();
    // A bound that cannot be formed falls back to now, which leaves only the other half of the
    // window.
    const Instant start = addLocalDays(present, -kPastDays).value_or(present);
    const Instant end = addLocalDays(present, kFutureDays).value_or(present);
    for (const auto& e : store.events(start, end, ids)) {
        // The calendar id finds the feed and the start is required by the record, so an event
        // lacking either is left out.
        if (!e.calendarId || !e.start) continue;
        const auto key = keyOf.find(*e.calendarId);
        if (key == keyOf.end()) continue;
        feeds[key->second].push_back(snapshotEvent(e));
    }
    // This must follow the query, since a failure during it is noted only then. Erasing the key
    // keeps a failed read from looking like an empty calendar.
    for (const auto& [id, key] : keyOf)
        if (store.readError(id)) feeds.erase(key);
    emit(io, {{"feeds", std::move(feeds)}});
}

}  // namespace tevu::helper
