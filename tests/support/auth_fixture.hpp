#pragma once
// Shared set-up of the session tests and of the requests made signed in: a fresh fake
// backend and service, an Auth pointed at it, TEVU_API_URL at the same fake, and no
// stored token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth/auth.hpp"
#include "auth/keychain.hpp"
#include "tests/fakes/backend_fake.hpp"

namespace tevu::testing {

inline constexpr const char* kEmail = "ada@example.com";
inline constexpr const char* kPassword = "correct horse";

class AuthTest : public ::testing::Test {
protected:
    fakes::Backend backend;
    std::unique_ptr<auth::Auth> auth;

    void SetUp() override {
        ::setenv("TEVU_API_URL", backend.url().c_str(), 1);
        backend.add_user(kEmail, kPassword);
        auth = auth::Auth::make({backend.url(), backend.publishable_key()});
        auth::keychain_delete();
    }
    void TearDown() override { auth::keychain_delete(); }

    void sign_in() { ASSERT_TRUE(auth::login(*auth, kEmail, kPassword)); }

    std::optional<auth::Session> held() { return *auth->session.lock(); }
    std::string stored() { return auth::keychain_load().value_or("<none>"); }
};

// Standard error written while it lives.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
    }
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace tevu::testing
