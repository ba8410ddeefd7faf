/*
 * Turns an accelerator into a global shortcut by a chain of desktop portal calls over the session
 * bus. The callback of one step begins the next: read the interface version, create a session,
 * then bind the shortcut if the session's answer does not list it. One Chain holds the state of
 * all steps and a single response subscription, so one request is under way at a time. A failed
 * step ends the chain through fail_with, a successful one through finish, and from then on press
 * signals reach the handler until the object is destroyed.
 */
#include "shell/gtk/portal_shortcut.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/handle.hpp"
#include "shell/gtk/shortcut.hpp"

namespace tevu::shell::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// Sent in both requests and compared with the answers and the press signals, so all of them have
// to use this one name.
constexpr const char* kShortcutId = "summon";

}  // namespace

// The modifiers come out in a fixed order whatever order they were typed in: Shift and Ctrl with k
// give "CTRL+SHIFT+k".
Result<std::string> portal_trigger(std::string_view accelerator) {
    auto keystring = keybinder_accelerator(accelerator);
    if (!keystring) return Error{keystring.error()};
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(keystring->c_str(), &keyval, &mods);
    const char* key = keyval ? gdk_keyval_name(keyval) : nullptr;
    if (!key) return fail("invalid shortcut " + std::string(accelerator));
    std::string trigger;
    if (mods & GDK_SUPER_MASK) trigger += "LOGO+";
    if (mods & GDK_CONTROL_MASK) trigger += "CTRL+";
    if (mods & GDK_MOD1_MASK) trigger += "ALT+";
    if (mods & GDK_SHIFT_MASK) trigger += "SHIFT+";
    return trigger + key;
}

// State of one shortcut from the first request to its end. Bus callbacks get a bare pointer to it,
// so it must stay at one address, and its destructor has to cut off those still pending.
struct PortalShortcut::Chain {
    // The key as the user reads it, the portal's notation of it, the session's name.
    std::string label, trigger, session_token;
    std::function<void(ShortcutState)> handler;
    std::function<void(ShortcutOutcome)> settled;
    gobject_ptr<GDBusConnection> bus;
    gobject_ptr<GCancellable> cancel{g_cancellable_new()};
    guint response_sub = 0, activated_sub = 0, deactivated_sub = 0;
    // session stays empty until the portal has created one, and the destructor closes the one
    // named here; listening_at is the path of the latest request, where its answer is awaited.
    std::string session, listening_at;
    bool held = false;
    unsigned next_token = 0;
    // What to do with the current request's answer.
    void (*on_response)(Chain*, guint32, GVariant*) = nullptr;

    ~Chain() {
        // A cancelled call still runs its callback later, when this object is gone; the callbacks
        // know it by G_IO_ERROR_CANCELLED and then leave the data pointer alone.
        g_cancellable_cancel(cancel.get());
        for (guint sub : {response_sub, activated_sub, deactivated_sub})
            if (sub) g_dbus_connection_signal_unsubscribe(bus.get(), sub);
        // Sent without callback or cancellable, as this object will not be there to take the
        // reply.
        if (bus && !session.empty())
            g_dbus_connection_call(bus.get(), kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // settled is emptied before the call, so a later outcome, even one raised from inside the
    // callback, returns at the first line.
    void finish(ShortcutOutcome outcome) {
        if (!settled) return;
        auto call = std::move(settled);
        settled = nullptr;
        call(std::move(outcome));
    }

    void fail_with(ShortcutProblem problem, const std::string& why) { finish(ShortcutFailure{problem, why}); }

    // The portal names a request's object after our unique name and a token of ours;
    // listening there before calling means no answer can slip past.
    std::string expect_response(const std::string& token, void (*then)(Chain*, guint32, GVariant*)) {
        // Unique name ":1.42" with token "tevu_session1" gives a path ending in
        // "/request/1_42/tevu_session1": the colon is skipped and the dots, not allowed in an
        // object path, become '_'.
        std::string sender = g_dbus_connection_get_unique_name(bus.get()) + 1;
        for (auto& c : sender)
            if (c == '.') c = '_';
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        listen_at(path);
        on_response = then;
        return path;
    }

    void listen_at(const std::string& path) {
        if (response_sub) g_dbus_connection_signal_unsubscribe(bus.get(), response_sub);
        response_sub = g_dbus_connection_signal_subscribe(
            bus.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
                auto* self = static_cast<Chain*>(data);
                guint32 code = 2;
                variant_ptr results;
                g_variant_get(params, "(u@a{sv})", &code, results.out());
                // Both the subscription and on_response are cleared before the step runs, because
                // the step may send the next request and set them again, as the session's answer
                // does through bind_shortcut. Clearing them afterwards would throw away that
                // request's answer.
                g_dbus_connection_signal_unsubscribe(self->bus.get(), self->response_sub);
                self->response_sub = 0;
                auto then = std::exchange(self->on_response, nullptr);
                if (then) then(self, code, results.get());
            },
            this, nullptr);
    }

    // A request's reply names the object that will answer; an older portal may pick
    // another than the one asked for.
    static void on_request_reply(GObject* source, GAsyncResult* res, gpointer data) {
        gerror_ptr error;
        variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
        if (!reply) {
            // Cancellation comes from ~Chain, so in that case data may point to an object already
            // destroyed and is not used.
            if (!error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
                static_cast<Chain*>(data)->fail_with(
                    ShortcutProblem::Refused, std::string("the desktop portal refused the request: ") + error->message);
            return;
        }
        auto* self = static_cast<Chain*>(data);
        const char* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        if (self->on_response && handle != self->listening_at) {
            self->listening_at = handle;
            self->listen_at(handle);
        }
    }

    // The counter is shared by the steps, so the chain uses "tevu_session1" and then "tevu_bind2",
    // and no two requests of a Chain expect their answer at the same path.
    std::string token(const char* what) { return std::string("tevu_") + what + std::to_string(++next_token); }

    void start() {
        bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus) return fail_with(ShortcutProblem::NoPortal, no_portal());
        // The interface is there when its version can be read.
        g_dbus_connection_call(
            bus.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
            cancel.get(),
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                gerror_ptr error;
                variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
                // Any failure other than cancellation counts as no portal, including a portal that
                // is running but lacks the interface.
                if (!reply) {
                    if (!error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
                        static_cast<Chain*>(data)->fail_with(ShortcutProblem::NoPortal,
                                                             static_cast<Chain*>(data)->no_portal());
                    return;
                }
                reply.reset();
                static_cast<Chain*>(data)->create_session();
            },
            this);
    }

    std::string no_portal() const {
        return "no desktop portal offers global shortcuts in this Wayland session, so " + label +
               " pressed in another application never reaches the app";
    }

    // Needs expect_response first, which subscribes to the path given here as expected;
    // on_request_reply compares the portal's choice with it. The floating params are taken over by
    // the bus call.
    void call(const char* method, GVariant* params, const std::string& expected) {
        listening_at = expected;
        g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kShortcutsInterface, method, params,
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(), on_request_reply, this);
    }

    // The shortcut as both requests carry it.
    GVariant* shortcuts() const {
        // The result is floating and is consumed by the message it is put into, so each request
        // has to call this afresh.
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Show or hide the palette"));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &props);
        return g_variant_builder_end(&list);
    }

    // Ours among the shortcuts of an answer: nothing when it is not listed, else the
    // keys the portal gave it ("" for none).
    static std::optional<std::string> listed_trigger(GVariant* results) {
        // The two kinds of empty result steer create_session differently: no list or no entry goes
        // on to a bind request, while an entry without keys ends in NotBound.
        variant_ptr listed(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        if (!listed) return std::nullopt;
        GVariantIter it;
        g_variant_iter_init(&it, listed.get());
        const char* id = nullptr;
        variant_ptr props;
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, props.out())) {
            if (std::string(id) != kShortcutId) continue;
            const char* keys = nullptr;
            return std::string(g_variant_lookup(props.get(), "trigger_description", "&s", &keys) ? keys : "");
        }
        return std::nullopt;
    }

    void create_session() {
        // Subscribed before the session exists so that no press is missed once it does; until
        // session is set, the comparison in the signal handler drops what arrives.
        listen_for_presses();
        std::string request = token("session");
        std::string path = expect_response(request, [](Chain* self, guint32 code, GVariant* results) {
            const char* handle = nullptr;
            // The handle arrives as a plain string and is checked because BindShortcuts and Close
            // use it as an object path, which GLib demands to be well formed.
            if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle) ||
                !g_variant_is_object_path(handle))
                return self->fail_with(
                    ShortcutProblem::Refused,
                    "the desktop portal refused a global-shortcuts session (response " + std::to_string(code) + ")");
            // Set before the outcome is known, so the destructor closes the session even if the
            // shortcut ends up without a key.
            self->session = handle;
            // A portal that took the shortcut with the session has given it its key, or
            // none; a bind request would only open its settings.
            if (auto keys = listed_trigger(results)) {
                if (keys->empty())
                    return self->fail_with(ShortcutProblem::NotBound,
                                           "the desktop's shortcut settings give no key to the app's summon "
                                           "shortcut");
                return self->finish(std::nullopt);
            }
            self->bind_shortcut();
        });
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts());
        call("CreateSession", g_variant_new("(a{sv})", &options), path);
    }

    void bind_shortcut() {
        std::string request = token("bind");
        std::string path = expect_response(request, [](Chain* self, guint32 code, GVariant* results) {
            if (code != 0)
                return self->fail_with(ShortcutProblem::NotBound, "the desktop portal did not bind " + self->label +
                                                                      " (response " + std::to_string(code) + ")");
            // The answer lists the shortcuts bound, which may be none of those asked for.
            auto keys = listed_trigger(results);
            if (!keys || keys->empty())
                return self->fail_with(ShortcutProblem::NotBound, "the desktop portal bound no key to " + self->label);
            self->finish(std::nullopt);
        });
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.c_str()));
        call("BindShortcuts", g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), shortcuts(), "", &options), path);
    }

    void listen_for_presses() {
        auto on_signal = +[](GDBusConnection*, const char*, const char*, const char*, const char* signal,
                             GVariant* params, gpointer data) {
            auto* self = static_cast<Chain*>(data);
            const char* session = nullptr;
            const char* id = nullptr;
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
            g_variant_get_child(params, 0, "&o", &session);
            g_variant_get_child(params, 1, "&s", &id);
            if (self->session != session || std::string(id) != kShortcutId) return;
            bool pressed = std::string(signal) == "Activated";
            // One press toggles once, whatever the portal repeats.
            if (pressed == self->held) return;
            // held follows what was passed on: Activated, Activated, Deactivated gives one Pressed
            // and one Released, and a Deactivated with no press before it gives nothing.
            self->held = pressed;
            self->handler(pressed ? ShortcutState::Pressed : ShortcutState::Released);
        };
        activated_sub =
            g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        deactivated_sub =
            g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kShortcutsInterface, "Deactivated", kPortalPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
};

// settled may run before the constructor returns, when the accelerator does not parse or there is
// no session bus, so whatever it uses has to be ready by then.
PortalShortcut::PortalShortcut(std::string accelerator, const std::string& app_id,
                               std::function<void(ShortcutState)> handler, std::function<void(ShortcutOutcome)> settled)
    : chain_(std::make_unique<Chain>()) {
    chain_->handler = std::move(handler);
    chain_->settled = std::move(settled);
    chain_->label = shortcut_label(accelerator);
    // A name of letters, digits and '_', the same at every run.
    chain_->session_token = app_id.empty() ? "app" : app_id;
    // "com.tevu.desktop" becomes "com_tevu_desktop", since the token ends up as part of an object
    // path.
    for (auto& c : chain_->session_token)
        if (!g_ascii_isalnum(c)) c = '_';
    auto trigger = portal_trigger(accelerator);
    if (!trigger) {
        chain_->fail_with(ShortcutProblem::Refused, trigger.error());
        return;
    }
    chain_->trigger = *trigger;
    chain_->start();
}

// Defined here because Chain is incomplete in the header. Destroying the object gives up the
// shortcut, and if no outcome has come yet, settled is not called afterwards.
PortalShortcut::~PortalShortcut() = default;

}  // namespace tevu::shell::gtk
