#pragma once
#include "helper/frame.hpp"

namespace tevu::helper {

// The events of the chosen calendars around the present, one record per occurrence.
void cmdSnapshot(CalendarStore& store, Streams& io);

}  // namespace tevu::helper
