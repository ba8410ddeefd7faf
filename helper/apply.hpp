#pragma once
// Carrying out the service's instructions: app-owned events created, updated and
// deleted whole; single occurrences of the user's own events changed or deleted.
#include "helper/frame.hpp"

namespace tevu::helper {

void cmdApply(CalendarStore& store, Streams& io);

// Writes an instruction's fields onto an app-owned event (in memory; no save).
void applyFields(const Json& op, Event& event);
// Writes an instruction's fields onto one occurrence of a user's event (no save).
void applyExternalFields(const Json& op, Event& occurrence);

}  // namespace tevu::helper
