#pragma once
// UTF-8 text rules shared by the helper runner and the state files.
#include <string>
#include <string_view>

namespace tevu::eventkit {

bool is_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid prefix.
std::string utf8_lossy(std::string_view bytes);

// Strips Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);

}  // namespace tevu::eventkit
