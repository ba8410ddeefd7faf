/*
 * Shared support for the helper tests: it runs a command with captured streams and returns
 * everything it produced, and it builds calendars, events and a ready store with short defaults.
 * The defaults fit together, so an event on "cal-1" in personalStore() is reached through the key
 * kPersonal.
 */
#pragma once
// Running helper commands against the in-memory store, and building its contents.
#include <algorithm>
#include <sstream>
#include <string>

#include "helper/clock.hpp"
#include "helper/frame.hpp"
#include "helper/store/memory/memory_store.hpp"

namespace tevu::helper::test {

struct Outcome {
    // Stays -1 until run() has returned a status.
    int exit = -1;
    std::string out;
    std::string err;
    bool inputRead = false;
    // Parses anew on each call and throws if the output isn't JSON.
    Json answer() const { return Json::parse(out); }
};

inline Outcome runCommand(CalendarStore& store, std::string_view word, std::string input = "") {
    Outcome o;
    std::ostringstream out, err;
    // The command calls this only when it wants input, which is how inputRead gets set. The lambda
    // and streams refer to locals, so io must not outlive this function.
    Streams io{[&] {
                   o.inputRead = true;
                   return input;
               },
               out, err};
    o.exit = run(store, word, io);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The result isn't checked, so the text must be a valid ISO time.
inline Instant at(const char* text) { return *parseISO(text); }

inline Calendar calendar(std::string id, std::string title, SourceKind kind = SourceKind::local,
                         std::string sourceTitle = "On This Computer", bool writable = true) {
    return Calendar{std::move(id), std::move(title), Source{kind, std::move(sourceTitle)},
                    writable,      std::nullopt,     std::nullopt};
}

inline Event event(std::string calendarId, std::string title, Instant start,
                   std::chrono::minutes length = std::chrono::minutes(60)) {
    Event e;
    e.calendarId = std::move(calendarId);
    e.title = std::move(title);
    e.start = start;
    e.end = start + length;
    // Set equal to the start, which gives tests a known value to compare with.
    e.lastModified = start;
    return e;
}

// A repeating all-day event of one local day, starting on the given date.
inline Event allDaySeries(const char* title, int year, int month, int day, Frequency frequency,
                          std::optional<long long> count = std::nullopt) {
    Event e;
    e.calendarId = "cal-1";
    e.title = title;
    e.allDay = true;
    e.start = *localMidnight(year, month, day);
    // The end is exclusive: the local midnight that begins the next day.
    e.end = *localMidnight(year, month, day + 1);
    e.recurrence.push_back(RecurrenceRule{frequency, 1, {}, count, std::nullopt});
    return e;
}

// Source kind, source title and calendar title, matching the defaults of calendar().
inline const char* const kPersonal = "local|On This Computer|Personal";

// A store with one writable local calendar "Personal" (id "cal-1").
inline MemoryStore personalStore() {
    MemoryStore store;
    store.addCalendar(calendar("cal-1", "Personal"));
    return store;
}

}  // namespace tevu::helper::test
