#pragma once
// Between the store's instants and libical's times: the zones a calendar knows, and the
// occurrence handle, a RECURRENCE-ID value with its zone.
#include <libical/ical.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "helper/store/store.hpp"

typedef struct _ECalClient ECalClient;

namespace tevu::helper::eds {

std::string icalUtcText(time_t t);
icaltimezone* utc();
icaltimezone* resolveZone(ECalClient* client, const char* tzid);
std::optional<Instant> instantOf(const icaltimetype& tt, icaltimezone* zone);
std::string tzidOf(icalproperty* p);

// The occurrence handle: the RECURRENCE-ID value with its zone, enough to rebuild it.
std::string occurrenceHandle(icalcomponent* c);
icalproperty* recurrenceIdProperty(const std::string& handle);
// The UTC text of an occurrence handle's time when it names a zone; none for UTC,
// floating and date handles, whose text the server reads right as it is.
std::optional<std::string> utcRecurrenceId(ECalClient* cl, const std::string& handle);

std::optional<std::string> zoneName(icalproperty* dtstart, const icaltimetype& value, icaltimezone* zone);
bool isFloating(icalproperty* dtstart, const icaltimetype& value);

// The server counts in whole seconds: the range is widened to cover fractions.
std::pair<time_t, time_t> wholeSeconds(Instant start, Instant end);

// The event's own zone, also one that only its calendar defines; the local zone for
// events that have none yet.
icaltimezone* writingZone(ECalClient* cl, const Event& e, const std::string& localZone);
icalproperty* timedProperty(icalproperty_kind kind, Instant t, icaltimezone* zone);

}  // namespace tevu::helper::eds
