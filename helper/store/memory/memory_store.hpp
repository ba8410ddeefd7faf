#pragma once
// A calendar store held in memory, for tests: calendars in insertion order, events
// with recurrence expanded in the local zone, single-occurrence changes and removals,
// and switches for a store that denies access or refuses to save.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/store/store.hpp"

namespace tevu::helper {

class MemoryStore final : public CalendarStore {
public:
    bool access = true;
    bool grantOnRequest = true;
    std::optional<std::string> refusal;  // when set, every save and removal fails with it
    // Calendars that cannot be opened, with the store's message: listed, never queried.
    std::map<std::string, std::string> unreadable;

    // What the helper asked of the store, for tests that a path leaves it alone.
    int accessRequests = 0;
    int calendarListings = 0;
    int queries = 0;

    void addCalendar(Calendar calendar);
    // Stores the event as given (its lastModified included); gives it an identifier when
    // it has none. Returns the identifier.
    std::string addEvent(Event event);
    // The whole events, in store order.
    std::vector<Event> allEvents() const;

    bool hasAccess() override;
    bool requestAccess() override;
    std::vector<Calendar> calendars() override;
    std::vector<Event> events(Instant start, Instant end,
                              const std::optional<std::vector<std::string>>& calendarIds) override;
    std::vector<Event> occurrencesOf(const std::string& eventId, Instant start, Instant end) override;
    std::optional<Event> eventWithIdentifier(const std::string& id) override;
    std::optional<std::string> readError(const std::string& id) override;
    Status saveEvent(Event& event, Span span) override;
    Status removeEvent(const Event& event, Span span) override;

private:
    struct Series {
        Event master;
        // Occurrences changed or removed alone, by their original start handle.
        std::map<std::string, std::optional<Event>> exceptions;
    };
    std::vector<Calendar> calendars_;
    std::vector<Series> series_;
    long long nextId_ = 1;

    Series* find(const std::string& id);
    bool readable(const Series& s) const;
    const Calendar* calendar(const std::string& id) const;
    void expand(const Series& s, Instant start, Instant end, std::vector<Event>& out) const;
};

}  // namespace tevu::helper
