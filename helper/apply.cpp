#include "apply.hpp"

#include <map>

#include "calendars.hpp"
#include "clock.hpp"
#include "lookup.hpp"
#include "recurrence.hpp"

namespace tevu::helper {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// This run's own writes to a series, so that the modification times they leave are not
// taken for changes on the device.
struct OwnWrites {
    std::optional<Instant> before;                    // the device's time before the first of them
    std::vector<std::pair<Instant, Instant>> during;  // whole seconds around each write
};

struct Answer {
    Json writes = Json::array();
    Json deletes = Json::array();
    Json external = Json::array();
    std::map<std::string, OwnWrites> own;  // by event id
};

// The occurrence's modification time as far as the device changed it: one that falls
// within this run's own write to the series stands for the time before that write.
std::optional<Instant> deviceModified(const Event& occurrence, const OwnWrites* own) {
    if (!own || !occurrence.lastModified) return occurrence.lastModified;
    for (const auto& [from, to] : own->during)
        if (*occurrence.lastModified >= from && *occurrence.lastModified <= to) return own->before;
    return occurrence.lastModified;
}

// Any element that is not an object empties the whole list.
Json instructions(const Json& input) {
    const auto it = input.find("pending");
    if (it == input.end() || !it->is_array()) return Json::array();
    for (const auto& op : *it)
        if (!op.is_object()) return Json::array();
    return *it;
}

Json writeResult(const std::string& itemId, const std::string& eventId, const char* status,
                 const std::string* error = nullptr) {
    Json r = {{"itemId", itemId}, {"eventkitEventId", eventId}, {"status", status}};
    if (error) r["error"] = *error;
    return r;
}

// The calendar server takes texts as C strings, which end at a NUL: such a text would be
// stored cut short, so the instruction is refused instead.
std::optional<std::string> textWithNul(const Json& op, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const auto text = stringMember(op, name); text && text->find('\0') != std::string::npos)
            return std::string("the ") + name + " contains a NUL character";
    return std::nullopt;
}

void create(CalendarStore& store, Streams& io, const Json& op, const std::string& itemId, Answer& answer) {
    const auto key = stringMember(op, "logicalKey");
    if (!key) return;
    const auto calendar = firstWritableCalendar(store, *key, io);
    if (!calendar) return;
    if (const auto start = dateMember(op, "startsAt"); start && !itemId.empty()) {
        if (const auto existing = findByMarker(store, itemId, *start)) {
            answer.writes.push_back(writeResult(itemId, existing->id, "applied"));
            return;
        }
    }
    // The item's event may be in the calendar that could not be read: retried later.
    if (const auto unreadable = store.readError(calendar->id)) {
        answer.writes.push_back(writeResult(itemId, "", "transientError", &*unreadable));
        return;
    }
    if (const auto refused = textWithNul(op, {"title"})) {
        answer.writes.push_back(writeResult(itemId, "", "permanentError", &*refused));
        return;
    }
    Event event;
    event.calendarId = calendar->id;
    applyFields(op, event);
    if (const Status saved = store.saveEvent(event, Span::futureEvents); saved)
        answer.writes.push_back(writeResult(itemId, event.id, "applied"));
    else
        answer.writes.push_back(writeResult(itemId, "", "transientError", &saved.error()));
}

void update(CalendarStore& store, const Json& op, const std::string& itemId, const std::string& eventId,
            Answer& answer) {
    auto event = store.eventWithIdentifier(eventId);
    if (const auto unreadable = event ? std::nullopt : store.readError(eventId)) {
        answer.writes.push_back(writeResult(itemId, eventId, "transientError", &*unreadable));
        return;
    }
    if (!event) {
        const std::string gone = "event no longer on device";
        answer.writes.push_back(writeResult(itemId, "", "permanentError", &gone));
        return;
    }
    if (const auto refused = textWithNul(op, {"title"})) {
        answer.writes.push_back(writeResult(itemId, eventId, "permanentError", &*refused));
        return;
    }
    applyFields(op, *event);
    if (const Status saved = store.saveEvent(*event, Span::futureEvents); saved)
        answer.writes.push_back(writeResult(itemId, eventId, "applied"));
    else
        answer.writes.push_back(writeResult(itemId, eventId, "transientError", &saved.error()));
}

void remove(CalendarStore& store, const std::string& eventId, Answer& answer) {
    // An event not found in a calendar that could not be read is not gone.
    const auto event = store.eventWithIdentifier(eventId);
    if (event ? bool(store.removeEvent(*event, Span::futureEvents)) : !store.readError(eventId))
        answer.deletes.push_back(eventId);
}

void external(CalendarStore& store, const Json& op, bool isDelete, const std::string& eventId, Answer& answer) {
    const auto occurrenceText = stringMember(op, "occurrenceStart");
    const auto occurrenceStart = occurrenceText ? parseISO(*occurrenceText) : std::nullopt;
    if (!occurrenceStart) return;
    auto record = [&](const char* status, const std::string* error = nullptr) {
        Json r = {{"uid", eventId}, {"occurrenceStart", *occurrenceText}, {"status", status}};
        if (error) r["error"] = *error;
        answer.external.push_back(std::move(r));
    };

    std::optional<Event> occurrence;
    const auto day = boolMember(op, "allDay") == true ? utcDayKey(*occurrenceStart) : std::nullopt;
    occurrence = day ? findAllDayOccurrence(store, eventId, *day) : findOccurrence(store, eventId, *occurrenceStart);
    if (const auto unreadable = occurrence ? std::nullopt : store.readError(eventId)) {
        record("transientError", &*unreadable);
        return;
    }
    if (!occurrence) {
        const std::string gone = "occurrence no longer on device";
        record("permanentError", &gone);
        return;
    }
    const auto ownIt = answer.own.find(eventId);
    const auto modified = deviceModified(*occurrence, ownIt == answer.own.end() ? nullptr : &ownIt->second);
    if (const auto base = dateMember(op, "baseLastModified"); base && modified && *modified > *base + seconds(1)) {
        record("conflict");
        return;
    }
    if (ownIt == answer.own.end()) answer.own[eventId].before = modified;
    const Instant writeFrom = std::chrono::floor<seconds>(now());
    Status done = ok();
    if (isDelete) {
        done = store.removeEvent(*occurrence, Span::thisEvent);
    } else if (const auto refused = textWithNul(op, {"title", "location"})) {
        record("permanentError", &*refused);
        return;
    } else {
        applyExternalFields(op, *occurrence);
        done = store.saveEvent(*occurrence, Span::thisEvent);
    }
    answer.own[eventId].during.emplace_back(writeFrom, std::chrono::ceil<seconds>(now()));
    if (done)
        record("applied");
    else
        record("transientError", &done.error());
}

// The end that follows from the start when none is given or the given one is earlier.
Instant derivedEnd(const Event& e) { return e.allDay ? *e.start : *e.start + hours(1); }

}  // namespace

void applyFields(const Json& op, Event& event) {
    if (auto title = stringMember(op, "title"))
        event.title = std::move(title);
    else if (!event.title)
        event.title = "(untitled)";
    event.allDay = boolMember(op, "allDay").value_or(false);
    if (auto start = dateMember(op, "startsAt")) event.start = start;
    if (auto end = dateMember(op, "endsAt"))
        event.end = end;
    else if (event.start)
        event.end = *event.start + hours(1);
    const std::string itemId = stringMember(op, "itemId").value_or("");
    if (!itemId.empty())
        if (auto url = markerURL(itemId)) event.url = std::move(url);
    event.recurrence.clear();
    if (auto text = stringMember(op, "recurrenceRule"))
        if (auto rule = ekRecurrence(*text)) event.recurrence.push_back(std::move(*rule));
}

void applyExternalFields(const Json& op, Event& o) {
    if (auto title = stringMember(op, "title")) o.title = std::move(title);
    if (auto allDay = boolMember(op, "allDay")) o.allDay = *allDay;
    if (auto start = dateMember(op, "startsAt")) o.start = start;
    if (auto end = dateMember(op, "endsAt"))
        o.end = end;
    else if (o.start)
        o.end = derivedEnd(o);
    if (o.start && o.end && *o.end < *o.start) o.end = derivedEnd(o);
    if (auto location = stringMember(op, "location")) {
        if (location->empty())
            o.location.reset();
        else
            o.location = std::move(location);
    }
}

void cmdApply(CalendarStore& store, Streams& io) {
    const Json input = readStdinJSON(io);
    const Json pending = instructions(input);
    Answer answer;
    if (store.hasAccess()) {
        for (const auto& op : pending) {
            const auto kind = stringMember(op, "op");
            if (!kind) continue;
            const std::string itemId = stringMember(op, "itemId").value_or("");
            const auto eventId = stringMember(op, "eventkitEventId");
            if (*kind == "create") {
                create(store, io, op, itemId, answer);
            } else if (*kind == "update") {
                if (eventId) update(store, op, itemId, *eventId, answer);
            } else if (*kind == "delete") {
                if (eventId) remove(store, *eventId, answer);
            } else if (*kind == "updateExternal" || *kind == "deleteExternal") {
                if (eventId) external(store, op, *kind == "deleteExternal", *eventId, answer);
            }
        }
    }
    emit(io, {{"writes", std::move(answer.writes)},
              {"deletes", std::move(answer.deletes)},
              {"external", std::move(answer.external)}});
}

}  // namespace tevu::helper
