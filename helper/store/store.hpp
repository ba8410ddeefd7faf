#pragma once
// The calendar store as the helper sees it: calendars, events and their occurrences,
// a window query, look-up by identifier, save and remove. One implementation talks to
// the desktop's calendar server, another keeps everything in memory for tests.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tevu::helper {

// Instants keep sub-second precision: inputs may carry fractions and comparisons
// (the one-second conflict slack) depend on them.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

enum class SourceKind { local, exchange, caldav, subscribed, birthdays, other };

// The account a calendar belongs to.
struct Source {
    SourceKind kind = SourceKind::other;
    std::string title;
};

struct Calendar {
    std::string id;  // unique in the store, stable between runs
    std::string title;
    std::optional<Source> source;
    bool writable = false;
    // Colour components in the calendar's colour space; none when no colour is set.
    std::optional<std::vector<double>> colour;
    // The store's message when the calendar cannot be opened: nothing is known of its events.
    std::optional<std::string> readError;
};

enum class Frequency { daily, weekly, monthly, yearly };
enum class Weekday { sunday = 1, monday, tuesday, wednesday, thursday, friday, saturday };

struct RecurrenceRule {
    Frequency frequency = Frequency::daily;
    long long interval = 1;
    std::vector<Weekday> daysOfWeek;  // empty: unset
    // At most one of the two ends is set; neither means the series never ends.
    std::optional<long long> count;
    std::optional<Instant> until;

    bool operator==(const RecurrenceRule&) const = default;
};

// One event, or one occurrence of a repeating event as a window query returns it.
struct Event {
    std::string id;          // same for every occurrence of a series; empty before the first save
    std::string occurrence;  // the store's handle of this occurrence; empty for a whole event
    std::optional<std::string> calendarId;
    std::optional<std::string> title;
    std::optional<Instant> start;
    std::optional<Instant> end;
    bool allDay = false;
    std::optional<std::string> location;
    std::optional<Instant> lastModified;
    std::optional<std::string> url;
    std::optional<std::string> timeZone;  // IANA name; none for floating events
    bool floating = false;                // stored without a zone, and written back so
    std::vector<RecurrenceRule> recurrence;
};

// Whether the event lies in [start, end) as a window query sees it: overlapping it, or,
// without length, starting in it.
inline bool overlaps(const Event& e, Instant start, Instant end) {
    if (!e.start) return false;
    const Instant s = *e.start;
    const Instant f = e.end && *e.end > s ? *e.end : s;
    return s < end && (f > start || s >= start);
}

// How far a save or removal reaches: the whole series (the event as looked up by
// identifier), or only the occurrence at hand.
enum class Span { thisEvent, futureEvents };

class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    // True when the store answers; never prompts.
    virtual bool hasAccess() = 0;
    // Asks for access when it is missing and waits for the outcome.
    virtual bool requestAccess() = 0;
    // Why there is no access when the store cannot be reached at all: a short text for
    // the user naming what is missing. None while it answers.
    virtual std::optional<std::string> unreachable() { return std::nullopt; }

    // Event calendars in the store's own order.
    virtual std::vector<Calendar> calendars() = 0;
    // One event per occurrence that overlaps [start, end), in the store's order; over
    // the given calendars, or over every calendar when none are given.
    virtual std::vector<Event> events(Instant start, Instant end,
                                      const std::optional<std::vector<std::string>>& calendarIds) = 0;
    // The occurrences of one event that overlap [start, end), occurrences changed alone
    // included wherever the rest of their series lies.
    virtual std::vector<Event> occurrencesOf(const std::string& eventId, Instant start, Instant end) = 0;
    // The whole event with that identifier, or none.
    virtual std::optional<Event> eventWithIdentifier(const std::string& id) = 0;
    // The store's message when the calendar with that identifier, or the one holding the
    // event with that identifier, could not be opened or read in this run; none otherwise.
    // Queries leave such calendars out, so an event missing from an answer is not gone.
    virtual std::optional<std::string> readError(const std::string& id) = 0;

    // Saves a new event (empty id) into its calendar, or an existing one; thisEvent on an
    // occurrence changes that occurrence alone. On success the event carries its identifier.
    virtual Status saveEvent(Event& event, Span span) = 0;
    virtual Status removeEvent(const Event& event, Span span) = 0;
    // Saves new events, or whole existing ones, one status each in their order; a store
    // may write them together.
    virtual std::vector<Status> saveEvents(std::vector<Event>& events) {
        std::vector<Status> done;
        for (auto& e : events) done.push_back(saveEvent(e, Span::futureEvents));
        return done;
    }
    // Removes whole events, one status each in their order; a store may remove them together.
    virtual std::vector<Status> removeEvents(const std::vector<Event>& events) {
        std::vector<Status> done;
        for (const auto& e : events) done.push_back(removeEvent(e, Span::futureEvents));
        return done;
    }
};

}  // namespace tevu::helper
