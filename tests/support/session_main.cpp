#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// These tests change the session they run in (its Secret Service, its bus): refuse to
// run outside the private session that tests/support/session-run makes.
int main(int argc, char** argv) {
    if (!std::getenv("TEVU_SESSION_TMP")) {
        std::fprintf(stderr, "run inside tests/support/session-run [--keyring] -- %s\n", argv[0]);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    return RUN_ALL_TESTS();
}
