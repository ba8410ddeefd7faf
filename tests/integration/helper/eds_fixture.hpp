#pragma once
// The test's own access to the private session's calendar server: it makes calendar
// sources and events through libecal and reads the store back after the helper ran.
#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <libical/ical.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/helper/child_process.hpp"

namespace tevu::helper::test {

using Json = nlohmann::json;

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

inline icalcomponent* native(ICalComponent* c) {
    return static_cast<icalcomponent*>(i_cal_object_get_native(I_CAL_OBJECT(c)));
}

// The helper binary under test, run with one command word and the given input.
inline ChildResult helper(const std::string& word, const std::string& input = "") {
    return runChild(TEVU_CALENDAR_BIN, word.empty() ? std::vector<std::string>{} : std::vector<std::string>{word},
                    input);
}

// The answer line as JSON; fails the test unless there is exactly one line that parses.
inline Json answerOf(const ChildResult& r) {
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
}

class Eds {
public:
    static Eds& get() {
        static Eds eds;
        return eds;
    }

    ESourceRegistry* registry() { return registry_.get(); }

    // A calendar source committed to the registry; returns its UID once the registry lists it.
    std::string addCalendar(const std::string& title, const std::string& colour = "", const std::string& uid = "",
                            const std::string& parent = "local-stub", const std::string& backend = "local") {
        const std::string id =
            uid.empty() ? "test-" + std::to_string(++counter_) + "-" + std::to_string(getpid()) : uid;
        GError* error = nullptr;
        Ref<ESource> source(e_source_new_with_uid(id.c_str(), nullptr, &error));
        EXPECT_TRUE(source) << (error ? error->message : "");
        g_clear_error(&error);
        e_source_set_display_name(source.get(), title.c_str());
        if (!parent.empty()) e_source_set_parent(source.get(), parent.c_str());
        auto* ext = static_cast<ESourceCalendar*>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR));
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(ext), backend.c_str());
        if (!colour.empty()) e_source_selectable_set_color(E_SOURCE_SELECTABLE(ext), colour.c_str());
        EXPECT_TRUE(e_source_registry_commit_source_sync(registry_.get(), source.get(), nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            Ref<ESource> seen(e_source_registry_ref_source(registry_.get(), id.c_str()));
            if (seen) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "calendar source did not appear: " << id;
                break;
            }
            while (g_main_context_iteration(nullptr, FALSE)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return id;
    }

    ECalClient* client(const std::string& calendar) {
        auto& slot = clients_[calendar];
        if (!slot) {
            Ref<ESource> source(e_source_registry_ref_source(registry_.get(), calendar.c_str()));
            // The calendar factory can learn of a new source a little after the
            // registry announces it; under load the first connects may miss it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::string last_error;
            while (!slot) {
                GError* error = nullptr;
                slot.reset(E_CAL_CLIENT(e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                                  static_cast<guint32>(-1), nullptr, &error)));
                last_error = error ? error->message : "";
                g_clear_error(&error);
                if (slot || std::chrono::steady_clock::now() > deadline) break;
                while (g_main_context_iteration(nullptr, FALSE)) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(slot) << last_error;
        }
        return slot.get();
    }

    // Stores a VEVENT given as iCalendar text; returns the helper's identifier for it.
    std::string addEvent(const std::string& calendar, const std::string& vevent) {
        Ref<ICalComponent> comp(i_cal_component_new_from_string(vevent.c_str()));
        EXPECT_TRUE(comp) << vevent;
        gchar* uid = nullptr;
        GError* error = nullptr;
        EXPECT_TRUE(e_cal_client_create_object_sync(client(calendar), comp.get(), E_CAL_OPERATION_FLAG_NONE, &uid,
                                                    nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        std::string id = calendar + "/" + (uid ? uid : "");
        g_free(uid);
        return id;
    }

    // Every stored component of an event (master and detached occurrences), as text.
    std::vector<std::string> components(const std::string& helperId) {
        std::vector<std::string> out;
        const auto slash = helperId.find('/');
        GSList* list = nullptr;
        if (!e_cal_client_get_objects_for_uid_sync(client(helperId.substr(0, slash)),
                                                   helperId.substr(slash + 1).c_str(), &list, nullptr, nullptr))
            return out;
        for (GSList* l = list; l; l = l->next) {
            gchar* text = e_cal_component_get_as_string(static_cast<ECalComponent*>(l->data));
            out.emplace_back(text);
            g_free(text);
        }
        g_slist_free_full(list, g_object_unref);
        return out;
    }

    // The master component's property value as text, or "" when it has none.
    std::string property(const std::string& helperId, icalproperty_kind kind) {
        for (const auto& text : components(helperId)) {
            icalcomponent* c = icalcomponent_new_from_string(text.c_str());
            if (!c) continue;
            std::string value;
            const bool master = !icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
            if (icalproperty* p = icalcomponent_get_first_property(c, kind))
                if (const char* v = icalproperty_get_value_as_string(p)) value = v;
            icalcomponent_free(c);
            if (master) return value;
        }
        return "";
    }

    // Start and summary of every occurrence in the window, in time order (expanded from the
    // series itself, which also covers occurrences changed alone).
    std::vector<std::pair<time_t, std::string>> occurrences(const std::string& helperId, time_t from, time_t to) {
        std::vector<std::pair<time_t, std::string>> found;
        const auto slash = helperId.find('/');
        ECalClient* cl = client(helperId.substr(0, slash));
        GSList* list = nullptr;
        if (!e_cal_client_get_objects_for_uid_sync(cl, helperId.substr(slash + 1).c_str(), &list, nullptr, nullptr))
            return found;
        auto cb = [](ICalComponent* comp, ICalTime* start, ICalTime*, gpointer data, GCancellable*,
                     GError**) -> gboolean {
            const char* summary = i_cal_component_get_summary(comp);
            static_cast<std::vector<std::pair<time_t, std::string>>*>(data)->emplace_back(
                i_cal_time_as_timet_with_zone(start, i_cal_time_get_timezone(start)), summary ? summary : "");
            return TRUE;
        };
        for (GSList* l = list; l; l = l->next) {
            auto* comp = static_cast<ECalComponent*>(l->data);
            if (!e_cal_component_is_instance(comp))
                e_cal_client_generate_instances_for_object_sync(cl, e_cal_component_get_icalcomponent(comp), from, to,
                                                                nullptr, cb, &found);
        }
        g_slist_free_full(list, g_object_unref);
        std::sort(found.begin(), found.end());
        return found;
    }

    // Identifiers of the events in a calendar whose URL is the given text.
    std::vector<std::string> withURL(const std::string& calendar, const std::string& url) {
        std::vector<std::string> ids;
        GSList* list = nullptr;
        if (!e_cal_client_get_object_list_sync(client(calendar), "#t", &list, nullptr, nullptr)) return ids;
        for (GSList* l = list; l; l = l->next) {
            icalcomponent* c = native(static_cast<ICalComponent*>(l->data));
            icalproperty* p = icalcomponent_get_first_property(c, ICAL_URL_PROPERTY);
            if (p && url == icalproperty_get_url(p)) ids.push_back(calendar + "/" + icalcomponent_get_uid(c));
        }
        g_slist_free_full(list, g_object_unref);
        return ids;
    }

private:
    Eds() {
        GError* error = nullptr;
        registry_.reset(e_source_registry_new_sync(nullptr, &error));
        if (!registry_) ADD_FAILURE() << "no source registry: " << (error ? error->message : "");
        g_clear_error(&error);
    }
    Ref<ESourceRegistry> registry_;
    std::map<std::string, Ref<ECalClient>> clients_;
    int counter_ = 0;
};

// UTC texts of an instant given as Unix seconds.
inline std::string utcText(time_t t, const char* format) {
    char buf[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}
inline std::string icalUtc(time_t t) { return utcText(t, "%Y%m%dT%H%M%SZ"); }
inline std::string isoUtc(time_t t) { return utcText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// Runs apply with these instructions; the answer, after checking the exit status.
inline Json applyPending(const std::vector<Json>& pending) {
    Json input = Json::object();
    input["pending"] = Json(pending);
    const ChildResult r = helper("apply", input.dump());
    EXPECT_EQ(r.exit, 0);
    return answerOf(r);
}

// The starts of the occurrences as ISO texts.
inline std::vector<std::string> startTexts(const std::vector<std::pair<time_t, std::string>>& occurrences) {
    std::vector<std::string> out;
    for (const auto& o : occurrences) out.push_back(isoUtc(o.first));
    return out;
}

inline std::string vevent(const std::string& body) { return "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\n"; }

}  // namespace tevu::helper::test
