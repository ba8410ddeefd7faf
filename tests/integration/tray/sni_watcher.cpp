// A small StatusNotifierWatcher for the tests: it owns the watcher's name on the
// session bus, says "ready" on standard output once it does, and appends one line
// "<bus name> <object path>" to the record file for every item that registers.
// With --refuse it answers every registration with an error; with --answer-after MS
// it answers (and records) each registration that many milliseconds after it came.
// Usage: tray_sni_watcher RECORD [--refuse | --answer-after MS]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus checks incoming calls against this description, so the handlers can rely on the argument
// types declared here.
const char* kXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// These are set in main before the loop runs. Afterwards only items changes: answer() adds to it
// and on_property() reads it.
const char* record_path = nullptr;
bool refuse = false;
guint answer_after_ms = 0;
GPtrArray* items = nullptr;

// Records the item, announces it and replies last, so the line has been written by the time the
// caller gets its answer.
void answer(GDBusMethodInvocation* invocation) {
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const char* service = nullptr;
    // "&s" borrows the text from the invocation's parameters, so it is copied into strings before
    // the reply gives the invocation up.
    g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(&s)", &service);
    // An item may name itself by bus name or by object path.
    std::string name = service[0] == '/' ? sender : service;
    // From sender :1.42, "/a/b" becomes ":1.42 /a/b", while the bus name "x.y" becomes "x.y
    // /StatusNotifierItem".
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    std::string line = name + " " + path + "\n";
    if (FILE* f = std::fopen(record_path, "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    // The list and the signal join name and path without the space that the record file has; the
    // array frees the copy.
    g_ptr_array_add(items, g_strdup((name + path).c_str()));
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", (name + path).c_str()), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
    // A host's registration succeeds without leaving a trace, whatever the options.
    if (std::strcmp(method, "RegisterStatusNotifierItem") != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Comes before answer(), so a refused item reaches neither the record nor the list.
    if (refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
        return;
    }
    if (answer_after_ms == 0) {
        answer(invocation);
        return;
    }
    // The handler owns the invocation until it replies, so the timer can carry it. The main loop
    // stays free meanwhile and still serves property reads and other calls.
    g_timeout_add(
        answer_after_ms,
        +[](gpointer data) {
            answer(static_cast<GDBusMethodInvocation*>(data));
            return G_SOURCE_REMOVE;
        },
        invocation);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
    // A host is reported although none exists, so that items asking for one find the tray usable.
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains is the item list. The array has no terminating null, so its length must be
    // passed.
    return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata), items->len);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_sni_watcher RECORD [--refuse | --answer-after MS]\n");
        return 2;
    }
    record_path = argv[1];
    // Only the second argument is read as an option, so the two exclude each other. --answer-after
    // without a number is ignored and leaves the delay at 0, an immediate answer.
    refuse = argc > 2 && std::strcmp(argv[2], "--refuse") == 0;
    if (argc > 3 && std::strcmp(argv[2], "--answer-after") == 0)
        answer_after_ms = static_cast<guint>(std::strtoul(argv[3], nullptr, 10));
    items = g_ptr_array_new_with_free_func(g_free);
    // Never released, because the bus callback below receives it as its data.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The object is registered when the bus is acquired, before the name is, so whoever sees
    // "ready" can already call it. Losing the name, or finding it taken, ends the process with
    // status 1.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection* bus, const gchar*, gpointer data) {
            static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
            auto* info = static_cast<GDBusNodeInfo*>(data);
            g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::puts("ready");
            // Standard output is buffered when it goes to a file, where the tests look for this
            // word.
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, node, nullptr);
    // Nothing quits this loop; the process runs until it is killed or loses its name.
    g_main_loop_run(loop);
}
