/*
 * Connects to the source registry and to single calendars on first use, and lists the enabled
 * calendars with their account, colour and access. Each outcome, a failure included, is kept in
 * the state for the life of the store, so later calls get the same answer without another attempt.
 * Every client goes through the registry first, and listing the calendars opens each of them.
 */
#include "helper/store/eds/eds_store.hpp"

#include <libecal/libecal.h>

#include <algorithm>

#include "helper/store/eds/eds_shared.hpp"
#include "platform/handle.hpp"

namespace tevu::helper {

namespace {

// A null or unknown backend name reads as other.
SourceKind kindOf(const char* backend) {
    const std::string name = backend ? backend : "";
    if (name == "local") return SourceKind::local;
    if (name == "caldav") return SourceKind::caldav;
    if (name == "ews" || name == "exchange") return SourceKind::exchange;
    if (name == "webcal") return SourceKind::subscribed;
    if (name == "contacts") return SourceKind::birthdays;
    return SourceKind::other;
}

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb"; anything else reads as no colour.
std::optional<std::vector<double>> parseColour(const char* text) {
    if (!text || text[0] != '#') return std::nullopt;
    const std::string digits(text + 1);
    // What remains is 3, 6, 9 or 12 digits, so each channel has one to four.
    if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
    const size_t width = digits.size() / 3;
    std::vector<double> out;
    for (size_t i = 0; i < 3; ++i) {
        unsigned long value = 0;
        for (size_t k = 0; k < width; ++k) {
            const int d = g_ascii_xdigit_value(digits[i * width + k]);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned long>(d);
        }
        // Dividing by the channel's largest value gives 0 to 1 at any width: in "#ff8000" the
        // pairs give 255/255 = 1, 128/255 = about 0.502 and 0.
        out.push_back(static_cast<double>(value) / static_cast<double>((1ul << (4 * width)) - 1));
    }
    return out;
}

}  // namespace

EdsStore::EdsStore() : state_(std::make_unique<State>()) {}
EdsStore::~EdsStore() = default;

ESourceRegistry* EdsStore::registry() {
    if (!state_->registryTried) {
        // Set before the attempt, so a failed connection is not tried again on each call.
        state_->registryTried = true;
        state_->registry.reset(e_source_registry_new_sync(nullptr, nullptr));
        // The registry is made even when its service cannot be started on the bus; one
        // that answers always lists its built-in sources.
        if (state_->registry && !object_list(e_source_registry_list_sources(state_->registry.get(), nullptr)))
            state_->registry.reset();
    }
    return state_->registry.get();
}

ECalClient* EdsStore::client(const std::string& sourceUid) {
    if (auto it = state_->clients.find(sourceUid); it != state_->clients.end()) return it->second.get();
    // The empty slot is stored first, so every early return below leaves a null that later calls
    // find at once. The reference stays valid because map insertions do not move elements.
    gobject_ptr<ECalClient>& slot = state_->clients[sourceUid];
    ESourceRegistry* reg = registry();
    if (!reg) return nullptr;
    gobject_ptr<ESource> source(e_source_registry_ref_source(reg, sourceUid.c_str()));
    if (!source || !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR)) return nullptr;
    // A finite wait would sit out its whole length on a local calendar.
    gerror_ptr error;
    slot.reset(E_CAL_CLIENT(e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                      static_cast<guint32>(-1), nullptr, error.out())));
    // Only a failed connection leaves a reason; an unknown source, or one that is no calendar,
    // just gives null.
    if (!slot) state_->failures[sourceUid] = error.message("The calendar could not be opened.");
    if (slot)
        if (ICalTimezone* local = i_cal_timezone_get_builtin_timezone(state_->localZone().c_str()))
            e_cal_client_set_default_timezone(slot.get(), local);
    return slot.get();
}

bool EdsStore::hasAccess() { return registry() != nullptr; }

// There is no permission to ask for here, so this is the same reachability test.
bool EdsStore::requestAccess() { return hasAccess(); }

std::optional<std::string> EdsStore::unreachable() {
    if (hasAccess()) return std::nullopt;
    return std::string(kCalendarServiceUnreachable);
}

std::vector<std::string> EdsStore::calendarSourceIds() {
    std::vector<std::string> ids;
    // Goes through the full listing, so it opens every calendar and keeps the sorted order.
    for (const auto& c : calendars()) ids.push_back(c.id);
    return ids;
}

std::vector<Calendar> EdsStore::calendars() {
    std::vector<Calendar> out;
    ESourceRegistry* reg = registry();
    if (!reg) return out;
    // Disabled calendars are left out of the list.
    object_list sources(e_source_registry_list_enabled(reg, E_SOURCE_EXTENSION_CALENDAR));
    for (GList* l = sources.get(); l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        Calendar c;
        // This UID is also the key for client() and the first half of every event identifier.
        c.id = e_source_get_uid(source);
        const char* name = e_source_get_display_name(source);
        c.title = name ? name : "";
        auto* ext = static_cast<ESourceCalendar*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        if (const char* parentUid = e_source_get_parent(source); parentUid && *parentUid) {
            if (gobject_ptr<ESource> parent{e_source_registry_ref_source(reg, parentUid)}) {
                const char* title = e_source_get_display_name(parent.get());
                // The kind comes from the calendar's own backend, the title from its parent.
                // Without a parent that can be found, the source stays unset.
                c.source = Source{kindOf(e_source_backend_get_backend_name(E_SOURCE_BACKEND(ext))), title ? title : ""};
            }
        }
        // The colour string is a copy that has to be freed, which the handle does.
        gchar_ptr colour(e_source_selectable_dup_color(E_SOURCE_SELECTABLE(ext)));
        c.colour = parseColour(colour.get());
        out.push_back(std::move(c));
    }
    // The registry keeps no order of its own; titles first keeps listings stable and readable.
    std::sort(out.begin(), out.end(),
              [](const Calendar& a, const Calendar& b) { return std::tie(a.title, a.id) < std::tie(b.title, b.id); });
    for (auto& c : out) {
        // Whether a calendar is writable is known only from an open client. One that cannot be
        // opened stays in the list and carries the recorded reason instead.
        if (ECalClient* cl = client(c.id))
            c.writable = !e_client_is_readonly(E_CLIENT(cl));
        else
            c.readError = state_->failure(c.id);
    }
    return out;
}

}  // namespace tevu::helper
