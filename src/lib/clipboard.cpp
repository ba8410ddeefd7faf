/*
 * Registers the command that copies its `text` argument to the clipboard and answers null, or the
 * copy's failure.
 */
#include "lib/clipboard.hpp"

#include "platform/clipboard.hpp"

namespace tevu::app {

void register_copy_command(Router& router) {
    router.handle("copy_text", [](Call& call) -> Result<json> {
        if (auto copied = platform::copy_text(call.args.string("text")); !copied) return Error{copied.error()};
        return json(nullptr);
    });
}

}  // namespace tevu::app
