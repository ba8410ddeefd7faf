/*
 * Keeps calendars and events in memory behind the same interface as a real calendar store. Each
 * series is a master event plus a map of exceptions keyed by occurrence handle; queries expand the
 * master through libical's iterator and let exceptions replace or hide single occurrences. Saving
 * and removing change the master or that map, so the next query shows the result. Public fields
 * steer access, refusals and unreadable calendars, and counters record some of the calls.
 */
#include "helper/store/memory/memory_store.hpp"

#include <algorithm>
#include <ctime>
#include <memory>

#include "helper/clock.hpp"
#include "helper/store/ical_rule.hpp"

namespace tevu::helper {

namespace {

using IteratorPtr = std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)>;

std::optional<Instant> fromFloatingLocal(const icaltimetype& tt, bool allDay, Instant fraction) {
    if (allDay) return utcMidnight(tt.year, tt.month, tt.day);
    auto at = localClock(tt.year, tt.month, tt.day, tt.hour, tt.minute, tt.second);
    if (!at) return std::nullopt;
    // The iterator works in whole seconds, so the fraction of the series start is put back. A
    // series starting at 09:00:00.25 recurs at 09:00:00.25.
    return *at + (fraction - std::chrono::floor<std::chrono::seconds>(fraction));
}

}  // namespace

void MemoryStore::addCalendar(Calendar calendar) { calendars_.push_back(std::move(calendar)); }

std::string MemoryStore::addEvent(Event event) {
    if (event.id.empty()) event.id = "mem-" + std::to_string(nextId_++);
    // A stored master never carries an occurrence handle, even if it was copied from an
    // occurrence.
    event.occurrence.clear();
    series_.push_back({event, {}});
    return event.id;
}

std::vector<Event> MemoryStore::allEvents() const {
    std::vector<Event> out;
    for (const auto& s : series_) out.push_back(s.master);
    return out;
}

bool MemoryStore::hasAccess() { return access; }

// Counts as a request only while access is missing; once granted, repeated calls change nothing.
bool MemoryStore::requestAccess() {
    if (access) return true;
    ++accessRequests;
    access = grantOnRequest;
    return access;
}

std::vector<Calendar> MemoryStore::calendars() {
    ++calendarListings;
    std::vector<Calendar> out = calendars_;
    for (auto& c : out) {
        if (auto it = unreadable.find(c.id); it != unreadable.end()) {
            c.readError = it->second;
            c.writable = false;
        }
    }
    return out;
}

// An event without a calendar counts as readable, since there is nothing to look up.
bool MemoryStore::readable(const Series& s) const {
    return !s.master.calendarId || !unreadable.contains(*s.master.calendarId);
}

// The pointer leads into series_ and is valid only until an event is added or erased.
MemoryStore::Series* MemoryStore::find(const std::string& id) {
    auto it = std::find_if(series_.begin(), series_.end(), [&](const Series& s) { return s.master.id == id; });
    return it == series_.end() ? nullptr : &*it;
}

const Calendar* MemoryStore::calendar(const std::string& id) const {
    auto it = std::find_if(calendars_.begin(), calendars_.end(), [&](const Calendar& c) { return c.id == id; });
    return it == calendars_.end() ? nullptr : &*it;
}

void MemoryStore::expand(const Series& s, Instant start, Instant end, std::vector<Event>& out) const {
    const Event& m = s.master;
    if (!m.start) return;
    if (m.recurrence.empty()) {
        if (overlaps(m, start, end)) out.push_back(m);
        return;
    }
    // Carried over to each occurrence, so a changed start keeps the same duration.
    const auto length = m.end ? *m.end - *m.start : Instant::duration{0};
    icalrecurrencetype rule = toIcal(m.recurrence.front(), m.allDay);
    rule.until = icaltime_null_time();  // checked below on instants, whatever the zone
    const RecurrenceRule& first = m.recurrence.front();
    const bool counted = first.count && *first.count >= 1;
    // The end is inclusive: an occurrence exactly at until is kept. With a count the iterator
    // stops by itself, so no limit is set here.
    const Instant last = !counted && first.until ? *first.until : Instant::max();
    IteratorPtr it(icalrecur_iterator_new(rule, floatingLocal(*m.start, m.allDay)), &icalrecur_iterator_free);
    if (!it) return;
    // Walks from the start of the series, not of the range, so that a count includes earlier
    // occurrences. The limit bounds an endless rule queried far ahead.
    for (int guard = 0; guard < 100000; ++guard) {
        const icaltimetype next = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(next)) break;
        const auto at = fromFloatingLocal(next, m.allDay, *m.start);
        if (!at) break;
        if (*at >= end || *at > last) break;
        // Made from the original start, so an occurrence keeps its handle after it is moved.
        // saveEvent and removeEvent use the same text as the key.
        const std::string handle = std::to_string(at->time_since_epoch().count());
        if (auto ex = s.exceptions.find(handle); ex != s.exceptions.end()) {
            // An empty entry is a removed occurrence; a filled one is shown with its own times, if
            // those overlap the range.
            if (ex->second && overlaps(*ex->second, start, end)) out.push_back(*ex->second);
            continue;
        }
        Event occurrence = m;
        occurrence.occurrence = handle;
        occurrence.start = *at;
        if (m.end) occurrence.end = *at + length;
        if (overlaps(occurrence, start, end)) out.push_back(std::move(occurrence));
    }
}

std::vector<Event> MemoryStore::events(Instant start, Instant end,
                                       const std::optional<std::vector<std::string>>& calendarIds) {
    ++queries;
    std::vector<Event> out;
    for (const auto& s : series_) {
        if (!readable(s)) continue;
        if (calendarIds && (!s.master.calendarId || std::find(calendarIds->begin(), calendarIds->end(),
                                                              *s.master.calendarId) == calendarIds->end()))
            continue;
        expand(s, start, end, out);
    }
    return out;
}

std::vector<Event> MemoryStore::occurrencesOf(const std::string& eventId, Instant start, Instant end) {
    ++queries;
    std::vector<Event> out;
    if (const Series* s = find(eventId); s && readable(*s)) expand(*s, start, end, out);
    return out;
}

std::optional<Event> MemoryStore::eventWithIdentifier(const std::string& id) {
    if (const Series* s = find(id); s && readable(*s)) return s->master;
    return std::nullopt;
}

std::optional<std::string> MemoryStore::readError(const std::string& id) {
    std::string calendarId = id;
    // The identifier may name an event or a calendar; one that matches no event is looked up as a
    // calendar.
    if (const Series* s = find(id); s && s->master.calendarId) calendarId = *s->master.calendarId;
    if (auto it = unreadable.find(calendarId); it != unreadable.end()) return it->second;
    return std::nullopt;
}

Status MemoryStore::saveEvent(Event& event, Span span) {
    if (refusal) return fail(*refusal);
    if (!event.calendarId || !calendar(*event.calendarId)) return fail("The event has no calendar.");
    if (!calendar(*event.calendarId)->writable) return fail("The calendar is read-only.");
    if (!event.start) return fail("The event has no start date.");
    if (event.end && *event.end < *event.start) return fail("The start date must be before the end date.");
    // Set before the copies below are made, so the caller's event and the stored one agree.
    event.lastModified = now();
    if (event.id.empty()) {
        event.id = addEvent(event);
        return ok();
    }
    Series* s = find(event.id);
    if (!s) return fail("The event is no longer in the calendar.");
    if (!event.occurrence.empty()) {
        if (span != Span::thisEvent) return fail("A series can only be changed as a whole.");
        Event single = event;
        // The exception stands for one occurrence and must not look like a series of its own.
        single.recurrence.clear();
        s->exceptions[event.occurrence] = std::move(single);
        return ok();
    }
    s->master = event;
    // The handles are built from the old starts and may match nothing in the new series, so single
    // changes are dropped with it.
    s->exceptions.clear();
    return ok();
}

Status MemoryStore::removeEvent(const Event& event, Span span) {
    if (refusal) return fail(*refusal);
    Series* s = find(event.id);
    if (!s) return fail("The event is no longer in the calendar.");
    if (!event.occurrence.empty()) {
        if (span != Span::thisEvent) return fail("A series can only be removed as a whole.");
        // Stored as an empty entry rather than erased: without an entry, expand would produce the
        // occurrence again.
        s->exceptions[event.occurrence] = std::nullopt;
        return ok();
    }
    // Turns the pointer from find back into an index, which works because the series lie in one
    // contiguous vector.
    series_.erase(series_.begin() + (s - series_.data()));
    return ok();
}

}  // namespace tevu::helper
