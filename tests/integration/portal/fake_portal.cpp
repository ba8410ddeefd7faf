// A stand-in for the desktop portal's GlobalShortcuts interface on the test session bus.
// Every request answers at once through its Request object's Response signal. The first
// argument says how the portal behaves: a number is the response code of the bind
// request; "created" is a portal that registers the shortcuts the session is created
// with and lists them, with their key, in its answer (as KDE Plasma 5.27's does);
// "created-without-key" lists them without a key; "without-shortcuts" is a portal
// without the interface at all (as GNOME's before 48). Each call is written as a line to the
// file given as the second argument. The test-only method com.tevu.test.FakePortal.Press
// emits Activated then Deactivated for the bound shortcut.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Answers portal calls on the session bus and keeps just enough state to play a key press later.
// main reads the mode and registers the interfaces, after which calls arrive at on_call from the
// main loop. CreateSession has to come first: it stores the caller and the session path, which
// respond and Press use to address their signals. One client and one session are held at a time,
// and a new CreateSession replaces them.
const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="com.tevu.test.FakePortal">
    <method name="Press"/>
  </interface>
</node>)XML";

// Both the object the interfaces are registered on and the prefix of each request and session
// path.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Zero accepts the binding. The word modes also end up as 0, since strtoul finds no digits in
// them.
guint32 bind_response = 0;
std::string mode;
// bound_id holds the last shortcut listed by either call, so when several are asked for, Press
// fires the last one.
std::string record_path, session, client, bound_id;

// Opened and closed for each line, so a test can read it as soon as the call is handled and
// nothing sits in a buffer if the process is killed. If the file cannot be opened the line is
// dropped.
void record(const std::string& line) {
    if (FILE* f = std::fopen(record_path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The looked-up pointer borrows from options. Returning a std::string copies it, so the result
// outlives the variant. A value that is not a string gives the fallback too.
std::string token_of(GVariant* options, const char* key, const char* fallback) {
    const char* token = nullptr;
    return g_variant_lookup(options, key, "&s", &token) ? token : fallback;
}

// The portal's naming: its folder, the caller's unique name without ':' and with '_'
// for '.', then the caller's token.
std::string object_path(const char* kind, const char* sender, const std::string& token) {
    // The first character is the ':'. Sender ":1.42" with kind "request" and token "t0" gives
    // /org/freedesktop/portal/desktop/request/1_42/t0. A caller that picks its own token can work
    // this out beforehand and listen before it calls.
    std::string name = sender + 1;
    for (auto& c : name)
        if (c == '.') c = '_';
    return std::string(kPath) + "/" + kind + "/" + name + "/" + token;
}

// The reply goes out first, the Response after it, as a real portal's does.
void respond(GDBusConnection* bus, GDBusMethodInvocation* inv, const std::string& path, guint32 code,
             GVariant* results) {
    // This call takes over the invocation, so inv must not be used afterwards.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
    // Sent to the stored client alone, not broadcast. Building the tuple consumes results when it
    // is floating, as both callers pass it, so neither frees it.
    g_dbus_connection_emit_signal(bus, client.c_str(), path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
}

// The registered interfaces share this handler, and the method name alone picks the branch. Each
// branch must answer the invocation exactly once.
void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
    std::string m = method;
    if (m == "CreateSession") {
        GVariant* options = g_variant_get_child_value(params, 0);
        // Stored before respond runs, because the Response signal is addressed to it.
        client = sender;
        std::string path = object_path("request", sender, token_of(options, "handle_token", "t0"));
        session = object_path("session", sender, token_of(options, "session_handle_token", "s0"));
        // In the record "-" stands for a token the caller left out, while the path itself falls
        // back to "s0".
        record("CreateSession session_handle_token " + token_of(options, "session_handle_token", "-"));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        // Null when the caller passes no shortcuts at creation. The answer then has no "shortcuts"
        // entry in any mode.
        GVariant* asked = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (asked) {
            GVariantIter it;
            g_variant_iter_init(&it, asked);
            const char* id = nullptr;
            GVariant* props = nullptr;
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            // id borrows from the array, but props is a new reference on each round and is
            // released at the end of it.
            while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
                const char* trigger = nullptr;
                record(std::string("created with ") + id + " preferred_trigger " +
                       (g_variant_lookup(props, "preferred_trigger", "&s", &trigger) ? trigger : "-"));
                bound_id = id;
                GVariantBuilder given;
                g_variant_builder_init(&given, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&given, "{sv}", "trigger_description",
                                      g_variant_new_string(mode == "created" ? "Ctrl+Alt+Space" : ""));
                // Passing the builder's address ends it and takes its contents, so given needs no
                // clearing.
                g_variant_builder_add(&list, "(sa{sv})", id, &given);
                g_variant_unref(props);
            }
            g_variant_unref(asked);
            // Covers "created" and "created-without-key", which differ in the description set
            // above. In the other modes the shortcuts have been recorded but are kept out of the
            // answer, and the unused list must be cleared to free its memory.
            if (mode.starts_with("created"))
                g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
            else
                g_variant_builder_clear(&list);
        }
        g_variant_unref(options);
        respond(bus, inv, path, 0, g_variant_builder_end(&results));
    } else if (m == "BindShortcuts") {
        const char* handle = nullptr;
        GVariant* shortcuts = nullptr;
        const char* parent = nullptr;
        GVariant* options = nullptr;
        // The "&" values borrow from params, while the "@" ones are new references, which is why
        // shortcuts and options are released below and handle and parent are not.
        g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &handle, &shortcuts, &parent, &options);
        // Compares with the path made in CreateSession, so the record shows whether the caller
        // passed that session back.
        record(std::string("BindShortcuts session ") + (session == handle ? "ours" : "unknown"));
        GVariantIter it;
        g_variant_iter_init(&it, shortcuts);
        const char* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
            const char* trigger = nullptr;
            record(std::string("shortcut ") + id + " preferred_trigger " +
                   (g_variant_lookup(props, "preferred_trigger", "&s", &trigger) ? trigger : "-"));
            bound_id = id;
            g_variant_unref(props);
        }
        std::string path = object_path("request", sender, token_of(options, "handle_token", "t1"));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        // Any other code goes out with an empty result. On success one shortcut is listed, the
        // last one read, with a fixed key whatever trigger was preferred.
        if (bind_response == 0) {
            GVariantBuilder props_out;
            g_variant_builder_init(&props_out, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props_out, "{sv}", "trigger_description", g_variant_new_string("Ctrl+Alt+Space"));
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            g_variant_builder_add(&list, "(sa{sv})", bound_id.c_str(), &props_out);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
        }
        g_variant_unref(shortcuts);
        g_variant_unref(options);
        respond(bus, inv, path, bind_response, g_variant_builder_end(&results));
    } else if (m == "Press") {
        // Press comes from a test while the signals go to the stored client. The timestamp is
        // monotonic time, cut from microseconds to milliseconds.
        for (const char* signal : {"Activated", "Deactivated"})
            g_dbus_connection_emit_signal(bus, client.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts", signal,
                                          g_variant_new("(ost@a{sv})", session.c_str(), bound_id.c_str(),
                                                        static_cast<guint64>(g_get_monotonic_time() / 1000),
                                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                          nullptr);
        g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
        // GDBus turns away methods absent from the XML before they get here. A method declared
        // there without a branch above would land here, and its caller gets an error instead of
        // waiting for a timeout.
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// The name is not checked because version is the one property declared.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: fake_portal BIND-RESPONSE|created|created-without-key|without-shortcuts RECORD-FILE\n");
        return 2;
    }
    mode = argv[1];
    // "2" gives 2, "created" gives 0.
    bind_response = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
    record_path = argv[2];
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // The array ends with a null entry. In "without-shortcuts" mode the test interface is still
    // registered and the bus name still taken, so a client finds a portal that lacks this one
    // interface.
    for (int i = 0; node->interfaces[i]; ++i)
        if (mode != "without-shortcuts" ||
            std::string(node->interfaces[i]->name) != "org.freedesktop.portal.GlobalShortcuts")
            g_dbus_connection_register_object(bus, kPath, node->interfaces[i], &vtable, nullptr, nullptr, nullptr);
    // Requested after the objects are in place, so a client that waits for the name finds them
    // there.
    g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                 nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Calls are handled inside this loop. Nothing here quits it, so the process runs until it is
    // stopped from outside.
    g_main_loop_run(loop);
    return 0;
}
