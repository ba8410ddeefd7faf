// tevu-pack-pages <pages folder> <output .cpp>
#include "tools/pack_pages.hpp"

#include <cstdio>
#include <exception>
#include <fstream>

// Turns a pages folder into one C++ source file, exiting 2 on a wrong argument count and 1 on
// failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tevu-pack-pages <pages folder> <output.cpp>\n");
        return 2;
    }
    try {
        // Runs before the output is opened, so a packing error leaves an existing file untouched.
        std::string source = tevu::pack::emit_cpp(tevu::pack::pack_dir(argv[1]));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << source;
        // Streams don't throw by default; flushing here exposes a failed open or write before
        // returning 0.
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tevu-pack-pages: %s\n", e.what());
        return 1;
    }
    return 0;
}
