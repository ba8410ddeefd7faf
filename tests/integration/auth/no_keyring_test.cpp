// A session whose bus has no working Secret Service, and a process without any bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/commands.hpp"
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
    EXPECT_FALSE(auth::keychain_save("a-token"));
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

// The palette is told that the sign-in will not outlast the app, and why.
TEST_F(NoKeyring, TheSignInSaysItWillNotBeKeptAndWhy) {
    StderrCapture err;
    auto answer = api::login(*auth, kEmail, kPassword);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["email"], kEmail);
    ASSERT_TRUE(answer->contains("keyring_error")) << answer->dump();
    std::string why = (*answer)["keyring_error"].get<std::string>();
    // This session's keyring service has no keyring and cannot ask for one to be made.
    EXPECT_EQ(why, "no keyring was set up to keep it");
    // The same text as the standard-error line, and never the token.
    EXPECT_NE(err.take().find("(" + why + ")"), std::string::npos);
    EXPECT_EQ(why.find(held()->refresh_token), std::string::npos);
}

TEST(NoBus, KeychainIsUnavailable) {
    // A fresh process, so that no connection to the real session bus is cached.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tevu-bus", 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            bool nothing = !auth::keychain_load();
            auth::keychain_delete();
            bool unsaved = !auth::keychain_save("a-token");
            std::exit(nothing && unsaved ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^tevu: keyring unavailable \\([^\n]+\\)\n$");
}

}  // namespace
