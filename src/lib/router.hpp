#pragma once
// The command router: the application's one handler of page commands. It matches the
// name against the protocol table, checks the page arguments in the table's order
// before any handler runs, runs synchronous handlers inside the call (on the main
// thread, where the bridge delivers calls) and asynchronous ones as tasks on the
// runtime, and passes a handler's error text through unchanged.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace tevu::app {

using nlohmann::json;

// The page arguments of one call, already checked against the command's table row,
// so the accessors cannot fail for the keys the row names.
class Args {
public:
    explicit Args(const json& object) : object_(&object) {}
    const std::string& string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    const json& any(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    std::optional<json> optional_any(std::string_view key) const;

private:
    const json* member(std::string_view key) const;
    const json* object_;
};

// What a handler receives: the application handle (managed state through
// app.state()) and its page arguments.
struct Call {
    shell::Shell& app;
    Args args;
};

using Handler = std::function<Result<json>(Call&)>;

// A handler for a command that takes no arguments and answers null: it runs `op`.
inline Handler null_after(void (*op)(shell::Shell&)) {
    return [op](Call& call) -> Result<json> {
        op(call.app);
        return json(nullptr);
    };
}

// The invalid-arguments error for the first page argument that is missing or of the
// wrong type, in the order of the table row; none when all are acceptable.
std::optional<std::string> check_args(const CommandSpec& spec, const json& args, bool raw_bytes);

class Router {
public:
    // Attaches the handler of a protocol command. A name outside the protocol, or a
    // second handler for one name, is a programming error and panics.
    void handle(std::string_view name, Handler handler);

    bool handles(std::string_view name) const;

    // False when the command is unknown or has no handler (the call is not answered
    // here); otherwise the call is answered once, now or from its task.
    bool dispatch(shell::Shell& app, shell::PageCall&& call) const;

    // As a shell::CommandHandler.
    shell::CommandHandler handler() const;

private:
    std::array<Handler, kCommandCount> handlers_;
};

}  // namespace tevu::app
