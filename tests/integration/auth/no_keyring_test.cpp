// A session whose bus has no working Secret Service, and a process without any bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/auth_fixture.hpp"

using namespace tevu;
using namespace tevu::testing;

namespace {

class NoKeyring : public AuthTest {};

TEST_F(NoKeyring, WritesFailWithTheirLineAndReadsAreEmpty) {
    StderrCapture err;
    EXPECT_FALSE(auth::keychain_load());
    auth::keychain_delete();
    EXPECT_EQ(err.take(), "");

    StderrCapture write_err;
    auth::keychain_save("a-token");
    std::string line = write_err.take();
    EXPECT_TRUE(line.starts_with("tevu: keyring write failed (")) << line;
    EXPECT_TRUE(line.ends_with(") — sign-in won't persist\n")) << line;
    EXPECT_EQ(line.find("a-token"), std::string::npos);
    EXPECT_FALSE(auth::keychain_load());
}

TEST_F(NoKeyring, SignInLastsAsLongAsTheProcess) {
    StderrCapture err;
    auto email = auth::login(*auth, kEmail, kPassword);
    ASSERT_TRUE(email) << email.error();
    EXPECT_TRUE(err.take().starts_with("tevu: keyring write failed ("));
    EXPECT_TRUE(auth::valid_token(*auth));
    auth = auth::Auth::make({backend.url(), backend.publishable_key()});  // restarted
    EXPECT_EQ(auth::valid_token(*auth).error(), "signed out");
}

TEST(NoBus, KeychainIsUnavailable) {
    // A fresh process, so that no connection to the real session bus is cached.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tevu-bus", 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            bool nothing = !auth::keychain_load();
            auth::keychain_delete();
            auth::keychain_save("a-token");
            std::exit(nothing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^tevu: keyring unavailable \\([^\n]+\\)\n$");
}

}  // namespace
