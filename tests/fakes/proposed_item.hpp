/*
 * Fills a complete JSON object from a few arguments, with no state and no I/O: the caller sets the
 * title, type, overall confidence, domain identifier and an optional start, while the other fields
 * are constants.
 */
#pragma once
// A proposed item as the service's classifier answers it: a loose create in the life area
// "Home" of the given identifier.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tevu::fakes {

inline nlohmann::json proposed_item(const std::string& title, const std::string& type, double confidence,
                                    const std::string& home_domain_id,
                                    const std::optional<std::string>& starts_at = std::nullopt) {
    using nlohmann::json;
    // The title goes into both intent_text and title. The confidence argument reaches the
    // top-level field only; the domain and project confidences stay at 0.9. Without starts_at the
    // key is still there, holding null, and both branches of that conditional are wrapped in json
    // so that they share one type.
    return {{"intent_text", title},
            {"action", "create"},
            {"target_id", nullptr},
            {"invite", nullptr},
            {"type", type},
            {"title", title},
            {"body", nullptr},
            {"domain",
             {{"match", "Home"},
              {"domain_id", home_domain_id},
              {"confidence", 0.9},
              {"proposed_name", nullptr},
              {"proposed_keywords", json::array()}}},
            {"project",
             {{"decision", "loose"},
              {"project_id", nullptr},
              {"proposed_name", nullptr},
              {"proposed_keywords", json::array()},
              {"confidence", 0.9}}},
            {"starts_at", starts_at ? json(*starts_at) : json(nullptr)},
            {"ends_at", nullptr},
            {"due_at", nullptr},
            {"all_day", false},
            {"tracking_only", false},
            {"recurrence_rule", nullptr},
            {"lifecycle", {{"shape", "standing"}, {"anchor_date", nullptr}, {"cycle", nullptr}}},
            {"confidence", confidence},
            {"needs_user_input", false},
            {"clarifying_question", nullptr}};
}

}  // namespace tevu::fakes
