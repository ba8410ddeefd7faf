/*
 * Holds the fixed list of page commands and looks names up in it. The argument lists come first
 * because a table row only points at one through a span. The table is built at compile time and
 * never changes, so a position returned by find_command stays valid as an index into
 * command_table() for the whole run.
 */
#include "lib/commands.hpp"

namespace tevu::app {

namespace {

using enum ArgType;

// The arrays need static storage: the spans in the table do not own them.
constexpr ArgSpec kLogin[] = {{"email", String}, {"password", String}};
constexpr ArgSpec kApiRequest[] = {{"method", String}, {"path", String}, {"body", OptionalAny}};
constexpr ArgSpec kTranscribe[] = {
    {"audioB64", String}, {"mime", String}, {"filename", String}, {"purpose", OptionalString}};
constexpr ArgSpec kSbSelect[] = {{"query", String}};
constexpr ArgSpec kQueuePut[] = {{"entry", Any}};
constexpr ArgSpec kId[] = {{"id", String}};
constexpr ArgSpec kQueueSaveAudio[] = {{"id", String}, {"audioB64", String}};
constexpr ArgSpec kShowReceipt[] = {{"payload", Any}, {"undoable", Boolean}};
constexpr ArgSpec kCopyText[] = {{"text", String}};
// An empty span, for commands without arguments.
constexpr std::span<const ArgSpec> kNone;

// kCommandCount has to match the number of rows. One row too many does not compile; one too few
// leaves a last entry with an empty name, which find_command would match for "".
constexpr std::array<CommandSpec, kCommandCount> kTable = {{
    {"login", Kind::Async, kLogin},
    {"logout", Kind::Async, kNone},
    {"sign_out", Kind::Async, kNone},
    {"auth_status", Kind::Async, kNone},
    {"api_request", Kind::Async, kApiRequest},
    {"transcribe", Kind::Async, kTranscribe},
    {"sb_select", Kind::Async, kSbSelect},
    {"get_api_base", Kind::Sync, kNone},
    {"queue_put", Kind::Sync, kQueuePut},
    {"queue_list", Kind::Sync, kNone},
    {"queue_remove", Kind::Sync, kId},
    {"queue_park", Kind::Sync, kId},
    {"queue_save_audio", Kind::Sync, kQueueSaveAudio},
    {"queue_load_audio", Kind::Sync, kId},
    {"queue_drop_audio", Kind::Sync, kId},
    {"eventkit_status", Kind::Sync, kNone},
    {"eventkit_permission", Kind::Sync, kNone},
    {"eventkit_calendars", Kind::Sync, kNone},
    {"eventkit_sync", Kind::Async, kNone},
    {"eventkit_last_synced", Kind::Sync, kNone},
    {"eventkit_last_error", Kind::Sync, kNone},
    {"summon_palette", Kind::Sync, kNone},
    {"dismiss_palette", Kind::Sync, kNone},
    {"capture_now", Kind::Sync, kNone},
    {"hide_dropdown", Kind::Sync, kNone},
    {"hide_dropdown_quiet", Kind::Sync, kNone},
    {"open_tevu", Kind::Sync, kNone},
    {"open_calendar_sync", Kind::Sync, kNone},
    {"show_receipt", Kind::Async, kShowReceipt},
    {"undo_receipt", Kind::Sync, kNone},
    {"copy_text", Kind::Sync, kCopyText},
    {"shortcut_status", Kind::Sync, kNone},
    {"get_version", Kind::Sync, kNone},
    {"update_status", Kind::Sync, kNone},
    {"restart_now", Kind::Sync, kNone},
}};

// The longest name has 20 bytes; a longer one matches nothing without a comparison.
constexpr size_t kLongest = [] {
    // Worked out from the table at compile time, so a longer name added later raises the limit by
    // itself.
    size_t n = 0;
    for (const auto& c : kTable) n = c.name.size() > n ? c.name.size() : n;
    return n;
}();

}  // namespace

const std::array<CommandSpec, kCommandCount>& command_table() { return kTable; }

// A linear search that returns the first match, so a duplicate name further down would never be
// found. Case counts: "Login" matches nothing.
std::optional<size_t> find_command(std::string_view name) {
    if (name.size() > kLongest) return std::nullopt;
    for (size_t i = 0; i < kTable.size(); ++i)
        if (kTable[i].name.size() == name.size() && kTable[i].name == name) return i;
    return std::nullopt;
}

}  // namespace tevu::app
