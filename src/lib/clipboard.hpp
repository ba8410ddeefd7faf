#pragma once
// copy_text: the text onto the system clipboard through the clipboard tool, inside
// the page's call (on the main thread) until the tool has exited.
#include "lib/router.hpp"

namespace tevu::app {

void register_copy_command(Router& router);

}  // namespace tevu::app
