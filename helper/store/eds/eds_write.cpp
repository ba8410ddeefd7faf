/*
 * Writes events to the calendar server and removes them, one at a time or in batches per calendar.
 * An event is checked first, then turned into a new component or laid over the stored one, and
 * then sent; its zone goes to the server before the component that refers to it. The batch methods
 * answer with one status per input position, hand the cases they cannot group to the single
 * methods, and repeat a refused batch item by item. Components stay owned by smart pointers while
 * the GLib lists passed to the server only borrow them.
 */
#include "helper/store/eds/eds_store.hpp"

#include <libecal/libecal.h>
#include <libical/ical.h>

#include <map>

#include "helper/clock.hpp"
#include "helper/store/eds/eds_shared.hpp"
#include "helper/store/eds/eds_time.hpp"
#include "helper/store/ical_rule.hpp"
#include "platform/handle.hpp"

namespace tevu::helper {

using namespace eds;

namespace {

// The day number may run past the end of the month, which is left to utcMidnight; when that gives
// no instant, the same day comes back.
CivilDate nextDay(const CivilDate& d) {
    auto midnight = utcMidnight(d.year, d.month, d.day + 1);
    return midnight ? utcDate(*midnight) : d;
}

bool before(const CivilDate& a, const CivilDate& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// All-day events span whole days, each named by its UTC midnight whatever the local zone;
// the end date is exclusive and at least the day after.
void writeDates(ECalClient* cl, icalcomponent* c, const Event& e, const std::string& localZone) {
    // All three go before anything is added: a VEVENT may not hold both DTEND and DURATION, and a
    // stored event may have used either.
    removeAll(c, ICAL_DTSTART_PROPERTY);
    removeAll(c, ICAL_DTEND_PROPERTY);
    removeAll(c, ICAL_DURATION_PROPERTY);
    if (e.allDay) {
        const CivilDate first = utcDate(*e.start);
        CivilDate after = nextDay(first);
        if (e.end) {
            CivilDate last = utcDate(*e.end);
            // An end inside a day still covers that day. An end at 3 January 00:00 UTC stays the
            // exclusive date 3 January, while 3 January 12:00 moves it to 4 January.
            if (utcMidnight(last.year, last.month, last.day) != *e.end) last = nextDay(last);
            // The end only ever moves later than the day after the start. With start and end both
            // on 3 January, the exclusive end remains 4 January.
            if (before(after, last)) after = last;
        }
        icalcomponent_add_property(c, icalproperty_new_dtstart(dateValue(first)));
        icalcomponent_add_property(c, icalproperty_new_dtend(dateValue(after)));
        return;
    }
    if (e.floating) {
        // Floating times are written as the local wall clock with neither TZID nor Z, so they must
        // not go through writingZone.
        icalcomponent_add_property(c, icalproperty_new_dtstart(floatingLocal(*e.start, false)));
        if (e.end) icalcomponent_add_property(c, icalproperty_new_dtend(floatingLocal(*e.end, false)));
        return;
    }
    icaltimezone* zone = writingZone(cl, e, localZone);
    icalcomponent_add_property(c, timedProperty(ICAL_DTSTART_PROPERTY, *e.start, zone));
    if (e.end) icalcomponent_add_property(c, timedProperty(ICAL_DTEND_PROPERTY, *e.end, zone));
}

// Replaces the property rather than adding a second one; an absent value therefore clears what the
// stored event had. Only the three kinds below are written back, so another kind would just be
// removed.
void writeText(icalcomponent* c, icalproperty_kind kind, const std::optional<std::string>& value) {
    removeAll(c, kind);
    if (!value) return;
    if (kind == ICAL_SUMMARY_PROPERTY) icalcomponent_add_property(c, icalproperty_new_summary(value->c_str()));
    if (kind == ICAL_LOCATION_PROPERTY) icalcomponent_add_property(c, icalproperty_new_location(value->c_str()));
    if (kind == ICAL_URL_PROPERTY) icalcomponent_add_property(c, icalproperty_new_url(value->c_str()));
}

void stamp(icalcomponent* c, bool created) {
    const icaltimetype now = icaltime_current_time_with_zone(utc());
    removeAll(c, ICAL_LASTMODIFIED_PROPERTY);
    removeAll(c, ICAL_DTSTAMP_PROPERTY);
    icalcomponent_add_property(c, icalproperty_new_lastmodified(now));
    icalcomponent_add_property(c, icalproperty_new_dtstamp(now));
    // Only new events get a creation time; an edited one keeps the CREATED it was stored with.
    if (created) icalcomponent_add_property(c, icalproperty_new_created(now));
}

// Whole events carry their link and recurrence; an occurrence only its own fields.
void writeFields(ECalClient* cl, icalcomponent* c, const Event& e, bool whole, const std::string& localZone) {
    writeText(c, ICAL_SUMMARY_PROPERTY, e.title);
    writeText(c, ICAL_LOCATION_PROPERTY, e.location);
    writeDates(cl, c, e, localZone);
    if (whole) {
        writeText(c, ICAL_URL_PROPERTY, e.url);
        removeAll(c, ICAL_RRULE_PROPERTY);
        // An exclusion rule left from the stored event would go on cutting occurrences out of the
        // new recurrence.
        removeAll(c, ICAL_EXRULE_PROPERTY);
        for (const auto& rule : e.recurrence)
            icalcomponent_add_property(c, icalproperty_new_rrule(toIcal(rule, e.allDay)));
    }
}

// Guards the dereferences further on: writeDates reads the start and createEvents the calendar
// without checking. An end equal to the start is accepted.
std::optional<std::string> unsavable(const Event& e) {
    if (!e.calendarId) return "The event has no calendar.";
    if (!e.start) return "The event has no start date.";
    if (e.end && *e.end < *e.start) return "The start date must be before the end date.";
    return std::nullopt;
}

// The new event then carries the identifier the calendar gave it. `again` when a refused
// batch held the same component: the same UID then makes a second copy impossible, and
// "already there" means that batch wrote it after all.
Status createComponent(ECalClient* cl, const std::string& sourceUid, ICalComponent* comp, Event& e, bool again) {
    gerror_ptr error;
    gchar* created = nullptr;
    const bool saved =
        e_cal_client_create_object_sync(cl, comp, E_CAL_OPERATION_FLAG_NONE, &created, nullptr, error.out());
    // Takes ownership of the returned text, which must live until joinId below has copied it.
    gchar_ptr owned(created);
    if (!saved && !(again && error.matches(E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_ID_ALREADY_EXISTS)))
        return fail(error.message("The event could not be saved."));
    // When the server reports the UID as already there, it returns no text, so the component's own
    // UID is used. A failed save leaves the event's identifier as it was.
    e.id = joinId(sourceUid, created ? created : icalcomponent_get_uid(native(comp)));
    return ok();
}

}  // namespace

gobject_ptr<ICalComponent> EdsStore::newComponent(ECalClient* cl, const Event& e) {
    state_->sendZone(cl, e);
    gobject_ptr<ICalComponent> comp(i_cal_component_new_vevent());
    icalcomponent* c = native(comp.get());
    gchar_ptr fresh(e_util_generate_uid());
    // The UID is fixed before anything is sent. A retry therefore carries the same one, and
    // createEvents can build identifiers without asking the server for them.
    icalcomponent_set_uid(c, fresh.get());
    writeFields(cl, c, e, true, state_->localZone());
    stamp(c, true);
    return comp;
}

gobject_ptr<ICalComponent> EdsStore::editedComponent(ECalClient* cl, const std::string& uid, const Event& e,
                                                     gerror_ptr& error) {
    // An empty occurrence handle stands for the whole event; otherwise only the named instance is
    // fetched and edited.
    const bool whole = e.occurrence.empty();
    gobject_ptr<ICalComponent> comp =
        whole ? masterComponent(cl, uid, error) : instanceComponent(cl, uid, e.occurrence, error);
    // Returns before the zone is sent, so a missing event causes no write. The caller finds the
    // reason in the error, if there was one.
    if (!comp) return comp;
    state_->sendZone(cl, e);
    writeFields(cl, native(comp.get()), e, whole, state_->localZone());
    stamp(native(comp.get()), false);
    return comp;
}

// Whole events of one calendar are written with one call each for the new and the changed
// ones; a refused call is repeated one event at a time, so that each gets its own answer.
std::vector<Status> EdsStore::saveEvents(std::vector<Event>& events) {
    // Every entry starts as a success, so the later passes only have to record failures.
    std::vector<Status> done(events.size(), ok());
    std::vector<size_t> fresh;
    std::map<std::string, std::vector<std::pair<size_t, gobject_ptr<ICalComponent>>>> changed;  // by source UID
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        std::string sourceUid, uid;
        ECalClient* cl = nullptr;
        if (const auto invalid = unsavable(e)) {
            done[i] = fail(*invalid);
        } else if (e.id.empty()) {
            // Only the position is kept; createEvents writes the new identifier into the event
            // itself.
            fresh.push_back(i);
        } else if (!e.occurrence.empty() || !splitId(e.id, sourceUid, uid) || !(cl = client(sourceUid)) ||
                   e_client_is_readonly(E_CLIENT(cl))) {
            done[i] = saveEvent(e, Span::futureEvents);  // with its own message
        } else {
            gerror_ptr error;
            gobject_ptr<ICalComponent> comp = editedComponent(cl, uid, e, error);
            if (!comp) {
                done[i] = fail(error.message("The event is no longer in the calendar."));
                continue;
            }
            changed[sourceUid].emplace_back(i, std::move(comp));
        }
    }
    for (auto& [sourceUid, group] : changed) {
        ECalClient* cl = client(sourceUid);
        GSList* list = nullptr;
        // Prepending and then reversing keeps the input order without walking the list for each
        // item. The list holds plain pointers, so the group must outlive the call.
        for (auto& [i, comp] : group) list = g_slist_prepend(list, comp.get());
        list = g_slist_reverse(list);
        gerror_ptr error;
        const bool saved = e_cal_client_modify_objects_sync(cl, list, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                            nullptr, error.out());
        // Frees the list cells only; the components still belong to the group and are needed for
        // the retry.
        g_slist_free(list);
        if (saved) continue;
        // The same components are sent again, so nothing is fetched or edited twice. An event that
        // succeeds now keeps its initial success.
        for (auto& [i, comp] : group) {
            gerror_ptr single;
            if (!e_cal_client_modify_object_sync(cl, comp.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                 single.out()))
                done[i] = fail(single.message("The event could not be saved."));
        }
    }
    const std::vector<Status> created = createEvents(events, fresh);
    // The results come back in the order of the position list, so entry k belongs to the event at
    // fresh[k].
    for (size_t k = 0; k < fresh.size(); ++k) done[fresh[k]] = created[k];
    return done;
}

std::vector<Status> EdsStore::removeEvents(const std::vector<Event>& events) {
    std::vector<Status> done(events.size(), ok());
    std::map<std::string, std::vector<std::pair<size_t, std::string>>> byCalendar;  // position, uid
    for (size_t i = 0; i < events.size(); ++i) {
        std::string sourceUid, uid;
        // Only whole events with a usable identifier and a reachable calendar are grouped. The
        // rest go through removeEvent, which refuses an occurrence here because the span is not
        // thisEvent.
        if (events[i].occurrence.empty() && splitId(events[i].id, sourceUid, uid) && client(sourceUid))
            byCalendar[sourceUid].emplace_back(i, std::move(uid));
        else
            done[i] = removeEvent(events[i], Span::futureEvents);
    }
    for (const auto& [sourceUid, indices] : byCalendar) {
        GSList* ids = nullptr;
        for (const auto& [i, uid] : indices) ids = g_slist_prepend(ids, e_cal_component_id_new(uid.c_str(), nullptr));
        ids = g_slist_reverse(ids);
        gerror_ptr error;
        const bool removed = e_cal_client_remove_objects_sync(client(sourceUid), ids, E_CAL_OBJ_MOD_ALL,
                                                              E_CAL_OPERATION_FLAG_NONE, nullptr, error.out());
        // Unlike the component lists, this one owns its elements, so the identifiers are freed
        // along with the cells.
        g_slist_free_full(ids, e_cal_component_id_free);
        if (removed) continue;
        for (const auto& [i, uid] : indices) {
            // Part of the refused call may have been carried out: gone is removed.
            gerror_ptr single;
            if (!e_cal_client_remove_object_sync(client(sourceUid), uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                 E_CAL_OPERATION_FLAG_NONE, nullptr, single.out()) &&
                !single.matches(E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
                done[i] = fail(single.message("The event could not be removed."));
        }
    }
    return done;
}

std::vector<Status> EdsStore::createEvents(std::vector<Event>& events, const std::vector<size_t>& which) {
    std::vector<Status> done(which.size(), ok());
    std::map<std::string, std::vector<size_t>> byCalendar;  // positions in `which`
    // The calendar can be dereferenced because saveEvents passes on only events that unsavable
    // accepted.
    for (size_t w = 0; w < which.size(); ++w) byCalendar[*events[which[w]].calendarId].push_back(w);
    for (const auto& [sourceUid, positions] : byCalendar) {
        ECalClient* cl = client(sourceUid);
        if (!cl || e_client_is_readonly(E_CLIENT(cl))) {
            // saveEvent fails on the same condition and supplies the message for each event.
            for (size_t w : positions) done[w] = saveEvent(events[which[w]], Span::futureEvents);
            continue;
        }
        // Keeps the components alive while the list points at them. Growing the vector moves the
        // owning pointers, not the components, so the pointers in the list stay valid.
        std::vector<gobject_ptr<ICalComponent>> comps;
        GSList* list = nullptr;
        for (size_t w : positions) {
            comps.push_back(newComponent(cl, events[which[w]]));
            list = g_slist_prepend(list, comps.back().get());
        }
        list = g_slist_reverse(list);
        gerror_ptr error;
        const bool created =
            e_cal_client_create_objects_sync(cl, list, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, error.out());
        g_slist_free(list);
        for (size_t k = 0; k < positions.size(); ++k) {
            // Two levels of index: with which = {2, 5, 7} and positions = {0, 2}, k = 1 is
            // component 1, result 2 and event 7.
            Event& e = events[which[positions[k]]];
            if (created)
                e.id = joinId(sourceUid, icalcomponent_get_uid(native(comps[k].get())));
            else  // one by one, each with its own answer
                done[positions[k]] = createComponent(cl, sourceUid, comps[k].get(), e, true);
        }
    }
    return done;
}

Status EdsStore::saveEvent(Event& e, Span span) {
    if (const auto invalid = unsavable(e)) return fail(*invalid);
    // Starts as the calendar chosen for a new event. For a stored one splitId overwrites it, so
    // the identifier decides which calendar is written to, not calendarId.
    std::string sourceUid = *e.calendarId, uid;
    if (!e.id.empty() && !splitId(e.id, sourceUid, uid)) return fail("The event is no longer in the calendar.");
    ECalClient* cl = client(sourceUid);
    if (!cl) return fail("The calendar is not available.");
    if (e_client_is_readonly(E_CLIENT(cl))) return fail("The calendar is read-only.");
    // The temporary component lives until the end of this statement, which covers the whole call.
    if (e.id.empty()) return createComponent(cl, sourceUid, newComponent(cl, e).get(), e, false);

    // The span matters only for an occurrence; a whole event is written with E_CAL_OBJ_MOD_ALL
    // whatever was passed.
    if (!e.occurrence.empty() && span != Span::thisEvent) return fail("A series can only be changed as a whole.");
    gerror_ptr error;
    gobject_ptr<ICalComponent> comp = editedComponent(cl, uid, e, error);
    if (!comp) return fail(error.message("The event is no longer in the calendar."));
    const bool whole = e.occurrence.empty();
    if (!e_cal_client_modify_object_sync(cl, comp.get(), whole ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
        return fail(error.message("The event could not be saved."));
    return ok();
}

Status EdsStore::removeEvent(const Event& e, Span span) {
    std::string sourceUid, uid;
    if (!splitId(e.id, sourceUid, uid)) return fail("The event is no longer in the calendar.");
    ECalClient* cl = client(sourceUid);
    if (!cl) return fail("The calendar is not available.");
    gerror_ptr error;
    // Stays null for a whole event, which makes the final call remove every occurrence.
    gchar_ptr rid;
    if (!e.occurrence.empty()) {
        if (span != Span::thisEvent) return fail("A series can only be removed as a whole.");
        gobject_ptr<ICalComponent> holder(i_cal_component_new_vevent());
        icalproperty* p = recurrenceIdProperty(e.occurrence);
        if (!p) return fail("The occurrence is no longer in the calendar.");
        // The holder takes ownership of the property and exists only to have the server library
        // spell out the recurrence identifier.
        icalcomponent_add_property(native(holder.get()), p);
        rid.reset(e_cal_util_component_get_recurid_as_string(holder.get()));
        // The server writes the exclusion from the identifier text alone, which carries no
        // zone: a zoned occurrence is excluded by its UTC instant instead, after its stored
        // copy (if it was changed alone) is removed by its own identifier.
        if (auto instant = utcRecurrenceId(cl, e.occurrence)) {
            gerror_ptr lookup;
            const object_slist comps = componentsFor(cl, uid, lookup);
            for (GSList* l = comps.get(); l; l = l->next) {
                ICalComponent* ic = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data));
                // The master has no RECURRENCE-ID and yields an empty handle, so it is skipped, as
                // are other changed occurrences.
                if (occurrenceHandle(native(ic)) != e.occurrence) continue;
                // Removes the separately stored copy alone. This has to come first, while rid
                // still holds the zoned text that identifies it.
                if (!e_cal_client_remove_object_sync(cl, uid.c_str(), rid.get(), E_CAL_OBJ_MOD_ONLY_THIS,
                                                     E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
                    return fail(error.message("The event could not be removed."));
            }
            // From here rid names the UTC instant: an occurrence at 09:00 in Europe/Berlin in
            // January is excluded as 080000Z.
            rid.reset(g_strdup(instant->c_str()));
        }
    }
    if (!e_cal_client_remove_object_sync(cl, uid.c_str(), rid.get(), rid ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
        return fail(error.message("The event could not be removed."));
    return ok();
}

}  // namespace tevu::helper
