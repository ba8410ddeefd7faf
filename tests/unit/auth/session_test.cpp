/*
 * Follows a sign-in answer from JSON text to a usable session. The readers turn text into a record
 * or a description of what was wrong, session_from turns a record and the current time into a
 * Session with a definite expiry, and token_is_fresh judges that expiry against a given time. Time
 * is passed in as a plain number of seconds throughout, so the edge cases need no clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "auth/session.hpp"

using namespace tevu::auth;

// Members the record has no field for, such as token_type and the user's id and role, are skipped,
// and white space after the object does no harm.
TEST(GoTrueSessionRecord, ReadsLeniently) {
    auto s = read_gotrue_session(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"expires_at":1700000000,
        "token_type":"bearer","user":{"email":"u@x.io","id":"1","role":null}} )"
                                 "\n");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->access_token, "a");
    EXPECT_EQ(s->refresh_token, "r");
    EXPECT_EQ(s->expires_in, 3600u);
    EXPECT_EQ(s->expires_at, 1700000000u);
    ASSERT_TRUE(s->user);
    EXPECT_EQ(s->user->email, "u@x.io");

    // A null optional member reads the same as an absent one; the two tokens get no such leniency,
    // as the next test shows.
    auto nulls = read_gotrue_session(R"({"access_token":"a","refresh_token":"r","expires_in":null,"user":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->expires_in);
    EXPECT_FALSE(nulls->user);

    // A user object without a usable email still yields a user, so the two levels of optional must
    // be checked separately.
    auto no_email = read_gotrue_session(R"({"access_token":"a","refresh_token":"r","user":{"email":null}})");
    ASSERT_TRUE(no_email);
    EXPECT_FALSE(no_email->user->email);
}

// A member of the wrong kind fails the whole record rather than being dropped. The number
// 18446744073709551616 is 2^64, one more than a uint64_t can hold, so it is refused too. A fault
// inside the user object names the inner record, while a user that is no object at all names the
// outer one.
TEST(GoTrueSessionRecord, WrongKindsMakeTheAnswerUnreadable) {
    struct Case {
        const char* text;
        const char* names;  // the record the description must name
    } cases[] = {
        {R"({"refresh_token":"r"})", "struct GoTrueSession"},
        {R"({"access_token":"a"})", "struct GoTrueSession"},
        {R"({"access_token":null,"refresh_token":"r"})", "struct GoTrueSession"},
        {R"({"access_token":5,"refresh_token":"r"})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","expires_in":-1})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"1700000000"})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551616})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","user":"u@x.io"})", "struct GoTrueSession"},
        {R"({"access_token":"a","refresh_token":"r","user":{"email":7}})", "struct GoTrueUser"},
        {R"([{"access_token":"a","refresh_token":"r"}])", "struct GoTrueSession"},
    };
    for (const auto& c : cases) {
        auto r = read_gotrue_session(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
    }
    // Text after the object, empty text and text that is not JSON fail as well; the wording of
    // these errors is left open.
    for (const char* text : {R"({"access_token":"a","refresh_token":"r"} x)", "", "<html>"})
        EXPECT_FALSE(read_gotrue_session(text)) << text;
}

// The refresh token has the wrong kind, so an error must be described while both secrets are at
// hand; a description that echoed its input would contain the marker.
TEST(GoTrueSessionRecord, DescriptionsNeverQuoteValues) {
    auto r = read_gotrue_session(R"({"access_token":"SECRET-ACCESS","refresh_token":{"t":"SECRET-REFRESH"}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
}

TEST(GoTrueErrorRecord, ReadsEachMessageMember) {
    auto e =
        read_gotrue_error(R"({"error":"invalid_grant","error_description":"Invalid login","msg":null,"code":400})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_description, "Invalid login");
    EXPECT_FALSE(e->msg);
    EXPECT_FALSE(e->message);
    // Both members are kept apart in the record; choosing between them is not the reader's work.
    EXPECT_EQ(read_gotrue_error(R"({"msg":"m","message":"x"})")->msg, "m");
    // Every member is optional, so an empty object is a valid error record with nothing in it.
    EXPECT_TRUE(read_gotrue_error("{}"));
    auto wrong = read_gotrue_error(R"({"msg":42})");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("struct GoTrueError"), std::string::npos);
}

TEST(SessionFromGrant, ExpiryFromExpiresAtElseExpiresInElseAnHour) {
    const uint64_t now = 1'700'000'000;
    struct Case {
        std::optional<uint64_t> in, at;
        uint64_t expected;
    } cases[] = {
        {3600, 1'700'000'500, 1'700'000'500},  // expires_at wins
        {{}, 5, 5},                            // a past expires_at is kept as it is
        {120, {}, now + 120},
        {{}, {}, now + 3600},
        {std::numeric_limits<uint64_t>::max(), {}, std::numeric_limits<uint64_t>::max()},
    };
    // In the last case now plus the lifetime would wrap round to 1'699'999'999, a moment already
    // past, so the sum has to stop at the largest value.
    for (const auto& c : cases) {
        Session s = session_from({"a", "r", c.in, c.at, {}}, now);
        EXPECT_EQ(s.expires_at, c.expected);
    }
}

// A missing user and a user without an email both end as an empty string, so a Session alone
// cannot tell them apart.
TEST(SessionFromGrant, EmailFromUserElseEmpty) {
    EXPECT_EQ(session_from({"a", "r", {}, {}, GoTrueUser{"u@x.io"}}, 0).email, "u@x.io");
    EXPECT_EQ(session_from({"a", "r", {}, {}, GoTrueUser{}}, 0).email, "");
    EXPECT_EQ(session_from({"a", "r", {}, {}, {}}, 0).email, "");
    Session s = session_from({"acc", "ref", {}, {}, {}}, 0);
    EXPECT_EQ(s.access_token, "acc");
    EXPECT_EQ(s.refresh_token, "ref");
}

TEST(TokenFreshness, ValidOnlyWhileMoreThanAMinuteIsLeft) {
    const uint64_t now = 1'700'000'000;
    Session s;
    s.expires_at = now + 60;
    EXPECT_FALSE(token_is_fresh(s, now));  // exactly now + 60 counts as expiring
    s.expires_at = now + 61;
    EXPECT_TRUE(token_is_fresh(s, now));
    s.expires_at = 0;
    // With unsigned numbers, expires_at - now would wrap to a huge remainder here and make a
    // long-expired token look fresh.
    EXPECT_FALSE(token_is_fresh(s, now));
    s.expires_at = std::numeric_limits<uint64_t>::max();
    // Only 10 seconds are left, yet now + 60 would wrap to 49 and seem far below the expiry.
    EXPECT_FALSE(token_is_fresh(s, std::numeric_limits<uint64_t>::max() - 10));  // no wrap-around
    EXPECT_TRUE(token_is_fresh(s, 0));
}
