/*
 * Sends a request with the session's token, and after a 401 to the first attempt invalidates the
 * session and goes through token, build and send once more.
 */
#include "platform/bearer.hpp"

#include <variant>

namespace tevu::platform {

Result<HttpOutcome> send_with_bearer(BearerSession& session, const AttemptBuilder& build) {
    for (int attempt = 1;; ++attempt) {
        auto token = session.valid_token();
        if (!token) return fail(token.error());
        // Built anew each time, so a retry does not carry the refused token's header.
        auto request = build();
        if (!request) return fail(request.error());
        request->headers.push_back({"Authorization", "Bearer " + *token});
        if (attempt == 1) request->skip_body_of_status = 401;

        auto outcome = session.send(*request);
        if (auto* response = std::get_if<HttpResponse>(&outcome); response && attempt == 1 && response->status == 401) {
            session.invalidate();
            continue;
        }
        return outcome;
    }
}

}  // namespace tevu::platform
