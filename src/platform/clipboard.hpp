#pragma once
// The system clipboard through its command-line tool: wl-copy in a Wayland session where
// it is installed, otherwise xclip on the X clipboard selection; found on PATH and started
// without a shell. The text goes to the tool's standard input, byte for byte.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tevu::platform {

// The tool and its arguments for this session (by WAYLAND_DISPLAY and what PATH holds).
std::vector<std::string> clipboard_tool();

// Starts the tool, writes all of the text, closes its input and waits for it. The
// tool's exit status is not looked at. The error is the failed step's system text.
Status copy_text(std::string_view text);

// The same with a given tool (argv[0] is looked up on PATH).
Status copy_text_with(const std::vector<std::string>& tool, std::string_view text);

}  // namespace tevu::platform
