#pragma once
// Starting the small programs the app talks to through pipes.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tevu::platform {

// Once per process: a child that stops reading must fail our write, not end the app.
void ignore_broken_pipe();

// Starts argv[0] (looked up in PATH when `search_path`) with `stdin_fd` and `stdout_fd`
// as its standard input and output where they are >= 0. The child starts with SIGPIPE at
// its default and no blocked signals, whatever this process set. The system's error text
// when it cannot start.
Result<pid_t> spawn_child(std::vector<std::string> argv, bool search_path, int stdin_fd, int stdout_fd);

}  // namespace tevu::platform
