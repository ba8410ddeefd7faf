/*
 * Pins how the text of a response body becomes one JSON value and how that value is wrapped with
 * its status, by feeding parse_body's results straight into api_response.
 */
#include <gtest/gtest.h>

#include "api/service.hpp"

using namespace tevu::api;
using nlohmann::json;

// Text that is not exactly one JSON value becomes an object whose error member holds it trimmed,
// no-break and ideographic spaces included.
TEST(ParseBody, OneJsonValueElseTheTrimmedText) {
    struct Case {
        const char* text;
        json expected;
    } cases[] = {
        {R"({"b":1,"a":[true]})", json{{"a", {true}}, {"b", 1}}},
        {"null", nullptr},
        {" \n[1,2]\n ", json{1, 2}},
        {R"("just text")", "just text"},
        {"1 2", json{{"error", "1 2"}}},
        {"", json{{"error", ""}}},
        {"\n  <html><body>Bad gateway</body></html>\n", json{{"error", "<html><body>Bad gateway</body></html>"}}},
        {"\u00A0oops\u3000", json{{"error", "oops"}}},
        {"{\"a\":1} trailing", json{{"error", "{\"a\":1} trailing"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_body(c.text), c.expected) << c.text;
}

// Comparing dumped text makes member order count: status stays before body, while the body's
// members are sorted at each depth.
TEST(ApiResponse, StatusThenBodyWithBodyMembersSorted) {
    auto body = parse_body(R"({"zeta":1,"alpha":{"y":2,"x":1}})");
    EXPECT_EQ(api_response(200, body).dump(), R"({"status":200,"body":{"alpha":{"x":1,"y":2},"zeta":1}})");
    EXPECT_EQ(api_response(204, parse_body("")).dump(), R"({"status":204,"body":{"error":""}})");
}
