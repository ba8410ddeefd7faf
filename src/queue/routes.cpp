/*
 * Maps the page's queue commands to the queue functions: each handler takes the arguments it needs
 * out of the call by name, runs the function directly and returns its result.
 */
#include "queue/routes.hpp"

#include "queue/queue.hpp"

namespace tevu::queue {

void register_commands(app::Router& router) {
    router.handle("queue_put", [](app::Call& c) { return put(c.args.any("entry")); });
    // list() returns plain JSON, so the return type is spelled out to make it a Result.
    router.handle("queue_list", [](app::Call&) -> Result<nlohmann::json> { return list(); });
    router.handle("queue_remove", [](app::Call& c) { return remove(c.args.string("id")); });
    router.handle("queue_park", [](app::Call& c) { return park(c.args.string("id")); });
    router.handle("queue_save_audio",
                  [](app::Call& c) { return save_audio(c.args.string("id"), c.args.string("audioB64")); });
    router.handle("queue_load_audio",
                  [](app::Call& c) -> Result<nlohmann::json> { return load_audio(c.args.string("id")); });
    router.handle("queue_drop_audio",
                  [](app::Call& c) -> Result<nlohmann::json> { return drop_audio(c.args.string("id")); });
}

}  // namespace tevu::queue
