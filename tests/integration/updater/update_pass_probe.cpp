// One pass of the update loop as the app makes it, in a process of its own so that a
// test can end it mid-update:
//   update_pass_probe <install folder> <manifest url> <public key> <running version>
// Exit status 0 when an update was installed, 1 when none was.
#include <cstdio>

#include "updater/updater.hpp"

using namespace tevu::updater;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <install folder> <manifest url> <public key> <running version>\n", argv[0]);
        return 2;
    }
    auto fetcher = http_fetcher();
    if (!fetcher) return 2;
    auto updater = updater_for_install({{argv[2]}, argv[3], argv[4], argv[1]}, *fetcher);
    if (!updater) {
        std::fprintf(stderr, "%s\n", updater.error().c_str());
        return 1;
    }
    auto found = updater->check();
    if (!found || !*found) return 1;
    auto done = updater->download_and_install(**found);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    return done ? 0 : 1;
}
