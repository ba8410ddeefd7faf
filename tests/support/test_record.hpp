#pragma once
// Test apps append one JSON line per observation to the file named by
// TEVU_TEST_RECORD, for the GUI tests to read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tevu::test {

inline void record(const nlohmann::json& entry) {
    const char* path = std::getenv("TEVU_TEST_RECORD");
    if (!path) return;
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// The member's value of every observation in the file that has it, in order.
inline std::vector<nlohmann::json> records_with(const std::string& path, const std::string& member) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains(member)) out.push_back(j[member]);
    }
    return out;
}

}  // namespace tevu::test
