#pragma once
// The production application: every module's part in start-up. main.cpp runs it; the
// status-icon tests run it with their own pages.
#include "lib/start/run.hpp"
#include "lib/tray.hpp"

namespace tevu::app {

AppParts production_parts();

// The status-icon menu's open and sign-out, over the service client's session.
TrayActions production_tray_actions();

}  // namespace tevu::app
