#pragma once
// The page command protocol: every command the pages may call, with its kind and its
// page arguments (keys and JSON types, in the order they are checked). Handlers are
// attached by the modules that answer them (Router::handle).
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tevu::app {

enum class Kind { Sync, Async };

enum class ArgType {
    String,          // a JSON string
    Boolean,         // a JSON boolean
    Any,             // any JSON value, null included; the key must be present
    OptionalString,  // absent or null: none; otherwise a string
    OptionalAny,     // absent or null: none; otherwise any value
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    Kind kind;
    std::span<const ArgSpec> args;
};

inline constexpr size_t kCommandCount = 35;

// The protocol table.
const std::array<CommandSpec, kCommandCount>& command_table();

// Exact match, byte for byte; the position in command_table() or none. Allocates nothing.
std::optional<size_t> find_command(std::string_view name);

}  // namespace tevu::app
