#pragma once
// The helper's frame: JSON in and out, ISO-8601 texts, and command dispatch.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/store/store.hpp"

namespace tevu::helper {

using Json = nlohmann::json;

inline constexpr int kPastDays = 30;
inline constexpr int kFutureDays = 400;
inline constexpr const char* kUsage = "usage: tevu-calendar permission|calendars|snapshot|apply";

// The standard streams of one run; input is read only by the commands that take it.
struct Streams {
    std::function<std::string()> readInput;
    std::ostream& out;
    std::ostream& err;
};

// Inputs nested deeper than this read as unreadable.
inline constexpr int kMaxInputDepth = 128;

// Empty input, text that does not parse, a top-level array and nesting deeper than
// kMaxInputDepth all give {}.
Json parseInput(std::string_view bytes);
Json readStdinJSON(Streams& io);

// One compact line; "{}" when the answer cannot be written.
void emit(Streams& io, const Json& answer);

// 2026-03-01T09:30:00Z: UTC, whole seconds.
std::string iso(Instant t);
// Internet date-times with or without fractional seconds, "Z" or a "+hh:mm" offset.
std::optional<Instant> parseISO(std::string_view text);

// Runs one command word against the store and answers on io.out; the exit status.
int run(CalendarStore& store, std::string_view sub, Streams& io);

// Members of another JSON type count as absent.
std::optional<std::string> stringMember(const Json& object, const char* name);
std::optional<bool> boolMember(const Json& object, const char* name);
std::optional<Instant> dateMember(const Json& object, const char* name);

}  // namespace tevu::helper
