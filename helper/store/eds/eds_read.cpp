/*
 * Reads calendars through Evolution Data Server and turns their iCalendar components into Event
 * records. A range query finds the events concerned; each series among them is fetched again with
 * all its stored components and expanded here, and occurrences that were changed alone take the
 * place of the generated ones by a matching handle. Lookups by identifier split it into source and
 * UID and then work on the same stored components. Read failures are noted in the shared state by
 * source, so readError tells a failed read from an empty one only when asked after the read.
 */
#include "helper/store/eds/eds_store.hpp"

#include <libecal/libecal.h>
#include <libical/ical.h>

#include <set>

#include "helper/store/eds/eds_shared.hpp"
#include "helper/store/eds/eds_time.hpp"
#include "helper/store/ical_rule.hpp"
#include "platform/handle.hpp"

namespace tevu::helper {

using namespace eds;

namespace {

// Any kind other than summary and location is read as a URL, so a new kind needs its own branch
// here.
std::optional<std::string> textOf(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return std::nullopt;
    const char* v = kind == ICAL_SUMMARY_PROPERTY    ? icalproperty_get_summary(p)
                    : kind == ICAL_LOCATION_PROPERTY ? icalproperty_get_location(p)
                                                     : icalproperty_get_url(p);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// What every record carries whatever its occurrence.
Event baseRecord(icalcomponent* c, const std::string& sourceUid) {
    Event e;
    e.id = joinId(sourceUid, icalcomponent_get_uid(c));
    e.calendarId = sourceUid;
    e.title = textOf(c, ICAL_SUMMARY_PROPERTY);
    e.location = textOf(c, ICAL_LOCATION_PROPERTY);
    e.url = textOf(c, ICAL_URL_PROPERTY);
    // iCalendar gives LAST-MODIFIED in UTC, so no TZID is looked up.
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_LASTMODIFIED_PROPERTY))
        e.lastModified = instantOf(icalproperty_get_lastmodified(p), utc());
    return e;
}

// An event as it is stored: its own start and end, and its recurrence.
Event wholeRecord(ECalClient* cl, icalcomponent* c, const std::string& sourceUid) {
    Event e = baseRecord(c, sourceUid);
    e.occurrence = occurrenceHandle(c);
    icalproperty* dtstart = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    // Without a DTSTART the start and end both stay unset.
    if (dtstart) {
        const icaltimetype s = icalproperty_get_dtstart(dtstart);
        icaltimezone* zone = resolveZone(cl, tzidOf(dtstart).c_str());
        e.allDay = s.is_date;
        e.start = instantOf(s, zone);
        e.timeZone = zoneName(dtstart, s, zone);
        e.floating = isFloating(dtstart, s);
        // The end comes from DTEND, else from DURATION, else an all-day event lasts one day; a
        // timed event with none of these has no end. DTEND resolves its own TZID because it may
        // differ from the start's.
        if (icalproperty* dtend = icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY)) {
            e.end = instantOf(icalproperty_get_dtend(dtend), resolveZone(cl, tzidOf(dtend).c_str()));
        } else if (icalproperty* duration = icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY)) {
            // The duration counts in seconds from the start: PT1H30M adds 5400.
            if (e.start)
                e.end = *e.start + std::chrono::seconds(icaldurationtype_as_int(icalproperty_get_duration(duration)));
        } else if (e.allDay && e.start) {
            e.end = *e.start + std::chrono::days(1);
        }
    }
    // A component may hold several RRULEs; those that cannot be converted are left out.
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY))
        if (auto rule = fromIcal(icalproperty_get_rrule(p))) e.recurrence.push_back(std::move(*rule));
    return e;
}

// One series expanded from its master alone: the server's own expansion copies the whole
// component for every occurrence, which made long series the bulk of a snapshot's time.
struct Expansion {
    Event base;                      // what every occurrence shares
    std::string tzid;                // the TZID of the series' start, as stored
    icaltimezone* zone;              // that zone, or UTC; none for floating and all-day series
    std::set<std::string> replaced;  // handles of occurrences stored changed alone
    std::vector<Event>* out;
};

// Called by the generator for each occurrence in the range. It returns TRUE even for the ones it
// skips, because FALSE would end the expansion.
gboolean onOccurrence(ICalComponent*, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
    auto* x = static_cast<Expansion*>(data);
    const auto* s = static_cast<const icaltimetype*>(i_cal_object_get_native(I_CAL_OBJECT(start)));
    if (!s) return TRUE;
    // The occurrence's recurrence identifier: its place in the series, in the series' zone.
    icaltimetype rid = *s;
    // The generator may give the time in a zone other than the series' own, and the handle needs
    // the series' clock time. A floating time drops its zone so that its text carries no 'Z'.
    if (!rid.is_date && x->zone)
        rid = icaltime_convert_to_zone(rid, x->zone);
    else if (!rid.is_date)
        rid.zone = nullptr;
    // Spelled to match occurrenceHandle, because the two are compared as text. A series stored
    // with TZID Europe/Oslo gives "Europe/Oslo|20240105T090000", one in UTC "|20240105T090000Z"
    // and an all-day one "|20240105".
    std::string handle =
        (rid.is_date || !x->zone || x->zone == utc() ? "" : x->tzid) + "|" + icaltime_as_ical_string(rid);
    // The changed version is added from its own component by eventOccurrences; adding this one too
    // would list the occurrence twice.
    if (x->replaced.contains(handle)) return TRUE;
    Event e = x->base;
    e.occurrence = std::move(handle);
    // The zone attached to the time comes first and the series' zone is the fallback. The end
    // falls back to the zone chosen here.
    icaltimezone* zone = s->zone ? const_cast<icaltimezone*>(s->zone) : x->zone;
    e.allDay = s->is_date;
    e.start = instantOf(*s, zone);
    if (const auto* f = end ? static_cast<const icaltimetype*>(i_cal_object_get_native(I_CAL_OBJECT(end))) : nullptr)
        e.end = instantOf(*f, f->zone ? const_cast<icaltimezone*>(f->zone) : zone);
    x->out->push_back(std::move(e));
    return TRUE;
}

// The occurrences of one event that overlap [start, end), from all its stored components:
// a series expanded from its master, the occurrences changed alone where they are now.
void eventOccurrences(ECalClient* cl, const object_slist& comps, Instant start, Instant end,
                      const std::string& sourceUid, const std::string& localZone, std::vector<Event>& out) {
    ICalComponent* master = nullptr;
    std::vector<icalcomponent*> detached;
    for (GSList* l = comps.get(); l; l = l->next) {
        ICalComponent* comp = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data));
        // A RECURRENCE-ID marks an occurrence that was changed alone; the component without one is
        // the master.
        if (icalcomponent_get_first_property(native(comp), ICAL_RECURRENCEID_PROPERTY))
            detached.push_back(native(comp));
        else
            master = comp;
    }
    if (master && e_cal_util_component_has_recurrences(master)) {
        Expansion x{wholeRecord(cl, native(master), sourceUid), "", nullptr, {}, &out};
        // The base is copied into every occurrence, so the series' rule is dropped and the handle
        // left for the callback to fill.
        x.base.recurrence.clear();
        x.base.occurrence.clear();
        if (icalproperty* dtstart = icalcomponent_get_first_property(native(master), ICAL_DTSTART_PROPERTY)) {
            const icaltimetype value = icalproperty_get_dtstart(dtstart);
            x.tzid = tzidOf(dtstart);
            // A UTC start is recognised by its value, since it carries no TZID to resolve. All-day
            // and floating series keep a null zone, which the callback relies on.
            if (!value.is_date && !x.base.floating)
                x.zone = icaltime_is_utc(value) ? utc() : resolveZone(cl, x.tzid.c_str());
        }
        // Must be filled before the expansion, as the callback consults it for each occurrence.
        for (icalcomponent* d : detached) x.replaced.insert(occurrenceHandle(d));
        const auto [from, to] = wholeSeconds(start, end);
        gobject_ptr<ICalTime> a(i_cal_time_new_from_timet_with_zone(from, FALSE, i_cal_timezone_get_utc_timezone()));
        gobject_ptr<ICalTime> b(i_cal_time_new_from_timet_with_zone(to, FALSE, i_cal_timezone_get_utc_timezone()));
        // The call finishes all its callbacks before it returns, so passing the address of a local
        // is sound. The local zone serves for times that carry none.
        e_cal_recur_generate_instances_sync(master, a.get(), b.get(), onOccurrence, &x, e_cal_client_tzlookup_cb, cl,
                                            i_cal_timezone_get_builtin_timezone(localZone.c_str()), nullptr, nullptr);
    } else if (master) {
        // The components come from a lookup by UID, not by range, so the range has to be tested
        // here.
        if (Event whole = wholeRecord(cl, native(master), sourceUid); overlaps(whole, start, end))
            out.push_back(std::move(whole));
    }
    // The test uses the changed time, not the original place: an occurrence moved from inside the
    // range to outside it is left out, and one moved into the range is listed.
    for (icalcomponent* d : detached)
        if (Event e = wholeRecord(cl, d, sourceUid); overlaps(e, start, end)) out.push_back(std::move(e));
}

}  // namespace

namespace eds {

object_slist componentsFor(ECalClient* cl, const std::string& uid, gerror_ptr& error) {
    GSList* raw = nullptr;
    // On failure the list is null and the error is set; loops over the result then run no times.
    if (!e_cal_client_get_objects_for_uid_sync(cl, uid.c_str(), &raw, nullptr, error.out())) return nullptr;
    return object_slist(raw);
}

gobject_ptr<ICalComponent> masterComponent(ECalClient* cl, const std::string& uid, gerror_ptr& error) {
    const object_slist comps = componentsFor(cl, uid, error);
    ECalComponent* pick = nullptr;
    for (GSList* l = comps.get(); l; l = l->next) {
        auto* comp = static_cast<ECalComponent*>(l->data);
        // The first component is taken and gives way only if it is a changed occurrence and a
        // master turns up, so the master wins in whatever order they are stored.
        if (!pick || (!e_cal_component_is_instance(comp) && e_cal_component_is_instance(pick))) pick = comp;
    }
    if (!pick) return nullptr;
    // The list releases its components on return, so the caller gets a clone.
    return gobject_ptr<ICalComponent>(i_cal_component_clone(e_cal_component_get_icalcomponent(pick)));
}

gobject_ptr<ICalComponent> instanceComponent(ECalClient* cl, const std::string& uid, const std::string& handle,
                                             gerror_ptr& error) {
    const object_slist comps = componentsFor(cl, uid, error);
    ICalComponent* master = nullptr;
    for (GSList* l = comps.get(); l; l = l->next) {
        ICalComponent* ic = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data));
        // An occurrence already stored on its own is used as it is, so earlier changes to it are
        // kept.
        if (occurrenceHandle(native(ic)) == handle) return gobject_ptr<ICalComponent>(i_cal_component_clone(ic));
        if (!icalcomponent_get_first_property(native(ic), ICAL_RECURRENCEID_PROPERTY)) master = ic;
    }
    if (!master) return nullptr;
    gobject_ptr<ICalComponent> copy(i_cal_component_clone(master));
    icalcomponent* c = native(copy.get());
    // Without these the copy would itself be a series. It still has the master's start and end;
    // only the new RECURRENCE-ID ties it to the occurrence.
    for (auto kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXRULE_PROPERTY, ICAL_EXDATE_PROPERTY,
                      ICAL_RECURRENCEID_PROPERTY})
        removeAll(c, kind);
    icalproperty* rid = recurrenceIdProperty(handle);
    if (!rid) return nullptr;
    // The component takes ownership of the property, so it is not freed here.
    icalcomponent_add_property(c, rid);
    return copy;
}

}  // namespace eds

std::vector<Event> EdsStore::events(Instant start, Instant end,
                                    const std::optional<std::vector<std::string>>& calendarIds) {
    std::vector<Event> out;
    // No list means every listed calendar; an empty list means none.
    const std::vector<std::string> ids = calendarIds ? *calendarIds : calendarSourceIds();
    const auto [from, to] = wholeSeconds(start, end);
    gchar_ptr query(g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))",
                                    icalUtcText(from).c_str(), icalUtcText(to).c_str()));
    for (const auto& id : ids) {
        ECalClient* cl = client(id);
        // A calendar that cannot be opened is passed over and the others are still read.
        if (!cl) continue;
        GSList* raw = nullptr;
        gerror_ptr error;
        if (!e_cal_client_get_object_list_sync(cl, query.get(), &raw, nullptr, error.out())) {
            state_->failures[id] = error.message("The calendar could not be read.");
            continue;
        }
        object_slist objects(raw);
        // Series are expanded from all their stored components: the server's range query
        // does not always list occurrences that were changed alone.
        std::set<std::string> series;
        // Series UIDs are gathered in a pass of their own, because a changed occurrence may be
        // listed before its master.
        for (GSList* l = objects.get(); l; l = l->next) {
            icalcomponent* c = native(static_cast<ICalComponent*>(l->data));
            if (e_cal_util_component_has_recurrences(static_cast<ICalComponent*>(l->data)))
                series.insert(icalcomponent_get_uid(c) ? icalcomponent_get_uid(c) : "");
        }
        for (GSList* l = objects.get(); l; l = l->next) {
            auto* comp = static_cast<ICalComponent*>(l->data);
            icalcomponent* c = native(comp);
            const char* uid = icalcomponent_get_uid(c);
            if (e_cal_util_component_has_recurrences(comp)) {
                gerror_ptr lookup;
                eventOccurrences(cl, componentsFor(cl, uid ? uid : "", lookup), start, end, id, state_->localZone(),
                                 out);
            } else if (!series.contains(uid ? uid : "")) {
                out.push_back(wholeRecord(cl, c, id));
            }
        }
    }
    return out;
}

void EdsStore::noteLookupError(const std::string& sourceUid, const gerror_ptr& error) {
    // An event that does not exist is a valid answer and must not mark the calendar as unreadable.
    if (error && !error.matches(E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
        state_->failures[sourceUid] = error.message("The calendar could not be read.");
}

std::vector<Event> EdsStore::occurrencesOf(const std::string& eventId, Instant start, Instant end) {
    std::vector<Event> out;
    std::string sourceUid, uid;
    // A malformed identifier gives an empty result without contacting the server.
    if (!splitId(eventId, sourceUid, uid)) return out;
    ECalClient* cl = client(sourceUid);
    if (!cl) return out;
    gerror_ptr error;
    const object_slist comps = componentsFor(cl, uid, error);
    noteLookupError(sourceUid, error);
    eventOccurrences(cl, comps, start, end, sourceUid, state_->localZone(), out);
    return out;
}

std::optional<std::string> EdsStore::readError(const std::string& id) {
    if (id.find('\0') != std::string::npos) return std::nullopt;
    // Takes a calendar id or an event id: "abc/123" and "abc" both give "abc".
    const std::string sourceUid = id.substr(0, id.find(kIdSeparator));
    if (sourceUid.empty()) return std::nullopt;
    // Called for its effect: a calendar not yet tried is opened now, so that a failure is on
    // record for the next line.
    client(sourceUid);
    return state_->failure(sourceUid);
}

std::optional<Event> EdsStore::eventWithIdentifier(const std::string& id) {
    std::string sourceUid, uid;
    if (!splitId(id, sourceUid, uid)) return std::nullopt;
    ECalClient* cl = client(sourceUid);
    if (!cl) return std::nullopt;
    gerror_ptr error;
    gobject_ptr<ICalComponent> comp = masterComponent(cl, uid, error);
    noteLookupError(sourceUid, error);
    if (!comp) return std::nullopt;
    Event e = wholeRecord(cl, native(comp.get()), sourceUid);
    // The identifier names the event as a whole, so no occurrence handle is passed on, even when
    // only a changed occurrence was stored.
    e.occurrence.clear();
    return e;
}

}  // namespace tevu::helper
