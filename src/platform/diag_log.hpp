#pragma once
// The diagnostic log (panic.log in the application data folder) and the panic hook.
#include <cstdint>
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tevu {

// Past this size panic.log becomes panic.log.1 (replacing the one before) and a new log
// begins, so the two never hold much more than twice this.
inline constexpr std::uintmax_t kDiagLogLimit = 1u << 20;

// Appends "[<unix seconds>] <message>\n" in one write. Never fails: every error
// (no folder, no HOME, a full disk) is swallowed.
void log_diag(std::string_view message);

// The calendar sync's line, "[<secs>] eventkit <context>: <failure>\n", written
// piece by piece; errors swallowed likewise.
void log_eventkit_failure(std::string_view context, std::string_view failure);

// "panicked at file:line:column:\n<message>".
std::string panic_text(std::string_view message, const std::source_location& where);

// Thrown by panic(): a background task catches it and reports it through the hook,
// so only that task ends; uncaught it reaches the terminate handler.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Writes "tevu panic: <text>\n" to standard error and the text to the log.
void panic_hook(std::string_view text);

// The panic text for a caught exception (a Panic keeps its own).
std::string panic_text_of(std::exception_ptr error);

// Reports an escaped exception and ends the process with status 101.
[[noreturn]] void die_of(std::exception_ptr error);

// std::set_terminate: uncaught exceptions go through the hook, then exit 101.
void install_panic_hook();

}  // namespace tevu
