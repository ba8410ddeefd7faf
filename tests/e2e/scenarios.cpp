// The scenarios: each drives the real application only through the keyboard, the
// mouse and the tray, and judges it by what the fake service received, the files on
// disk, the calendar store and the screen.
#include <filesystem>
#include <fstream>

#include "generated/build_settings.hpp"
#include "tests/e2e/scenario.hpp"
#include "tests/e2e/service.hpp"
#include "tests/fakes/release_bundle.hpp"
#include "tests/fakes/release_keys.hpp"
#include "tests/integration/eventkit/fake_service.hpp"

#ifndef TEVU_E2E_KEY_DIR
#error "the e2e build names the folder of its release key"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace tevu::e2e {

namespace {

using namespace xtest;

// One string names this calendar everywhere: it goes to the fake service, into the request to the
// calendar helper, and is compared with the logicalKey the app sends. The three parts between the
// bars must match exactly, or the lookups find nothing.
constexpr const char* kPersonal = "local|On This Computer|Personal";
// No text is read from the screen. A scenario takes a colour found inside a window as proof that
// the element drawn in it is there, so a change of either colour in the pages has to be made here
// too.
constexpr const char* kAccentText = "#C0431F";  // links and the calendar-sync line
constexpr const char* kDanger = "#B3402F";      // error text

// The pieces every scenario starts from: the fakes on their fixed addresses and a
// desktop session with nothing of ours running yet.
struct Stage {
    // Members are destroyed in reverse order, so the desktop goes before the service and the fakes
    // still answer while the session is being taken down. Swapping the two would reverse that.
    Service service;
    Desktop desk;
    // Used by the destructor to place the request log, next to the screenshots the desktop takes
    // through the same artifacts.
    Artifacts artifacts;
    explicit Stage(Scenario& s) : desk(s.artifacts), artifacts(s.artifacts) {}
    // What the service saw, for reading after a failure.
    ~Stage() {
        // The destructor body runs before any member is destroyed, so the service can still be
        // read here. It also runs when a Stop unwinds the scenario, because the stage is a local
        // variable of each one.
        std::ofstream out(artifacts.file("requests.txt"));
        // One line per request, with the body cut at 300 characters; the question mark appears
        // only if there was a query. An agenda request starts as "GET
        // /api/agenda?days=7&summary=1".
        for (const auto& r : service.backend.received())
            out << r.method << " " << r.path << (r.has_query ? "?" + r.query : "") << " " << r.body.substr(0, 300)
                << "\n";
    }
};

// Reads the token from outside the app, under the same attributes that signed_in_before writes.
// The exit status is ignored: when there is no such entry the output is empty, and callers test
// for that.
std::string keyring_token() {
    std::string out;
    e2e::run({"secret-tool", "lookup", "service", "com.tevu.desktop", "account", "supabase-refresh-token"}, &out);
    return out;
}

// The state a sign-in on an earlier day left behind: a refresh token in the secret store.
void signed_in_before(Scenario& s, Stage& st) {
    // secret-tool takes the secret from its standard input, not from the arguments. This has to
    // run before the app is started, so that the app finds the token when it restores its session.
    int rc = run_with_input(
        {"secret-tool", "store", "--label=quorvel", "service", "com.tevu.desktop", "account", "supabase-refresh-token"},
        st.service.stored_refresh_token());
    s.require(rc == 0, "could not seed the secret store (secret-tool " + std::to_string(rc) + ")");
}

// Asks the X server again on each call. A window that is gone counts as height 0, which neither
// palette_idle nor palette_tall accepts.
int height_of(unsigned long id) {
    auto w = refresh(id);
    return w ? w->height : 0;
}

// The palette page fits its window to what it shows: the compose row (with a notice
// at most) is short; the sign-in form and the review are taller. Until the page has
// fitted it the window keeps its created height, and until it has drawn it is black.
constexpr int kCreatedPaletteHeight = 132, kIdlePaletteMax = 150;
// A height of 96 passes once the window is painted; 151 is too tall, and 132 is refused although
// it lies below the limit, because it cannot be told from a window the page has not fitted yet. A
// compose row that really came out at 132 would therefore never count as idle.
bool palette_idle(Desktop& desk, unsigned long id) {
    int h = height_of(id);
    return h > 40 && h <= kIdlePaletteMax && h != kCreatedPaletteHeight && desk.painted(id);
}
// The created height needs no test of its own here: 132 is already below the limit of 150. Sign-in
// form and review look the same to this function, so the caller must know which one it expects.
bool palette_tall(Desktop& desk, unsigned long id) { return height_of(id) > kIdlePaletteMax && desk.painted(id); }

// The agenda card is drawn once it shows the calendar-sync line (in the accent's text colour).
bool dropdown_drawn(Desktop& desk, unsigned long id) {
    // The order of the conditions matters: the window is only dereferenced once refresh has found
    // it, and the screen is only searched while the window is mapped.
    auto w = refresh(id);
    return w && mapped(id) && desk.find_colour(*w, kAccentText).has_value();
}

// Waits until the window keeps its height over a few polls: the page has fitted it.
void settled_height(unsigned long id) {
    // Starting from -1, which no window has as a height, makes the first reading count as a
    // change.
    int last = -1, same = 0;
    // The result of the wait is dropped on purpose of flow: after five seconds the caller goes on
    // with whatever height there is, and its own checks decide. A window that is gone reads 0 each
    // time and settles as well.
    wait_until(
        [&] {
            // Readings of 132, 210, 210, 210, 210 give counts of 0, 0, 1, 2, 3, so the wait ends
            // at the fifth poll, after four equal heights in a row. Any change in between starts
            // the count again.
            int h = height_of(id);
            same = h == last ? same + 1 : 0;
            last = h;
            return same >= 3;
        },
        5s, 100ms);
}

// Starts the app and waits for its windows.
Desktop::Resident launch(Scenario& s, Stage& st, std::vector<std::string> env = {}) {
    // Extra environment entries go to the app alone. The ids returned stay useful for the life of
    // this app process; position and size are read anew with refresh, since the pages resize their
    // windows.
    st.desk.start_app(std::move(env));
    auto w = st.desk.resident();
    s.require(w.has_value(), "the resident windows never appeared");
    return *w;
}

// The pages have started: the palette page has read its context for the signed-in
// user.
void pages_ready(Scenario& s, Stage& st) {
    // The predicate looks at the requests recorded so far, so a profile read that arrived before
    // this call counts too.
    s.require(st.service.backend.wait_until(
                  [&] { return !st.service.backend.received("GET", "/rest/v1/profiles").empty(); }, 30s),
              "the palette page never read its context");
}

// Summons the palette and waits until the page shows its signed-in compose row.
void summon_signed_in(Scenario& s, Stage& st, const Desktop::Resident& w) {
    // The keyboard has to be in the palette before anything is typed, otherwise the keystrokes
    // would land in another window. That is why both steps here end the scenario instead of only
    // noting a problem.
    s.require(st.desk.summon(w.palette.id), "Ctrl+Alt+Space did not bring up the palette with the keyboard");
    // If the session was not restored, the page shows the taller sign-in form, the wait runs out,
    // and the height in the message tells the two cases apart.
    s.require(wait_until([&] { return palette_idle(st.desk, w.palette.id); }, 15s),
              "the palette did not show the compose row of a signed-in user (height " +
                  std::to_string(height_of(w.palette.id)) + ")");
}

// Compares the whole transcript, so the words must be exactly what was typed. Bodies that are not
// objects are skipped first, because value() throws on them. The size of the result is what the
// "filed once" checks count.
std::vector<json> captures_of(Stage& st, const std::string& words) {
    std::vector<json> out;
    for (auto& b : st.service.bodies("POST", "/api/capture"))
        if (b.is_object() && b.value("transcript", "") == words) out.push_back(b);
    return out;
}

// Returns the oldest filing of these words. The list is assigned inside the predicate, so the one
// that ended the wait is the one returned, and require has thrown before front() if the list is
// still empty.
json await_capture(Scenario& s, Stage& st, const std::string& words) {
    std::vector<json> found;
    s.require(st.service.backend.wait_until([&] { return !(found = captures_of(st, words)).empty(); }, 20s),
              "the service never received the filing of \"" + words + "\"");
    return found.front();
}

// Only reports whether the colour turned up in time; the caller chooses between noting a problem
// and ending the scenario. The window is looked up again at each poll because it may move or
// change size meanwhile.
bool shows_colour(Desktop& desk, unsigned long id, const char* hex, std::chrono::milliseconds deadline) {
    return wait_until(
        [&] {
            auto w = refresh(id);
            return w && desk.find_colour(*w, hex).has_value();
        },
        deadline, 200ms);
}

// ------------------------------------------------------------------ sign in

void sign_in_from_the_palette(Scenario& s) {
    // No token is seeded here, so the palette has to open on the sign-in form.
    Stage st(s);
    auto w = launch(s, st);
    s.require(st.desk.summon(w.palette.id), "Ctrl+Alt+Space did not bring up the palette");
    s.require(wait_until([&] { return palette_tall(st.desk, w.palette.id); }, 15s),
              "the palette showed no sign-in form");
    st.desk.screenshot("1-sign-in-form", refresh(w.palette.id));

    // A mistyped password first: the form says so and stays.
    st.desk.type(kEmail);
    st.desk.key("Tab");
    st.desk.type("correct battery");
    st.desk.key("Return");
    // Refused attempts count as password grants too: the wrong password makes it 1, the right one
    // further down makes it 2. Waiting for the exact count also shows that one press of Enter
    // sends one request.
    s.require(st.service.backend.wait_until([&] { return st.service.backend.grants("password") == 1; }, 10s),
              "Enter on the form sent no sign-in");
    s.check(shows_colour(st.desk, w.palette.id, kDanger, 10s), "the refused sign-in showed no error text");
    st.desk.screenshot("2-wrong-password", refresh(w.palette.id));
    s.check(palette_tall(st.desk, w.palette.id), "the palette left the sign-in form after a refused password");
    s.check(keyring_token().empty(), "a refused sign-in stored a token");

    // Both fields are typed again from the e-mail on. This relies on the form having returned the
    // keyboard to the e-mail field, with nothing left in the fields that the new text would be
    // added to.
    st.desk.type(kEmail);
    st.desk.key("Tab");
    st.desk.type(kPassword);
    st.desk.key("Return");
    s.require(st.service.backend.wait_until([&] { return st.service.backend.grants("password") == 2; }, 10s),
              "the second sign-in was never sent");
    s.require(wait_until([&] { return palette_idle(st.desk, w.palette.id); }, 15s),
              "after signing in the palette did not turn to the compose row");
    st.desk.screenshot("3-signed-in", refresh(w.palette.id));

    // The newest token request is the accepted one, as the refused attempt came before it.
    auto grant = st.service.backend.received("POST", "/auth/v1/token").back();
    s.check(json::parse(grant.body, nullptr, false).value("email", "") == kEmail, "the grant carried another e-mail");
    std::string stored = keyring_token();
    // The stored token has to begin with "rt-" and end with the e-mail of the user who signed in,
    // so a token of another account or of another kind fails. The value itself is not fixed in
    // advance.
    s.check(stored.starts_with("rt-") && stored.ends_with(kEmail),
            "the secret store holds no refresh token of the session: \"" + stored + "\"");
    // The context reads went to the backend with the new session's token.
    auto reads = st.service.backend.received("GET", "/rest/v1/domains");
    // The emptiness test comes first because back() needs at least one element. The newest read is
    // the one looked at, since it follows the sign-in.
    s.check(!reads.empty() && st.service.backend.access_token_live(reads.back().bearer()),
            "the palette read its context without the session's token");

    // Started before anyone signed in, the launch-time calendar sync had nothing to do: it
    // is no sync failure, and it goes ahead once the user has signed in.
    s.check(st.service.backend.wait_until(
                [&] { return !st.service.backend.received("GET", "/api/eventkit/calendars").empty(); }, 30s),
            "the launch-time calendar sync did not run after the sign-in");
    // The message is put together before check looks at the condition, so read_file runs here even
    // when the file does not exist, which is the good case.
    s.check(!fs::exists(st.desk.data_folder() / "eventkit-last-error"),
            "a sync issue was recorded: " + read_file((st.desk.data_folder() / "eventkit-last-error").string()));

    st.desk.key("Escape");
    s.check(wait_until([&] { return !mapped(w.palette.id); }, 10s), "Escape did not dismiss the palette");
}

// ------------------------------------------------------------------ capture, toast, undo

void capture_toast_and_undo(Scenario& s) {
    Stage st(s);
    signed_in_before(s, st);
    // The other window is opened before the app so that it owns the keyboard from the start. Its
    // id is then the reference for two checks: starting the app must not take the focus, and
    // filing must give it back.
    unsigned long other = st.desk.start_other_window();
    s.require(other != 0, "the other application's window never took the keyboard");
    auto w = launch(s, st);
    s.require(wait_until([&] { return active_window() == other; }, 10s), "starting the app took the keyboard away");
    st.desk.screenshot("0-another-window");
    summon_signed_in(s, st, w);
    st.desk.screenshot("1-summoned-over-another-window");

    st.desk.type("buy oat milk");
    st.desk.screenshot("2-typed", refresh(w.palette.id));
    st.desk.key("Return");
    json filed = await_capture(s, st, "buy oat milk");
    // The indices are positions in parsed_result, so [0] files the first item. The review scenario
    // shows the difference, with two items sent and one index.
    s.check(filed["indices"] == json::array({0}), "filed indices " + filed["indices"].dump());
    // The transcript stays as typed, in lower case, while the title comes from the classification
    // with a capital letter. Both are compared exactly.
    s.check(filed["parsed_result"][0].value("title", "") == "Buy oat milk", "filed " + filed["parsed_result"].dump());
    s.check(filed.value("client_key", "").size() >= 32, "the filing carried no client key");

    s.require(wait_until([&] { return mapped(w.toast.id); }, 10s), "no receipt toast after filing");
    // Both positions are read once the toast is up. The palette is hidden by then, but its window
    // still exists and keeps its place, so the two can be compared.
    auto toast = refresh(w.toast.id);
    auto palette = refresh(w.palette.id);
    st.desk.screenshot("3-toast", toast);
    s.check(!mapped(w.palette.id), "the palette stayed up beside the toast");
    // With the palette at 600,200 the toast has to be at 705,200: shifted right by 105 pixels and
    // level with the palette's top edge.
    if (toast && palette)
        s.check(toast->x == palette->x + 105 && toast->y == palette->y,
                "the toast is not where the palette was: toast " + std::to_string(toast->x) + "," +
                    std::to_string(toast->y) + ", palette " + std::to_string(palette->x) + "," +
                    std::to_string(palette->y));
    s.check(wait_until([&] { return active_window() == other; }, 5s),
            "the keyboard did not go back to the other window after filing");

    // The Undo chip sits at the toast's right end.
    s.require(toast.has_value(), "the toast window went away");
    // The click lands 40 pixels in from the right edge and halfway down. For a toast at 705,200
    // that is 400 wide and 60 high, that is the point 1065,230. A narrower or moved chip needs
    // another offset.
    st.desk.click(toast->x + toast->width - 40, toast->y + toast->height / 2);
    s.require(st.service.backend.wait_until(
                  [&] { return !st.service.backend.received("DELETE", "/api/items/item-1").empty(); }, 10s),
              "Undo on the toast did not take the item back at the service");
    s.check(wait_until([&] { return !mapped(w.toast.id); }, 10s), "the toast stayed after Undo");
    // The compose row would stay below the height limit, so a tall palette is the sign that the
    // items came back for review and not an empty line.
    s.check(wait_until([&] { return palette_tall(st.desk, w.palette.id); }, 10s),
            "after Undo the palette did not come back with the items to review");
    st.desk.screenshot("4-after-undo", refresh(w.palette.id));
    // Counted at the end, after filing, Undo and the return of the palette, so that a second
    // filing set off by any of them shows up.
    s.check(captures_of(st, "buy oat milk").size() == 1, "the capture was filed more than once");
}

// ------------------------------------------------------------------ review, one card dropped

void review_with_a_dropped_card(Scenario& s) {
    Stage st(s);
    // Set before the app starts, so the answer is ready for the sentence typed below, which
    // contains this word. The item at 0.62 is the one meant to be too unsure to file straight
    // away; the task at 0.95 comes along as the second card.
    st.service.classify_as("dentist",
                           {{"items", json::array({proposed_item("Dentist", "event", 0.62, test::iso_in_days(2, 9)),
                                                   proposed_item("Call mum", "task", 0.95)})},
                            {"readback", "An event and a task."}});
    signed_in_before(s, st);
    auto w = launch(s, st);
    summon_signed_in(s, st, w);
    st.desk.type("dentist tuesday at nine and call mum");
    st.desk.key("Return");
    s.require(wait_until([&] { return palette_tall(st.desk, w.palette.id); }, 15s),
              "an unsure classification did not open the review");
    st.desk.screenshot("1-review", refresh(w.palette.id));

    // From the correction field back to the last card's keep toggle, and off.
    for (int i = 0; i < 3; ++i) st.desk.key("shift+Tab");
    // The three steps back follow the tab order of the review. A control added between the toggle
    // and the correction field would make the space bar act on something else, and the indices
    // check below would fail.
    st.desk.key("space");
    st.desk.screenshot("2-second-card-dropped", refresh(w.palette.id));
    st.desk.key("Return");

    json filed = await_capture(s, st, "dentist tuesday at nine and call mum");
    // Dropping a card does not shorten the list of items. Dentist is 0 and "Call mum" is 1, so
    // with the second card off the filing carries both items and the indices [0].
    s.check(filed["indices"] == json::array({0}), "the dropped card was filed too: indices " + filed["indices"].dump());
    s.check(filed["parsed_result"].size() == 2 && filed["parsed_result"][0].value("title", "") == "Dentist",
            "the review sent other items: " + filed["parsed_result"].dump());
    s.check(wait_until([&] { return mapped(w.toast.id); }, 10s), "no receipt toast after saving the review");
    st.desk.screenshot("3-toast", refresh(w.toast.id));
    // Counts filings of any words, unlike captures_of, so one made under a different transcript is
    // noticed too.
    s.check(st.service.bodies("POST", "/api/capture").size() == 1, "more than one filing");
}

// ------------------------------------------------------------------ offline queue

fs::path pending_file(Stage& st) { return st.desk.data_folder() / "queue" / "pending.json"; }

// Text that is not a JSON list, such as a file caught while it is being written, gives an empty
// list and no exception. Callers that poll simply look again.
json pending(Stage& st) {
    json list = json::parse(read_file(pending_file(st).string()), nullptr, false);
    return list.is_array() ? list : json::array();
}

// The pending entry of these words, once the palette has queued them.
json await_queued(Scenario& s, Stage& st, const std::string& words) {
    // Starts as null and becomes an object when a matching entry is copied in, which is what the
    // predicate tests. If several entries have the same words, the last one in the file is
    // returned.
    json entry;
    s.require(wait_until(
                  [&] {
                      for (auto& e : pending(st))
                          if (e.value("transcript", "") == words) entry = e;
                      return entry.is_object();
                  },
                  20s),
              "the capture of \"" + words + "\" never reached the offline queue on disk");
    return entry;
}

void offline_capture_is_queued_and_replayed_once(Scenario& s) {
    Stage st(s);
    signed_in_before(s, st);
    auto w = launch(s, st);
    summon_signed_in(s, st, w);
    // The context has to be in before the service goes away. Otherwise the scenario would also be
    // testing a palette that never loaded, and not just a filing that fails.
    s.require(st.service.backend.wait_until(
                  [&] { return !st.service.backend.received("GET", "/rest/v1/domains").empty(); }, 10s),
              "the palette never read its context");

    // Only the service is switched off here and backend_online is left alone, so the session stays
    // usable. The offline restart below takes both away.
    st.service.service_online(false);
    st.desk.type("call the plumber");
    st.desk.key("Return");
    // The entry is kept because its id is compared with the key of the replayed filing later on.
    json entry = await_queued(s, st, "call the plumber");
    s.check(entry.value("kind", "") == "text", "queued as " + entry.dump());
    s.check(wait_until([&] { return palette_idle(st.desk, w.palette.id); }, 10s),
            "the palette did not return to compose");
    st.desk.screenshot("1-queued-offline", refresh(w.palette.id));
    s.check(captures_of(st, "call the plumber").empty(), "a filing got through while the service was down");
    st.desk.key("Escape");
    s.require(wait_until([&] { return !mapped(w.palette.id); }, 10s), "Escape did not dismiss the palette");

    st.service.service_online(true);
    // Nothing is typed before the replay is awaited: bringing up the palette again is the only
    // step here that can set it off.
    summon_signed_in(s, st, w);
    json replayed = await_capture(s, st, "call the plumber");
    // The id given on queueing must come back as the client_key of the filing. A new key made at
    // replay time would pass the other checks and fail only this one.
    s.check(replayed.value("client_key", "") == entry.value("id", ""),
            "the replay did not carry the queued entry's key");
    // The filing reaches the service before the app can take the entry off the disk, so this has
    // to wait and not look just once.
    s.check(wait_until([&] { return pending(st).empty(); }, 10s), "the replayed entry stayed in the queue");

    // One more capture: by the time it is filed the replay pass of this summon is over.
    st.desk.type("water the plants");
    st.desk.key("Return");
    await_capture(s, st, "water the plants");
    s.check(captures_of(st, "call the plumber").size() == 1,
            "the queued capture was filed " + std::to_string(captures_of(st, "call the plumber").size()) + " times");
    s.check(pending(st).empty(), "the queue is not empty at the end: " + pending(st).dump());
    st.desk.screenshot("2-back-online", refresh(w.toast.id));
}

// Started without network, with the session of an earlier day in the secret store: the
// palette takes the capture and queues it; back online, it is filed once.
void offline_restart_takes_a_capture(Scenario& s) {
    Stage st(s);
    signed_in_before(s, st);
    // Read before the app runs, as the reference for the check that an offline start leaves the
    // token untouched.
    std::string stored = keyring_token();
    // Both are off before the launch, so the app never gets an answer with which to restore its
    // session.
    st.service.service_online(false);
    st.service.backend_online(false);
    auto w = launch(s, st);
    // Not summon_signed_in, which accepts the first moment the compose row is seen and ends the
    // scenario otherwise. Here the page is first left to settle, and a wrong form is noted as a
    // problem.
    s.require(st.desk.summon(w.palette.id), "Super+Shift+Space did not bring up the palette");
    s.require(wait_until([&] { return height_of(w.palette.id) != kCreatedPaletteHeight; }, 15s),
              "the palette page never drew");
    // Judging only after the height has settled catches a page that shows the compose row briefly
    // and then turns to the sign-in form.
    settled_height(w.palette.id);
    s.check(palette_idle(st.desk, w.palette.id),
            "started offline with a stored session, the palette did not show the compose row (height " +
                std::to_string(height_of(w.palette.id)) + ")");
    st.desk.screenshot("1-offline-compose", refresh(w.palette.id));

    st.desk.type("call the plumber");
    st.desk.key("Return");
    json entry = await_queued(s, st, "call the plumber");
    s.check(wait_until([&] { return palette_idle(st.desk, w.palette.id); }, 10s),
            "the palette did not return to compose after queueing");
    st.desk.screenshot("2-queued", refresh(w.palette.id));
    // Compared as a whole: with no backend to hand out a new token, any difference means the app
    // dropped or overwrote the stored one.
    s.check(keyring_token() == stored, "the stored session was not kept while offline");
    st.desk.key("Escape");
    s.require(wait_until([&] { return !mapped(w.palette.id); }, 10s), "Escape did not dismiss the palette");

    st.service.backend_online(true);
    st.service.service_online(true);
    summon_signed_in(s, st, w);
    json filed = await_capture(s, st, "call the plumber");
    s.check(filed.value("client_key", "") == entry.value("id", ""), "the replay did not carry the queued entry's key");
    s.check(wait_until([&] { return pending(st).empty(); }, 10s), "the replayed entry stayed in the queue");
    // Zero password grants over the whole scenario means the session came back from the stored
    // token alone.
    s.check(st.service.backend.grants("password") == 0, "the user was asked for the password again");
}

// ------------------------------------------------------------------ restart keeps the session

// Quit from the status icon's menu: its last item.
void quit_from_tray(Scenario& s, Stage& st) {
    // Button 3 is the right mouse button and opens the menu; the dropdown scenarios use button 1,
    // the left one.
    st.desk.click_tray(3);
    auto menu = st.desk.tray_menu();
    s.require(menu.has_value(), "a right click on the icon opened no menu");
    st.desk.screenshot("tray-menu", menu);
    // Clicks the middle of the menu, 14 pixels above its lower edge. A menu at 1600,30 that is 200
    // wide and 90 high is clicked at 1700,106. An item added below Quit would be hit in its place.
    // The function returns at once, so the caller waits for the exit.
    st.desk.click(menu->x + menu->width / 2, menu->y + menu->height - 14);
}

void restart_keeps_the_session(Scenario& s) {
    Stage st(s);
    // The tray comes up before the app, so there is a place for the icon when the app starts.
    s.require(st.desk.start_tray(), "the tray did not start");
    auto first = launch(s, st);
    s.require(st.desk.summon(first.palette.id), "Ctrl+Alt+Space did not bring up the palette");
    s.require(wait_until([&] { return palette_tall(st.desk, first.palette.id); }, 15s), "no sign-in form");
    st.desk.type(kEmail);
    st.desk.key("Tab");
    st.desk.type(kPassword);
    st.desk.key("Return");
    s.require(wait_until([&] { return palette_idle(st.desk, first.palette.id); }, 15s), "signing in did not work");
    // Kept for the last check of the scenario, which compares it with the token stored after the
    // restart.
    std::string before = keyring_token();
    s.require(!before.empty(), "nothing in the secret store after signing in");

    // The palette's overlay covers the tray while it is up.
    st.desk.key("Escape");
    s.require(wait_until([&] { return !mapped(first.palette.id); }, 10s), "Escape did not dismiss the palette");
    quit_from_tray(s, st);
    s.require(st.desk.app().wait_exit(15s).has_value(), "Quit did not end the app");
    // The process being gone is not taken as enough: the name has to be free as well before the
    // next launch, so that everything after it is judged on the new instance alone.
    s.require(wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s), "the app kept its bus name");

    // The new process has windows of its own; the ids in first belong to the one that ended and
    // must not be used from here on.
    auto w = launch(s, st);
    s.require(st.desk.summon(w.palette.id), "the new instance did not summon");
    s.require(wait_until([&] { return palette_idle(st.desk, w.palette.id); }, 15s),
              "after the restart the palette asked to sign in again");
    st.desk.screenshot("1-after-restart", refresh(w.palette.id));
    // The one password grant is the sign-in typed at the beginning. A second would mean the
    // restart did not use the stored token, and the next line asks for the refresh that shows it
    // did.
    s.check(st.service.backend.grants("password") == 1, "the restart signed in with the password again");
    s.check(st.service.backend.grants("refresh_token") >= 1, "the session was not restored from the stored token");

    st.desk.type("book the car service");
    st.desk.key("Return");
    await_capture(s, st, "book the car service");
    auto sent = st.service.backend.received("POST", "/api/capture");
    s.check(!sent.empty() && st.service.backend.access_token_live(sent.back().bearer()),
            "the filing after the restart carried no live token");
    std::string after = keyring_token();
    // An empty token also differs from the earlier one, so emptiness is tested on its own. Without
    // that, a token deleted at restart would look like a rotated one.
    s.check(!after.empty() && after != before, "the rotated refresh token was not stored");
}

// ------------------------------------------------------------------ the tray's dropdown

void tray_dropdown_shows_agenda_and_sync(Scenario& s) {
    Stage st(s);
    // Calendar and event are in place before the launch, so the sync that runs at start has
    // something to do.
    st.service.enable_calendar(kPersonal);
    st.service.add_calendar_item("cal-1", kPersonal, "Team review", test::iso_in_days(1, 14), test::iso_in_days(1, 15));
    signed_in_before(s, st);
    s.require(st.desk.start_tray(), "the tray did not start");
    auto w = launch(s, st);
    pages_ready(s, st);
    auto icon = st.desk.tray_icon();
    s.require(icon.has_value(), "no status icon in the tray");
    // Not a real window but an area for the screenshot: 400 by 40 pixels starting at 1520,0. It
    // ends at 1520 + 400 = 1920, the right edge that the position check below uses as well.
    st.desk.screenshot("1-tray", XWindow{0, false, "", "", "", 400, 40, 1520, 0});
    // The launch-time sync ran through and left its time.
    s.check(wait_until([&] { return fs::exists(st.desk.data_folder() / "eventkit-last-sync"); }, 30s),
            "the launch-time sync recorded no sync time");

    st.desk.click_tray(1);
    s.require(wait_until([&] { return mapped(w.dropdown.id); }, 10s), "a left click on the icon showed no dropdown");
    s.check(
        st.service.backend.wait_until([&] { return !st.service.backend.received("GET", "/api/agenda").empty(); }, 10s),
        "the dropdown did not ask for the agenda");
    auto r = st.service.backend.received("GET", "/api/agenda");
    s.check(!r.empty() && r.back().query == "days=7&summary=1", "agenda asked as " + (r.empty() ? "" : r.back().query));
    s.check(wait_until([&] { return dropdown_drawn(st.desk, w.dropdown.id); }, 10s, 200ms),
            "the agenda card with its calendar-sync line was never drawn");
    // The card changes its height while it fills, so the geometry is read only after it has come
    // to rest.
    settled_height(w.dropdown.id);
    auto d = refresh(w.dropdown.id);
    s.require(d.has_value(), "the dropdown window went away");
    // With an icon at y 0 and 24 pixels high, the dropdown may start anywhere from 22 to 64. Its
    // right edge must not pass 1920, which would put part of it off the screen.
    s.check(d->y >= icon->y + icon->height - 2 && d->y <= icon->y + icon->height + 40 && d->x + d->width <= 1920,
            "the dropdown is not under the icon: at " + std::to_string(d->x) + "," + std::to_string(d->y));
    st.desk.screenshot("2-dropdown", d);

    st.desk.key("Escape");
    s.check(wait_until([&] { return !mapped(w.dropdown.id); }, 10s), "Escape did not close the dropdown");
}

// The very first opening, clicked as soon as the icon is in the tray: the dropdown's page
// may not be listening yet, and still gets the opening and fetches its agenda once.
void tray_dropdown_first_opening_after_start(Scenario& s) {
    Stage st(s);
    signed_in_before(s, st);
    s.require(st.desk.start_tray(), "the tray did not start");
    // launch is not used here because it waits for the windows, and that wait would give the page
    // time to start listening before the click.
    st.desk.start_app();
    s.require(st.desk.tray_icon().has_value(), "no status icon in the tray");
    // Clicked before resident() is called, for the same reason. Moving it below would make this
    // the same case as the scenario above.
    st.desk.click_tray(1);
    auto w = st.desk.resident();
    s.require(w.has_value(), "the resident windows never appeared");
    s.require(wait_until([&] { return mapped(w->dropdown.id); }, 10s), "a left click on the icon showed no dropdown");
    // The answer is stored and not checked at once, so that the screenshot shows the dropdown as
    // it was when the wait ended.
    bool drawn = wait_until([&] { return dropdown_drawn(st.desk, w->dropdown.id); }, 20s, 200ms);
    st.desk.screenshot("1-first-opening", refresh(w->dropdown.id));
    s.check(drawn, "the first opening never drew the agenda card (it kept showing \"…\")");
    // Reads the request list afresh at each call, while r below stays as it was when the card was
    // drawn.
    auto asked = [&] { return st.service.backend.received("GET", "/api/agenda"); };
    auto r = asked();
    s.check(r.size() == 1, "the first opening sent " + std::to_string(r.size()) + " agenda requests");
    s.check(!r.empty() && r.front().query == "days=7&summary=1",
            "agenda asked as " + (r.empty() ? "" : r.front().query));

    st.desk.key("Escape");
    s.check(wait_until([&] { return !mapped(w->dropdown.id); }, 10s), "Escape did not close the dropdown");
    // Asked a second time after the dropdown has closed, so that a repeated request arriving after
    // the card was drawn is caught too.
    s.check(asked().size() == 1, "one opening sent " + std::to_string(asked().size()) + " agenda requests in the end");
}

// ------------------------------------------------------------------ settings and calendar sync

// The events of the calendar that carry a service item's marker, as the helper exports them.
std::vector<std::string> items_in_calendar(Stage& st, const std::string& key) {
    // Asks the installed helper and not the app, so the result shows what the store really holds.
    // The request on standard input is {"logicalKeys":["local|On This Computer|Personal"]} for the
    // calendar used here.
    std::string out;
    run_with_input({(st.desk.install_folder() / "tevu-calendar").string(), "snapshot"},
                   json{{"logicalKeys", {key}}}.dump(), &out);
    json answer = json::parse(out, nullptr, false);
    std::vector<std::string> ids;
    // Any answer of another shape gives an empty list, so a caller that polls just tries again.
    // Looking up a missing name in a JSON object adds a null there, which fails these type tests
    // without throwing.
    if (!answer.is_object() || !answer["feeds"].is_object() || !answer["feeds"][key].is_array()) return ids;
    // Events without the marker are passed over, so a person's own entries do not count. The ids
    // keep the helper's order; a caller that compares them has to sort first.
    for (const auto& e : answer["feeds"][key])
        if (e.is_object() && e.contains("tevuItemId")) ids.push_back(e.value("tevuItemId", ""));
    return ids;
}

void settings_enable_a_calendar_and_sync(Scenario& s) {
    Stage st(s);
    // Two events are waiting at the service, but no calendar is enabled, unlike in the dropdown
    // scenario. The switch in the settings window has to do that.
    st.service.add_calendar_item("cal-1", kPersonal, "Team review", test::iso_in_days(1, 14), test::iso_in_days(1, 15));
    st.service.add_calendar_item("cal-2", kPersonal, "Piano lesson", test::iso_in_days(3, 17),
                                 test::iso_in_days(3, 18));
    signed_in_before(s, st);
    s.require(st.desk.start_tray(), "the tray did not start");
    auto w = launch(s, st);
    // The launch-time run finds no enabled calendar.
    s.require(st.service.backend.wait_until(
                  [&] { return st.service.backend.received("GET", "/api/eventkit/calendars").size() == 1; }, 30s),
              "the launch-time sync never asked for the enabled calendars");
    pages_ready(s, st);

    st.desk.click_tray(1);
    if (!wait_until([&] { return dropdown_drawn(st.desk, w.dropdown.id); }, 10s, 200ms)) {
        st.desk.screenshot("no-agenda-card");
        // Thrown by hand and not through require, so that the screenshot of the failure is taken
        // first.
        throw Stop("no agenda card in the dropdown (mapped: " + std::to_string(mapped(w.dropdown.id)) + ")");
    }
    settled_height(w.dropdown.id);
    std::pair<int, int> line{0, 0};
    s.require(wait_until(
                  [&] {
                      auto d = refresh(w.dropdown.id);
                      auto at = d ? st.desk.find_colour(*d, kAccentText) : std::nullopt;
                      // The point is kept from the poll that found it and is clicked below. It
                      // lies on a drawn pixel of the line, so no offset into the card has to be
                      // known.
                      if (at) line = *at;
                      return at.has_value();
                  },
                  10s, 200ms),
              "no calendar-sync line in the dropdown");
    st.desk.click(line.first, line.second);

    std::optional<XWindow> settings;
    // A first wait whose result only decides whether a screenshot and the window tree are saved.
    // The require below waits again, and also wants the window mapped.
    wait_until([&] { return (settings = window_named("quorvel — Calendar sync")).has_value(); }, 10s);
    if (!settings) {
        st.desk.screenshot("no-settings");
        fakes::write_file(s.artifacts.file("tree.txt"), xtest::run("xwininfo -root -tree"));
    }
    s.require(
        wait_until(
            [&] { return (settings = window_named("quorvel — Calendar sync")).has_value() && mapped(settings->id); },
            10s),
        "the calendar-sync line opened no settings window");
    s.check(!mapped(w.dropdown.id), "the dropdown stayed open over the settings window");
    // The launch-time run accounts for the first request, so a second one is needed to show that
    // the settings page asked for itself.
    s.require(st.service.backend.wait_until(
                  [&] { return st.service.backend.received("GET", "/api/eventkit/calendars").size() >= 2; }, 15s),
              "the settings page never listed the enabled calendars");
    // The Tab and space keys below go to whichever window has the keyboard, so the focus is
    // awaited before they are sent.
    s.require(wait_until([&] { return active_window() == settings->id; }, 10s), "the settings window has no focus");
    // The list is drawn with the "Sync now" link under it.
    s.require(shows_colour(st.desk, settings->id, kAccentText, 10s), "the settings page drew no calendar list");
    st.desk.screenshot("1-settings", refresh(settings->id));

    // The calendars come in the store's order: the birthdays of the contacts, then Personal.
    st.desk.key("Tab");
    // One Tab for each calendar: the first stops at the birthdays, the second at Personal. A
    // control placed before the list would shift this and switch another calendar on.
    st.desk.key("Tab");
    st.desk.key("space");
    s.require(st.service.backend.wait_until(
                  [&] { return !st.service.backend.received("POST", "/api/eventkit/calendars").empty(); }, 10s),
              "switching the calendar on told the service nothing");
    json enabled = st.service.bodies("POST", "/api/eventkit/calendars").front();
    s.check(enabled.value("logicalKey", "") == kPersonal, "enabled " + enabled.dump());

    std::vector<std::string> ids;
    s.check(wait_until(
                [&] {
                    ids = items_in_calendar(st, kPersonal);
                    // At least two, not exactly two: if the sync creates an event twice, the wait
                    // still ends and the exact comparison below reports the extra one.
                    return ids.size() >= 2;
                },
                30s, 250ms),
            "the sync did not create the service's events in the calendar store");
    // The helper's order is not part of what is tested, so the ids are sorted before they are
    // compared as a list.
    std::sort(ids.begin(), ids.end());
    s.check(ids == std::vector<std::string>({"cal-1", "cal-2"}), "events in the store for " + json(ids).dump());
    s.check(st.service.sync_requests() >= 1, "no sync request reached the service");
    s.check(wait_until([&] { return fs::exists(st.desk.data_folder() / "eventkit-last-sync"); }, 10s),
            "the sync recorded no time");
    // The page lists the calendars again once its sync is done.
    s.check(st.service.backend.wait_until(
                [&] { return st.service.backend.received("GET", "/api/eventkit/calendars").size() >= 3; }, 10s),
            "the settings page did not list the calendars again after the sync");
    s.check(shows_colour(st.desk, settings->id, kAccentText, 10s), "the settings page did not redraw its list");
    st.desk.screenshot("2-calendar-on", refresh(settings->id));
}

// ------------------------------------------------------------------ update and restart

std::string sign_release(const std::string& bytes, const std::string& comment) {
    fs::path dir = fs::path(TEVU_E2E_KEY_DIR);
    // The process id in the name keeps two runs at the same time from writing over each other's
    // file.
    fs::path file = fs::temp_directory_path() / ("tevu-e2e-bundle-" + std::to_string(::getpid()));
    fakes::write_file(file, bytes);
    fs::path sig = file.string() + ".minisig";
    // The text after -t becomes the signature's trusted comment, which minisign signs along with
    // the file. The callers put the version and the platform there.
    int rc = e2e::run(
        {"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", file.string(), "-x", sig.string(), "-t", comment});
    // The signature is read before both files are removed, and they are removed before the exit
    // status is looked at, so a failed signing leaves nothing behind in the temporary folder.
    std::string text = fakes::read_file(sig);
    fs::remove(file);
    fs::remove(sig);
    // There is no Scenario to call require on here, so the Stop is thrown directly.
    if (rc != 0) throw Stop("minisign could not sign the release");
    std::string b64;
    // With -w0 the output has no line breaks and can go into the manifest as one string.
    e2e::run_with_input({"base64", "-w0"}, text, &b64);
    return b64;
}

void update_is_installed_and_restart_runs_it(Scenario& s) {
    Stage st(s);
    const std::string platform = build::kPlatform;
    fs::path release = s.artifacts.file("release-0.3.8");
    // A folder left by an earlier run is cleared first, so the archive holds the fake version and
    // nothing else.
    fs::remove_all(release);
    fakes::make_fake_app(release, "0.3.8");
    // Packed once, and the same bytes are both signed and served. Packing a second time for either
    // could give different bytes and a signature that does not fit.
    std::string bundle = fakes::tar_gz_of_folder(release);
    json manifest = {{"version", "0.3.8"}, {"notes", "Faster summon"}, {"pub_date", "2026-05-01T10:00:00Z"}};
    manifest["platforms"][platform] = {
        {"url", "http://127.0.0.1:" + std::to_string(TEVU_E2E_RELEASE_PORT) + "/desktop/tevu-0.3.8.tar.gz"},
        {"signature", sign_release(bundle, "tevu-desktop 0.3.8 " + platform)}};
    st.service.releases.serve("/desktop/tevu-0.3.8.tar.gz", 200, bundle);
    // Manifest and archive are published before the app starts, because the app looks for updates
    // on its own soon after launch.
    st.service.releases.serve("/desktop/latest.json", 200, manifest.dump());

    // Installed as a person installs it; the update replaces that bundle folder.
    fs::path prefix = fs::path(std::getenv("HOME")) / ".local";
    fs::path bundle_folder = prefix / "lib" / "tevu-desktop";
    std::string installed;
    int rc = e2e::run({"cmake", "--install", TEVU_E2E_BUILD_DIR, "--prefix", prefix.string()}, &installed);
    s.require(rc == 0, "cmake --install failed: " + installed);

    signed_in_before(s, st);
    s.require(st.desk.start_tray(), "the tray did not start");
    fs::path marker = s.artifacts.file("restarted.txt");
    // A marker from an earlier run would let the last check pass without any restart.
    fs::remove(marker);
    // Started through the link in bin and not from the bundle folder. The marker's path travels in
    // the environment, and the last check expects the newly started version to have written its
    // number there.
    st.desk.start_app_at(prefix / "bin" / "tevu-desktop", {"TEVU_TEST_MARKER=" + marker.string()});
    auto resident = st.desk.resident();
    s.require(resident.has_value(), "the resident windows never appeared");
    auto w = *resident;
    pages_ready(s, st);
    s.require(wait_until([&] { return read_file((bundle_folder / "version").string()) == "0.3.8"; }, 30s),
              "the published update was never installed in the app's bundle folder");
    // The app was started through a link, so the update has to find the folder behind it. The link
    // must still be a link, and no version file may have appeared beside it.
    s.check(fs::is_symlink(prefix / "bin" / "tevu-desktop") && !fs::exists(prefix / "bin" / "version"),
            "the update touched the launcher's folder");
    s.check(st.service.releases.hits("/desktop/latest.json") == 1, "the manifest was read more than once");

    st.desk.click_tray(1);
    if (!wait_until([&] { return dropdown_drawn(st.desk, w.dropdown.id); }, 10s, 200ms)) {
        st.desk.screenshot("no-agenda-card");
        throw Stop("no agenda card in the dropdown (mapped: " + std::to_string(mapped(w.dropdown.id)) + ")");
    }
    // The card fits itself once the version and the update notice are in.
    settled_height(w.dropdown.id);
    s.require(wait_until([&] { return active_window() == w.dropdown.id; }, 10s), "the dropdown has no focus");
    st.desk.screenshot("1-update-ready", refresh(w.dropdown.id));
    // Open, Capture, then the restart button.
    for (int i = 0; i < 3; ++i) st.desk.key("Tab");
    // Presses the button that three Tabs lead to. Without the update notice there is no restart
    // button in that place, which is why the card is left to settle first.
    st.desk.key("Return");
    auto status = st.desk.app().wait_exit(20s);
    // An empty status means the process was still running when the 20 seconds were over; an exit
    // with an error has a status and is noted separately below.
    s.require(status.has_value(), "restart_now did not end the running version");
    s.check(*status == 0, "the old version exited with " + std::to_string(*status));
    // The old version has ended by now, so a marker that begins with 0.3.8 can only come from the
    // version that was installed over it.
    s.check(wait_until([&] { return read_file(marker.string()).starts_with("0.3.8"); }, 10s),
            "the installed version was not started: \"" + read_file(marker.string()) + "\"");
}

// The release archive as a user meets it: downloaded and unpacked where it landed, beside
// files of theirs, or its programs moved into a folder of theirs; an earlier version's data
// folder readable by others. Then an update is published.
void update_beside_the_users_files(Scenario& s) {
    Stage st(s);
    const fs::path home = std::getenv("HOME");
    fs::path archive;
    // For a name ending in .tar.gz, extension() gives only ".gz". If the folder holds several such
    // archives, the last one listed is used.
    for (const auto& e : fs::directory_iterator(fs::path(TEVU_E2E_BUILD_DIR) / "release"))
        if (e.path().extension() == ".gz") archive = e.path();
    s.require(!archive.empty(), "the build made no release archive");
    // The part before "-linux" is the folder expected inside the archive: app-1.2-linux-x64.tar.gz
    // gives app-1.2. A name without "-linux" is taken whole, and the check for the unpacked
    // program then stops the scenario.
    const std::string top = archive.filename().string().substr(0, archive.filename().string().find("-linux"));

    const fs::path downloads = home / "Downloads", bin = home / "bin";
    fakes::write_file(downloads / "thesis.pdf", "four years of work");
    fakes::write_file(downloads / "photos" / "cat.jpg", "meow");
    fakes::write_file(bin / "backup.sh", "#!/bin/sh\nrsync -a ~ /mnt/backup\n");
    s.require(e2e::run({"tar", "-xzf", archive.string(), "-C", downloads.string()}) == 0, "tar -xzf failed");
    // Dropping the archive's top folder puts the programs straight into ~/bin, side by side with
    // backup.sh. That mixture is the case in which the app must not replace the folder.
    s.require(e2e::run({"tar", "-xzf", archive.string(), "-C", bin.string(), "--strip-components=1"}) == 0,
              "tar -xzf into ~/bin failed");
    const fs::path unpacked = downloads / top;
    s.require(fs::exists(unpacked / "tevu-desktop"), "the archive did not unpack into " + unpacked.string());
    // Lists a folder with the permissions and leaves out whatever starts with the archive's top
    // name, so what remains can be compared before and after an update that replaces the app's own
    // folder.
    auto users_files = [&](const fs::path& folder) {
        auto all = fakes::list_folder(folder, fakes::Modes::keep);
        std::erase_if(all, [&](const auto& e) { return e.first.starts_with(top); });
        return all;
    };
    const auto in_downloads = users_files(downloads);
    // Taken whole, programs included, because nothing at all may change in ~/bin. Both listings
    // have to be made before the app first runs.
    const auto in_bin = fakes::list_folder(bin, fakes::Modes::keep);

    // What an earlier version left: its data folder open to every local user.
    const fs::path data = st.desk.data_folder();
    fakes::write_file(data / "panic.log", "[1] an earlier line\n");
    fakes::write_file(data / "queue" / "pending.json", "[]");
    // The modes are set explicitly, since those of newly made files depend on the umask of whoever
    // runs the tests.
    for (const auto& p : {data, data / "queue"}) fs::permissions(p, fs::perms(0755));
    for (const auto& p : {data / "panic.log", data / "queue" / "pending.json"}) fs::permissions(p, fs::perms(0644));

    const std::string platform = build::kPlatform;
    fs::path next = s.artifacts.file("release-0.3.8");
    fs::remove_all(next);
    // In this archive the fake app lies one folder down, while the restart scenario packs it
    // directly. The update must still end up with the version file at the top of the app's folder.
    fakes::make_fake_app(next / "tevu-desktop-0.3.8", "0.3.8");
    std::string bundle = fakes::tar_gz_of_folder(next);
    json manifest = {{"version", "0.3.8"}, {"notes", "Faster summon"}, {"pub_date", "2026-05-01T10:00:00Z"}};
    manifest["platforms"][platform] = {
        {"url", "http://127.0.0.1:" + std::to_string(TEVU_E2E_RELEASE_PORT) + "/desktop/tevu-0.3.8.tar.gz"},
        {"signature", sign_release(bundle, "tevu-desktop 0.3.8 " + platform)}};
    st.service.releases.serve("/desktop/tevu-0.3.8.tar.gz", 200, bundle);
    st.service.releases.serve("/desktop/latest.json", 200, manifest.dump());

    // Run from among the user's files: nothing is installed, and the log says why.
    st.desk.start_app_at(bin / "tevu-desktop");
    // The line must name the folder and the file that is in the way, and is searched for byte for
    // byte, including the curved apostrophe. It is looked for inside the log because an earlier
    // line is already there.
    const std::string why = "updates off: " + bin.string() + " holds files that are not the app\u2019s own: backup.sh";
    s.check(wait_until([&] { return read_file((data / "panic.log").string()).find(why) != std::string::npos; }, 30s),
            "the log does not say why ~/bin was not updated: " + read_file((data / "panic.log").string()));
    // Checked only after the log line has appeared, when the app has made its decision. Before
    // that, an unchanged folder and an archive nobody fetched would prove nothing.
    s.check(fakes::list_folder(bin, fakes::Modes::keep) == in_bin, "~/bin was changed");
    s.check(st.service.releases.hits("/desktop/tevu-0.3.8.tar.gz") == 0, "the update was downloaded for ~/bin");
    // symlink_status does not follow links, so the mode is that of the path itself. As a number it
    // can be compared with octal values such as 0700.
    auto mode = [](const fs::path& p) { return static_cast<int>(fs::symlink_status(p).permissions()); };
    s.check(mode(data) == 0700 && mode(data / "queue") == 0700, "the data folders are still open to others");
    s.check(mode(data / "panic.log") == 0600 && mode(data / "queue" / "pending.json") == 0600,
            "the earlier version's files are still open to others");
    // The first instance has to be gone before the next start, as both would use the same data
    // folder.
    st.desk.app().stop();

    // Run from the folder the archive made: the update replaces that folder and nothing else.
    st.desk.start_app_at(unpacked / "tevu-desktop");
    s.require(wait_until([&] { return read_file((unpacked / "version").string()) == "0.3.8"; }, 30s),
              "the update was not installed into " + unpacked.string());
    st.desk.app().stop();
    s.check(users_files(downloads) == in_downloads, "the update changed the user's files in ~/Downloads");
    // Five entries are what the fake version amounts to in this listing; a file left over from the
    // old version would raise the number.
    s.check(fakes::list_folder(unpacked).size() == 5, "the app's folder does not hold the new version alone");
}

// ------------------------------------------------------------------ quit from the tray

void quit_from_the_tray_menu(Scenario& s) {
    Stage st(s);
    s.require(st.desk.start_tray(), "the tray did not start");
    // The returned windows are not needed. The call is there for its wait, so that Quit reaches an
    // app that has finished starting.
    launch(s, st);
    s.require(st.desk.tray_icon().has_value(), "no status icon in the tray");
    quit_from_tray(s, st);
    // quit_from_tray only clicks the item, so the exit is awaited here. An empty result means the
    // app kept running, and a status other than 0 is noted as an exit that was not orderly.
    auto status = st.desk.app().wait_exit(15s);
    s.require(status.has_value(), "Quit did not end the app");
    s.check(*status == 0, "Quit ended the app with status " + std::to_string(*status));
    // The tray learns of the app's end on its own time, so the icon may stay for a moment after
    // the process is gone.
    s.check(wait_until([&] { return !st.desk.tray_icon_present(); }, 10s), "the icon stayed in the tray");
}

}  // namespace

// The scenario functions are local to this source file, so this table is the only way to reach
// them: a new one runs only once it is listed here.
const std::vector<std::pair<std::string, ScenarioFn>>& scenarios() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for every caller.
    static const std::vector<std::pair<std::string, ScenarioFn>> all = {
        {"sign-in", sign_in_from_the_palette},
        {"capture-toast-undo", capture_toast_and_undo},
        {"review-drop-card", review_with_a_dropped_card},
        {"offline-queue-replay", offline_capture_is_queued_and_replayed_once},
        {"offline-restart", offline_restart_takes_a_capture},
        {"restart-keeps-session", restart_keeps_the_session},
        {"tray-dropdown", tray_dropdown_shows_agenda_and_sync},
        {"tray-dropdown-first-opening", tray_dropdown_first_opening_after_start},
        {"settings-calendar-sync", settings_enable_a_calendar_and_sync},
        {"update-restart", update_is_installed_and_restart_runs_it},
        {"update-beside-users-files", update_beside_the_users_files},
        {"tray-quit", quit_from_the_tray_menu},
    };
    return all;
}

}  // namespace tevu::e2e
