#include "config/icons.hpp"

#include <string>

extern "C" {
#include "generated/icons_resource.h"
}

namespace tevu {

std::string_view embedded_icon(std::string_view file) {
    const std::string path = "/tevu/icons/" + std::string(file);
    GBytes* bytes =
        g_resource_lookup_data(tevu_icons_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Uncompressed, the bytes are a view of the resource in the program image, which
    // outlives this reference.
    g_bytes_unref(bytes);
    return {data, size};
}

}  // namespace tevu
