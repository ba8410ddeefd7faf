#pragma once
// The offline queue's page commands on the router.
#include "lib/router.hpp"

namespace tevu::queue {

// queue_put, queue_list, queue_remove, queue_park, queue_save_audio,
// queue_load_audio, queue_drop_audio: all synchronous.
void register_commands(app::Router& router);

}  // namespace tevu::queue
