// Build-time tool: writes the application icon at the hicolor theme's sizes.
//   tevu-icon-sizes <icon.png> <theme folder> <icon name> <size>...
// makes <theme folder>/<N>x<N>/apps/<icon name>.png for each size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Exits with 2 for bad arguments and 1 when an image cannot be read, scaled or written. The first
// failure ends the loop, but icons already written stay in place.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <icon.png> <theme folder> <icon name> <size>...\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    int status = 0;
    for (int i = 4; i < argc && status == 0; ++i) {
        int size = std::atoi(argv[i]);
        // atoi gives 0 for text that does not begin with a number, so this refuses words as well
        // as zero and negative sizes; "48px" passes as 48.
        if (size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            status = 2;
            break;
        }
        std::string n = std::to_string(size);
        auto folder = std::filesystem::path(argv[2]) / (n + "x" + n) / "apps";
        // Saving a pixbuf creates no folders, so the path must exist first. Folders already there
        // are no error.
        std::filesystem::create_directories(folder);
        auto file = folder / (std::string(argv[3]) + ".png");
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
        if (!scaled || !gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) {
            // A failed scale leaves error null, hence the fallback text.
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error ? error->message : "cannot scale");
            status = 1;
        }
        if (scaled) g_object_unref(scaled);
    }
    g_clear_error(&error);
    g_object_unref(source);
    return status;
}
