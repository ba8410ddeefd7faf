#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// These tests write to the calendar store and the Secret Service of the session they
// run in: refuse to run outside the private session of tests/support/session-run.
int main(int argc, char** argv) {
    if (!std::getenv("TEVU_SESSION_TMP")) {
        std::fprintf(stderr, "run inside tests/support/session-run --keyring -- %s\n", argv[0]);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
