#include "helper/apply.hpp"

#include <map>
#include <set>

#include "helper/calendars.hpp"
#include "helper/clock.hpp"
#include "helper/lookup.hpp"
#include "helper/recurrence.hpp"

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

const std::string kNotEnabled = "calendar not enabled for sync";

// The calendars this run may write. The desktop names the logical keys of the calendars
// enabled for sync (member "logicalKeys"); an input without it, as the helper's other
// callers send it, leaves every calendar open.
class WritableCalendars {
public:
    explicit WritableCalendars(const Json& input) {
        const auto it = input.find("logicalKeys");
        if (it == input.end()) return;
        keys_.emplace();
        if (!it->is_array()) return;
        for (const auto& k : *it)
            if (k.is_string()) keys_->insert(k.get<std::string>());
    }

    bool key(const std::string& logicalKey) const { return !keys_ || keys_->contains(logicalKey); }

    // Whether an event of this calendar may be written: the calendar used for its key
    // (among calendars sharing a key only that one syncs) and that key enabled.
    bool calendar(CalendarStore& store, Streams& io, const std::optional<std::string>& calendarId) {
        if (!keys_) return true;
        if (!calendarId) return false;
        if (!ids_) {
            ids_.emplace();
            for (const Calendar& c : uniqueCalendars(store, io))
                if (keys_->contains(logicalKey(c))) ids_->insert(c.id);
        }
        return ids_->contains(*calendarId);
    }

private:
    std::optional<std::set<std::string>> keys_;
    std::optional<std::set<std::string>> ids_;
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

// Times from the year 3001 on are lost on their way into the calendar server, which then
// keeps the event without start or end; a year's margin keeps local times clear of that.
constexpr Instant kEarliestDate{std::chrono::sys_days(std::chrono::year(1) / 1 / 1)};
constexpr Instant kLatestDate{std::chrono::sys_days(std::chrono::year(3000) / 1 / 1)};

// Why the instruction's fields cannot be stored as given, or none. The calendar server
// takes texts as C strings, which end at a NUL, so such a text would be stored cut short.
// An app-owned event's recurrence is stored as sent or not at all.
std::optional<std::string> unstorable(const Json& op, std::initializer_list<const char*> texts,
                                      bool withRecurrence = false) {
    for (const char* name : texts)
        if (const auto text = stringMember(op, name); text && text->find('\0') != std::string::npos)
            return std::string("the ") + name + " contains a NUL character";
    for (const char* name : {"startsAt", "endsAt"})
        if (const auto date = dateMember(op, name); date && (*date < kEarliestDate || *date >= kLatestDate))
            return std::string(name) + " lies outside the years 1 to 2999, which the calendar cannot store";
    if (const auto text = withRecurrence ? stringMember(op, "recurrenceRule") : std::nullopt)
        if (const auto rule = ekRecurrence(*text)) return beyondStoreLimits(*rule);
    return std::nullopt;
}

// Creates that follow one another are carried out together, as if one after the other:
// one calendar listing, one marker search for nearby starts, one write per calendar. An
// item repeated among them finds the event made for its first create.
void createAll(CalendarStore& store, Streams& io, const std::vector<const Json*>& ops, WritableCalendars& writable,
               Answer& answer) {
    if (ops.empty()) return;
    const std::vector<Calendar> calendars = uniqueCalendars(store, io);
    struct Create {
        const Json* op;
        std::string itemId;
        const Calendar* calendar;      // none: refused, the calendar is not enabled for sync
        std::optional<Instant> start;  // set when the item's event is looked for
    };
    std::vector<Create> creates;
    std::vector<std::pair<std::string, Instant>> wanted;
    for (const Json* op : ops) {
        const auto key = stringMember(*op, "logicalKey");
        if (key && !writable.key(*key)) {
            creates.push_back({op, stringMember(*op, "itemId").value_or(""), nullptr, std::nullopt});
            continue;
        }
        const Calendar* calendar = key ? firstWritableCalendar(calendars, *key) : nullptr;
        if (!calendar) continue;
        Create c{op, stringMember(*op, "itemId").value_or(""), calendar, std::nullopt};
        if (!c.itemId.empty()) c.start = dateMember(*op, "startsAt");
        if (c.start) wanted.emplace_back(c.itemId, *c.start);
        creates.push_back(std::move(c));
    }
    const std::vector<std::optional<Event>> found = findByMarkers(store, wanted);
    std::vector<Event> fresh;
    std::vector<size_t> freshSlot, freshCreate;
    std::vector<std::pair<size_t, size_t>> repeats;  // answer slot -> index in fresh
    size_t searched = 0;
    for (size_t i = 0; i < creates.size(); ++i) {
        const Create& c = creates[i];
        const std::string& itemId = c.itemId;
        if (!c.calendar) {
            answer.writes.push_back(writeResult(itemId, "", "permanentError", &kNotEnabled));
            continue;
        }
        const std::optional<Event>* existing = c.start ? &found[searched++] : nullptr;
        if (existing && *existing) {
            answer.writes.push_back(writeResult(itemId, (*existing)->id, "applied"));
            continue;
        }
        if (c.start) {
            const auto [from, to] = windowAround(*c.start, 1);
            const auto marker = markerURL(itemId);
            std::optional<size_t> made;
            for (size_t k = 0; k < fresh.size() && !made; ++k)
                if (marker && creates[freshCreate[k]].itemId == itemId && fresh[k].url == marker &&
                    overlaps(fresh[k], from, to))
                    made = k;
            if (made) {
                repeats.emplace_back(answer.writes.size(), *made);
                answer.writes.push_back(Json());
                continue;
            }
        }
        // The item's event may be in the calendar that could not be read: retried later.
        if (const auto unreadable = store.readError(c.calendar->id)) {
            answer.writes.push_back(writeResult(itemId, "", "transientError", &*unreadable));
            continue;
        }
        if (const auto refused = unstorable(*c.op, {"title"}, true)) {
            answer.writes.push_back(writeResult(itemId, "", "permanentError", &*refused));
            continue;
        }
        Event event;
        event.calendarId = c.calendar->id;
        applyFields(*c.op, event);
        fresh.push_back(std::move(event));
        freshSlot.push_back(answer.writes.size());
        freshCreate.push_back(i);
        answer.writes.push_back(Json());
    }
    const std::vector<Status> saved = store.saveEvents(fresh);
    for (size_t k = 0; k < fresh.size(); ++k) {
        const std::string& itemId = creates[freshCreate[k]].itemId;
        answer.writes[freshSlot[k]] = saved[k] ? writeResult(itemId, fresh[k].id, "applied")
                                               : writeResult(itemId, "", "transientError", &saved[k].error());
    }
    for (const auto& [slot, k] : repeats) answer.writes[slot] = answer.writes[freshSlot[k]];
}

// Updates that follow one another (of different events) are saved together.
void updateAll(CalendarStore& store, Streams& io, const std::vector<const Json*>& ops, WritableCalendars& writable,
               Answer& answer) {
    std::vector<Event> events;
    std::vector<size_t> slots;
    for (const Json* op : ops) {
        const std::string itemId = stringMember(*op, "itemId").value_or("");
        const std::string eventId = stringMember(*op, "eventkitEventId").value_or("");
        auto event = store.eventWithIdentifier(eventId);
        if (const auto unreadable = event ? std::nullopt : store.readError(eventId)) {
            answer.writes.push_back(writeResult(itemId, eventId, "transientError", &*unreadable));
            continue;
        }
        if (!event) {
            const std::string gone = "event no longer on device";
            answer.writes.push_back(writeResult(itemId, "", "permanentError", &gone));
            continue;
        }
        if (!writable.calendar(store, io, event->calendarId)) {
            answer.writes.push_back(writeResult(itemId, eventId, "permanentError", &kNotEnabled));
            continue;
        }
        if (const auto refused = unstorable(*op, {"title"}, true)) {
            answer.writes.push_back(writeResult(itemId, eventId, "permanentError", &*refused));
            continue;
        }
        applyFields(*op, *event);
        events.push_back(std::move(*event));
        slots.push_back(answer.writes.size());
        answer.writes.push_back(writeResult(itemId, eventId, "applied"));
    }
    const std::vector<Status> saved = store.saveEvents(events);
    for (size_t k = 0; k < events.size(); ++k) {
        if (saved[k]) continue;
        const std::string itemId = answer.writes[slots[k]]["itemId"];
        answer.writes[slots[k]] = writeResult(itemId, events[k].id, "transientError", &saved[k].error());
    }
}

// Deletes that follow one another (of different events) are removed together.
void removeAll(CalendarStore& store, Streams& io, const std::vector<const Json*>& ops, WritableCalendars& writable,
               Answer& answer) {
    std::vector<Event> events;
    std::vector<size_t> slots;
    for (const Json* op : ops) {
        const std::string eventId = stringMember(*op, "eventkitEventId").value_or("");
        auto event = store.eventWithIdentifier(eventId);
        // An event not found in a calendar that could not be read is not gone.
        if (!event && store.readError(eventId)) continue;
        // A delete has no record of its own to refuse with; a write record tells the
        // service that this one will never be carried out.
        if (event && !writable.calendar(store, io, event->calendarId)) {
            answer.writes.push_back(
                writeResult(stringMember(*op, "itemId").value_or(""), eventId, "permanentError", &kNotEnabled));
            continue;
        }
        if (event) {
            events.push_back(std::move(*event));
            slots.push_back(answer.deletes.size());
        }
        answer.deletes.push_back(eventId);
    }
    const std::vector<Status> removed = store.removeEvents(events);
    for (size_t k = events.size(); k-- > 0;)  // a refused removal is not acknowledged
        if (!removed[k]) answer.deletes.erase(answer.deletes.begin() + static_cast<std::ptrdiff_t>(slots[k]));
}

void external(CalendarStore& store, Streams& io, const Json& op, bool isDelete, const std::string& eventId,
              WritableCalendars& writable, Answer& answer) {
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
    if (!writable.calendar(store, io, occurrence->calendarId)) {
        record("permanentError", &kNotEnabled);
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
    } else if (const auto refused = unstorable(op, {"title", "location"})) {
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
    WritableCalendars writable(input);
    Answer answer;
    if (store.hasAccess()) {
        // Instructions of one kind that follow one another are carried out together; any
        // other instruction, or a second one for the same event, first ends the batch.
        std::string batchKind;
        std::vector<const Json*> batch;
        std::set<std::string> batchIds;
        auto flush = [&] {
            if (batchKind == "create") createAll(store, io, batch, writable, answer);
            if (batchKind == "update") updateAll(store, io, batch, writable, answer);
            if (batchKind == "delete") removeAll(store, io, batch, writable, answer);
            batch.clear();
            batchIds.clear();
        };
        for (const auto& op : pending) {
            const auto kind = stringMember(op, "op");
            if (!kind) continue;
            const auto eventId = stringMember(op, "eventkitEventId");
            if (*kind == "create" || ((*kind == "update" || *kind == "delete") && eventId)) {
                if (*kind != batchKind || (eventId && batchIds.contains(*eventId))) flush();
                batchKind = *kind;
                batch.push_back(&op);
                if (eventId && *kind != "create") batchIds.insert(*eventId);
            } else if ((*kind == "updateExternal" || *kind == "deleteExternal") && eventId) {
                flush();
                external(store, io, op, *kind == "deleteExternal", *eventId, writable, answer);
            }
        }
        flush();
    }
    emit(io, {{"writes", std::move(answer.writes)},
              {"deletes", std::move(answer.deletes)},
              {"external", std::move(answer.external)}});
}

}  // namespace tevu::helper
