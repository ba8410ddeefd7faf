#pragma once
// What the store's source files share: its state within a run, event identifiers, and
// the stored components of one event.
#include <libecal/libecal.h>
#include <libical/ical.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "helper/clock.hpp"
#include "helper/store/eds/eds_store.hpp"
#include "helper/store/eds/eds_time.hpp"
#include "platform/handle.hpp"

namespace tevu::helper {

namespace eds {

// Source UIDs name key files, so they never hold a '/': the first one splits the pair.
inline constexpr char kIdSeparator = '/';

inline icalcomponent* native(ICalComponent* c) {
    return static_cast<icalcomponent*>(i_cal_object_get_native(I_CAL_OBJECT(c)));
}

inline std::string joinId(const std::string& source, const char* uid) {
    return source + kIdSeparator + (uid ? uid : "");
}

inline bool splitId(const std::string& id, std::string& source, std::string& uid) {
    // The server takes C strings: an id with a NUL would name the event its first part names.
    if (id.find('\0') != std::string::npos) return false;
    const auto at = id.find(kIdSeparator);
    if (at == std::string::npos || at == 0 || at + 1 == id.size()) return false;
    source = id.substr(0, at);
    uid = id.substr(at + 1);
    return true;
}

inline void removeAll(icalcomponent* c, icalproperty_kind kind) {
    while (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
        icalcomponent_remove_property(c, p);
        icalproperty_free(p);
    }
}

// The stored components of one event: the master and its detached occurrences.
object_slist componentsFor(ECalClient* cl, const std::string& uid, gerror_ptr& error);
// The series' master (or, for a lone detached occurrence, that one) as a private copy.
gobject_ptr<ICalComponent> masterComponent(ECalClient* cl, const std::string& uid, gerror_ptr& error);
// One occurrence as its own component: the stored detached copy, or one made from the master.
gobject_ptr<ICalComponent> instanceComponent(ECalClient* cl, const std::string& uid, const std::string& handle,
                                             gerror_ptr& error);

}  // namespace eds

struct EdsStore::State {
    bool registryTried = false;
    gobject_ptr<ESourceRegistry> registry;
    std::map<std::string, gobject_ptr<ECalClient>> clients;  // null: could not connect
    std::set<std::pair<ECalClient*, std::string>> zonesSent;
    std::optional<std::string> localZoneCache;
    // Calendars that could not be opened or read in this run, by source UID, with the reason.
    std::map<std::string, std::string> failures;

    std::optional<std::string> failure(const std::string& sourceUid) const {
        const auto it = failures.find(sourceUid);
        return it == failures.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // The zone does not change within a run; finding it reads files.
    const std::string& localZone() {
        if (!localZoneCache) localZoneCache = localZoneName();
        return *localZoneCache;
    }

    // A zoned time needs its zone's definition in the calendar; send it once per run.
    void sendZone(ECalClient* client, const Event& e) {
        if (e.allDay || e.floating) return;
        icaltimezone* zone = eds::writingZone(client, e, localZone());
        const char* location = zone == eds::utc() ? nullptr : icaltimezone_get_location(zone);
        if (!location || !zonesSent.emplace(client, location).second) return;
        if (ICalTimezone* z = i_cal_timezone_get_builtin_timezone(location))
            e_cal_client_add_timezone_sync(client, z, nullptr, nullptr);
    }
};

}  // namespace tevu::helper
