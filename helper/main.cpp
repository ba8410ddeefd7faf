// tevu-calendar: one command word, JSON on standard input and one JSON line out.
#include <cstdio>
#include <iostream>
#include <string>

#include "helper/frame.hpp"
#include "helper/store/eds/eds_store.hpp"

namespace {

std::string readAll(std::FILE* in) {
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    tevu::helper::EdsStore store;
    const std::string sub = argc > 1 ? argv[1] : "";
    tevu::helper::Streams io{[] { return readAll(stdin); }, std::cout, std::cerr};
    return tevu::helper::run(store, sub, io);
}
