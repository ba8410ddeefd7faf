#pragma once
// The icons of config/icons that the program carries inside itself, embedded at build
// time so that each has one file as its source.
#include <string_view>

namespace tevu {

// The bytes of the file of that name; empty for a file that is not embedded. They
// live as long as the program.
std::string_view embedded_icon(std::string_view file);

}  // namespace tevu
