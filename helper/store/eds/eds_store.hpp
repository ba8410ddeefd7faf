#pragma once
// The calendar store over Evolution Data Server: calendar sources from the source
// registry, events through one calendar client per source, occurrences from the
// server's instance generation. Event identifiers join the source UID and the event
// UID, so they are unique across calendars.
#include <map>
#include <memory>
#include <string_view>

#include "helper/store/store.hpp"
#include "platform/handle.hpp"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ECalClient ECalClient;

typedef struct _ICalComponent ICalComponent;

namespace tevu::helper {

inline constexpr std::string_view kCalendarServiceUnreachable =
    "Can\u2019t reach the calendar service (evolution-data-server).";

class EdsStore final : public CalendarStore {
public:
    EdsStore();
    ~EdsStore() override;
    EdsStore(const EdsStore&) = delete;
    EdsStore& operator=(const EdsStore&) = delete;

    bool hasAccess() override;
    bool requestAccess() override;
    std::optional<std::string> unreachable() override;
    std::vector<Calendar> calendars() override;
    std::vector<Event> events(Instant start, Instant end,
                              const std::optional<std::vector<std::string>>& calendarIds) override;
    std::vector<Event> occurrencesOf(const std::string& eventId, Instant start, Instant end) override;
    std::optional<Event> eventWithIdentifier(const std::string& id) override;
    std::optional<std::string> readError(const std::string& id) override;
    Status saveEvent(Event& event, Span span) override;
    Status removeEvent(const Event& event, Span span) override;
    std::vector<Status> saveEvents(std::vector<Event>& events) override;
    std::vector<Status> removeEvents(const std::vector<Event>& events) override;

private:
    struct State;
    std::unique_ptr<State> state_;

    ESourceRegistry* registry();
    ECalClient* client(const std::string& sourceUid);
    std::vector<std::string> calendarSourceIds();
    // A failed look-up other than "not found" makes the calendar unreadable for this run.
    void noteLookupError(const std::string& sourceUid, const gerror_ptr& error);
    // A new event as a component with a fresh UID, its zone sent to the calendar first.
    gobject_ptr<ICalComponent> newComponent(ECalClient* cl, const Event& event);
    // The stored event (or the occurrence it names) with the event's fields written over
    // it, its zone sent to the calendar first; nothing when it is no longer there.
    gobject_ptr<ICalComponent> editedComponent(ECalClient* cl, const std::string& uid, const Event& event,
                                               gerror_ptr& error);
    std::vector<Status> createEvents(std::vector<Event>& events, const std::vector<size_t>& which);
};

}  // namespace tevu::helper
