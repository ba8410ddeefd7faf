#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

#include "config/config.hpp"

namespace tevu::platform {

std::optional<std::filesystem::path> app_support_dir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::filesystem::path(data) / kBundleId;
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / ".local/share" / kBundleId;
}

const std::optional<std::filesystem::path>& executable_path() {
    static const std::optional<std::filesystem::path> exe = []() -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return path;
    }();
    return exe;
}

std::optional<std::filesystem::path> resources_dir() {
    const auto& exe = executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

}  // namespace tevu::platform
