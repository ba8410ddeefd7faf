/*
 * Carries calls and events between the pages and the native shell over one WebKit message handler.
 * A script injected into each local page sends calls to on_message, which has them judged and
 * passes them through on_page_call to a built-in operation or the application's command handler;
 * the Reply made for the call settles the page's promise. The other way, emit runs a dispatch
 * script in windows that listen and holds the event for those that have not listened yet. Both
 * directions share the listener tables in WindowRecord, which are emptied whenever a new document
 * is committed.
 */
#include "shell/gtk/bridge.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/diag_log.hpp"
#include "platform/handle.hpp"
#include "shell/gtk/gtk_shell_private.hpp"
#include "shell/page_call.hpp"

namespace tevu::shell::gtk {

using nlohmann::json;

namespace {

using reply_ptr = handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
// Holds the list only: its items stay with whoever owns them.
using shallow_list = handle<GList, g_list_free>;

// The script's messageHandlers.tevu and the signal detail in install_bridge have to match this
// name, or messages do not arrive.
constexpr const char* kHandlerName = "tevu";

// The page side. Every call is one message carrying the bridge key, which lives only
// in this closure; the native side answers with an envelope, so a rejection carries
// exactly the application's error string. The channel is taken before any page
// script runs, so no page script sees a message on its way out.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__tevu) return;
  var label = __LABEL__;
  var key = __KEY__;
  var apply = Reflect.apply;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tevu;
  var post = channel && channel.postMessage;
  function send(message) {
    if (!channel) return Promise.reject('page bridge unavailable');
    message.key = key;
    var sent;
    try { sent = apply(post, channel, [message]); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return Promise.resolve(sent).then(function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw (answer && typeof answer.error === 'string') ? answer.error : 'page bridge failure';
    }, function (e) { throw (e && e.message !== undefined) ? String(e.message) : String(e); });
  }
  function operation(name, args) { return send({ kind: 'op', op: name, args: args || {} }); }
  var listeners = Object.create(null);
  // The handler is in place before the native side learns of it, so the events that
  // it delivers on that news (held while nobody listened) find it.
  function listen(event, handler) {
    event = String(event);
    var set = listeners[event] || (listeners[event] = new Map());
    var slot = {};
    set.set(slot, handler);
    return operation('event.listen', { event: event }).then(function (id) {
      return function unlisten() {
        set.delete(slot);
        operation('event.unlisten', { id: id }).catch(function () {});
      };
    }, function (e) { set.delete(slot); throw e; });
  }
  // `time` is when the application sent the event, which is earlier than now for an
  // event held until the page listened.
  function dispatch(event, payload, time) {
    var set = listeners[event];
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload, time: time }); } catch (e) { console.error(e); }
    });
  }
  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
      return send({ kind: 'invoke', cmd: String(cmd), raw: true });
    return send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
  }
  function LogicalSize(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
  var current = Object.freeze({
    label: label,
    setSize: function (size) {
      return operation('window.set_size', { width: size && size.width, height: size && size.height }).then(function () {});
    },
    setFocus: function () { return operation('window.set_focus').then(function () {}); },
    isVisible: function () { return operation('window.is_visible'); },
    onFocusChanged: function (handler) { return listen(__FOCUS__, handler); }
  });
  var api = { invoke: invoke, listen: listen, LogicalSize: LogicalSize,
              window: Object.freeze({ getCurrent: function () { return current; } }) };
  Object.defineProperty(api, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__tevu', { value: Object.freeze(api), enumerable: true });
})();)JS";

// Ill-formed UTF-8 becomes U+FFFD where the default handler would throw. Answers and scripts for
// the pages are both built with this.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

void replace_all(std::string& text, std::string_view what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the marker
    // itself is not expanded again and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// One pending answer. WebKit's objects are touched on the main thread only; an answer
// that never came (its task died) is a rejection rather than a promise left open.
struct PendingReply {
    reply_ptr reply;
    gobject_ptr<JSCContext> context;
    bool answered = false;

    void send(const std::string& envelope) {
        if (answered) return;
        answered = true;
        // The envelope is parsed in the context the call came from. Text that cannot be parsed
        // gives null, and the promise is then rejected below.
        gobject_ptr<JSCValue> value(jsc_value_new_from_json(context.get(), envelope.c_str()));
        if (value) {
            webkit_script_message_reply_return_value(reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(reply.get(), "unreadable answer");
        }
    }
    // Reached unanswered when the last copy of the Reply is gone without a call. The deleter in
    // make_reply runs this on the main thread, as send() needs.
    ~PendingReply() {
        if (!answered) send(dump({{"ok", false}, {"error", "the command ended without an answer"}}));
    }
};

// Wraps one WebKit reply in a function that can be called and dropped away from the main thread.
// The caller's thread builds the envelope, and only that text crosses to the main thread, where
// the reply and its context are used. The shell is held by plain pointer and must outlive each
// copy.
Reply make_reply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context) {
    // The answer may come long after the signal handler has returned, so the slot takes references
    // of its own on both objects.
    auto* pending = new PendingReply{reply_ptr(webkit_script_message_reply_ref(reply)),
                                     gobject_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))};
    GtkShell* s = &shell;
    // The last copy can disappear on a worker thread, and deletion may still send a rejection, so
    // it is handed to the main thread too.
    std::shared_ptr<PendingReply> slot(pending, [s](PendingReply* p) {
        if (!s->run_on_main([p] { delete p; })) {
            // The loop is gone; the page goes with the process.
        }
    });
    auto once = std::make_shared<std::atomic_flag>();
    return [s, slot, once](Result<json> result) {
        // The flag is shared by all copies of the Reply, so the first call counts and later ones
        // do nothing, even when two threads answer at once.
        if (once->test_and_set()) return;
        // A result of 3 becomes an object with ok true and value 3, an error one with ok false and
        // its text. The page script's send() resolves or rejects on exactly these fields.
        std::string envelope =
            result ? dump({{"ok", true}, {"value", *result}}) : dump({{"ok", false}, {"error", result.error()}});
        (void)s->run_on_main([slot, envelope] { slot->send(envelope); });
    };
}

// A reply released unanswered rejects the page's promise, so a dropped call's reply
// is held, unanswered, for as long as the document that sent it.
constexpr const char* kDroppedCalls = "tevu-dropped-calls";

void hold_unanswered(WebKitWebView* view, WebKitScriptMessageReply* reply) {
    using Held = std::vector<reply_ptr>;
    auto* held = static_cast<Held*>(g_object_get_data(G_OBJECT(view), kDroppedCalls));
    if (!held) {
        held = new Held();
        // The list belongs to the view: its destructor runs when the view goes or when
        // release_unanswered clears the entry.
        g_object_set_data_full(G_OBJECT(view), kDroppedCalls, held, [](gpointer p) { delete static_cast<Held*>(p); });
    }
    // Needs a reference of its own, since WebKit's may end with the signal.
    held->emplace_back(webkit_script_message_reply_ref(reply));
}

// Storing null runs the old list's destructor, which releases each held reply.
void release_unanswered(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kDroppedCalls, nullptr); }

// Empty when the record has no view or the view has no address yet.
std::string page_address(const WindowRecord& record) {
    const char* uri = record.view ? webkit_web_view_get_uri(record.view) : nullptr;
    return uri ? uri : "";
}

void on_page_call(WindowRecord& record, Verdict&& verdict, Reply reply);

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    // FALSE leaves the message unhandled, so a record that is no longer alive starts no work. TRUE
    // further down means the reply is dealt with here, at once or later.
    if (!r->alive) return FALSE;
    gchar_ptr text(jsc_value_to_json(value, 0));
    // When no JSON text comes back, the message is judged as a JSON null.
    std::string message = text ? text.get() : "null";
    // Every window holds one webview of the window's label.
    std::string address = page_address(*r);
    const std::string& label = r->spec.label;
    // The caller's label and address come from the record and the view, not from the message.
    Verdict verdict = judge_page_message(r->shell->priv().authority, r->shell->priv().bridge_key, message,
                                         Caller{label, label, address});
    if (verdict.kind == Verdict::Kind::Drop) {
        std::fwrite(kDroppedLine.data(), 1, kDroppedLine.size(), stderr);
        if (r->view) hold_unanswered(r->view, reply);
        return TRUE;
    }
    Reply answer = make_reply(*r->shell, reply, jsc_value_get_context(value));
    // An exception must not unwind through the C code that emitted the signal, so it is caught
    // here.
    try {
        on_page_call(*r, std::move(verdict), std::move(answer));
    } catch (...) {
        die_of(std::current_exception());  // a panic on the main thread ends the program
    }
    return TRUE;
}

// Does not wait for the script; with no callback given, its result and any error are dropped.
void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Bounds what a page that never listens (the overlay) keeps for nobody.
constexpr size_t kHeldEvents = 16;

// Takes the scripts of one event out of the held queue, then runs them in the order they were
// sent. With a1, b1 and a2 held, listening to a runs a1 and a2 and leaves b1 in place.
void deliver_held(WindowRecord& r, const std::string& name) {
    std::vector<std::string> due;
    for (auto it = r.held.begin(); it != r.held.end();) {
        if (it->first == name) {
            due.push_back(std::move(it->second));
            // erase returns the next position, so only the other branch advances.
            it = r.held.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& script : due) evaluate(r.view, script);
}

// A new document listens afresh: what it has not listened to yet is held for it.
void forget_listeners(WindowRecord& r) {
    r.listeners.clear();
    // Has to be emptied together with the listeners: a name left here would make emit pass over
    // the event for the new document when it should hold it.
    r.heard.clear();
}

// Several listener ids may carry one name. One match is enough, because the page gets the event
// once and hands it to its own handlers.
bool listens(const WindowRecord& r, std::string_view event) {
    for (const auto& [id, name] : r.listeners)
        if (name == event) return true;
    return false;
}

std::string dispatch_script(std::string_view event, const json& payload) {
    using namespace std::chrono;
    // Taken when the script is built, in milliseconds since the Unix epoch, so an event that is
    // held keeps the time it was sent.
    auto sent = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The leading test makes the script do nothing in a document without the bridge. Name and
    // payload go in as JSON text, which JavaScript reads as literals, so quotes inside them do not
    // end the expression.
    return "window.__tevu&&window.__tevu.__dispatch(" + dump(std::string(event)) + "," + dump(payload) + "," +
           std::to_string(sent) + ")";
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view key) {
    std::string script(kScript);
    // The JSON form brings its own quotes, which is why the markers in the script have none: a
    // label of main turns the line into var label = "main";
    replace_all(script, "__LABEL__", dump(std::string(label)));
    replace_all(script, "__KEY__", dump(std::string(key)));
    replace_all(script, "__FOCUS__", dump(std::string(kFocusEvent)));
    return script;
}

// The record's address becomes the signal's data, so the record must not move or go away while the
// content manager can still emit. The key and label are fixed in the script text at this point.
void install_bridge(WebKitUserContentManager* content, WindowRecord& record) {
    std::string allow = std::string(kPageOrigin) + "/*";
    // WebKit reads the list up to the null entry.
    const char* allow_list[] = {allow.c_str(), nullptr};
    std::string source = bridge_script(record.spec.label, record.shell->priv().bridge_key);
    // Only top frames on the page origin get the script, and they get it at document start, ahead
    // of the page's own scripts.
    handle<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
    // The null world is the default one, where the injected script and the page's scripts run.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    // The detail after the colons limits the signal to messages for this handler.
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &record);
}

// Judged by the address the view shows at the time of the call, so callers ask again before each
// use and do not keep the answer.
bool shows_local_page(const WindowRecord& record) {
    return record.view && record.shell->priv().authority.is_local(page_address(record));
}

// Connects the signals that follow the view through its life. All handlers but the context menu's
// receive the record's address, so the record must outlive these connections.
void watch_page(WindowRecord& record) {
    // A window of our pages keeps the page bridge: it never leaves them, and opens no
    // other window.
    if (record.local)
        g_signal_connect(record.view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) -> gboolean {
                             // FALSE leaves the matter to WebKit. A response decision is also of
                             // another type, so the cast to a navigation decision below would not
                             // fit it.
                             if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                             auto* r = static_cast<WindowRecord*>(data);
                             WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                             WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                             const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                             // Only a navigation to a local address passes. A request for a new
                             // window fails the type test even when its address is local.
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                                 r->shell->priv().authority.is_local(uri))
                                 return FALSE;
                             // Ignoring cancels the navigation, and TRUE tells WebKit that the
                             // decision has been made.
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }),
                         &record);
    // Our pages are the app's surfaces, not documents: the browser's navigation items
    // (a Reload would throw away what the page shows) leave the context menu, while
    // text editing keeps its cut, copy and paste.
    if (record.local)
        g_signal_connect(record.view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean {
                             // The loop walks a copy, because removing an item changes the menu's
                             // own list.
                             shallow_list items(g_list_copy(webkit_context_menu_get_items(menu)));
                             for (GList* i = items.get(); i; i = i->next) {
                                 auto* item = static_cast<WebKitContextMenuItem*>(i->data);
                                 switch (webkit_context_menu_item_get_stock_action(item)) {
                                     case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
                                     case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
                                     case WEBKIT_CONTEXT_MENU_ACTION_STOP:
                                     case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                                     case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                                         webkit_context_menu_remove(menu, item);
                                         break;
                                     default:
                                         break;
                                 }
                             }
                             // The copy may still point at items that were removed, so it is let
                             // go before the menu is trimmed further.
                             items.reset();
                             // Drop separators left at either end, then show nothing if empty.
                             while (webkit_context_menu_get_n_items(menu) > 0) {
                                 auto* first = webkit_context_menu_first(menu);
                                 if (!webkit_context_menu_item_is_separator(first)) break;
                                 webkit_context_menu_remove(menu, first);
                             }
                             // A menu of nothing but separators is already empty after the first
                             // pass, and this loop then ends at once.
                             while (webkit_context_menu_get_n_items(menu) > 0) {
                                 auto* last = webkit_context_menu_last(menu);
                                 if (!webkit_context_menu_item_is_separator(last)) break;
                                 webkit_context_menu_remove(menu, last);
                             }
                             // TRUE keeps WebKit from showing the menu.
                             return webkit_context_menu_get_n_items(menu) == 0;
                         }),
                         nullptr);
    g_signal_connect(record.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         // A new document starts without listeners or calls of the old one.
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         // Commit is the moment the new document takes over; clearing at the start
                         // of the load would cut off a page that is still running. Events in the
                         // held queue stay and go to the new document once it listens.
                         forget_listeners(*static_cast<WindowRecord*>(data));
                         release_unanswered(view);
                     }),
                     &record);
    // Related views share one web process and one fate: each reloads its page.
    g_signal_connect(record.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                         // Nothing in the ended process can listen or wait for an answer any more,
                         // so its state goes before the page is loaded again.
                         forget_listeners(*static_cast<WindowRecord*>(data));
                         release_unanswered(view);
                         webkit_web_view_reload(view);
                     }),
                     &record);
    g_signal_connect(record.view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                         auto* r = static_cast<WindowRecord*>(data);
                         // Requests of other kinds keep this value and are denied.
                         bool allow = false;
                         if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
                             auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                             // Every condition has to hold. A request for microphone and camera
                             // together also counts as one for a video device, so it is refused as
                             // a whole.
                             allow = r->spec.microphone && shows_local_page(*r) &&
                                     webkit_user_media_permission_is_for_audio_device(media) &&
                                     !webkit_user_media_permission_is_for_video_device(media);
                         }
                         if (allow)
                             webkit_permission_request_allow(request);
                         else
                             webkit_permission_request_deny(request);
                         // TRUE says the request has been answered here, whichever way it went.
                         return TRUE;
                     }),
                     &record);
}

// ---- calls from pages -------------------------------------------------------

namespace {

void handle_operation(WindowRecord& record, const std::string& op, const json& args, Reply reply);

// Sends a judged message to its destination. Each path either answers or hands the Reply on;
// on_message settles dropped messages before it makes a Reply, so they do not get this far.
void on_page_call(WindowRecord& record, Verdict&& verdict, Reply reply) {
    GtkShell& shell = *record.shell;
    switch (verdict.kind) {
        case Verdict::Kind::Drop:
            return;
        case Verdict::Kind::Reject:
            reply(fail(verdict.error));
            return;
        case Verdict::Kind::Operation:
            handle_operation(record, verdict.name, verdict.args, std::move(reply));
            return;
        case Verdict::Kind::Command: {
            PageCall call;
            call.window = record.spec.label;
            // Copied and not moved, because the text for an unknown command below still needs the
            // name.
            call.command = verdict.name;
            call.args = std::move(verdict.args);
            call.raw_bytes = verdict.raw_bytes;
            // One copy goes with the call and one stays for the answer below. Both share a single
            // flag, so the page gets one answer at most.
            call.reply = reply;
            const CommandHandler& on_command = shell.priv().on_command;
            // False from the handler is taken as an unknown command. After true, answering is the
            // handler's task; if it drops its copies unanswered, PendingReply rejects the promise.
            if (!on_command || !on_command(shell, std::move(call)))
                reply(fail("command " + verdict.name + " not found"));
            return;
        }
    }
}

// Carries out the operations that the bridge itself offers, on the calling window only: the label
// comes from the record, and the arguments cannot name another window. Arguments are checked
// before use, and a bad one is answered with an error that names it.
void handle_operation(WindowRecord& record, const std::string& op, const json& args, Reply reply) {
    GtkShell& shell = *record.shell;
    const std::string& label = record.spec.label;
    if (op == "event.listen") {
        auto event = args.find("event");
        // find on a value that is not an object returns end(), so the lookup may come before the
        // type test.
        if (!args.is_object() || event == args.end() || !event->is_string()) {
            reply(fail("invalid args `event` for operation event.listen"));
            return;
        }
        // The counter is not reset for a new document, so an id left over from the old one does
        // not match a new listener.
        int64_t id = record.next_listener++;
        std::string name = event->get<std::string>();
        record.listeners[id] = name;
        // Stays set after the listener is removed: from then on, an event that finds no listener
        // is passed over and no longer held.
        record.heard.insert(name);
        reply(json(id));
        // Comes after the listener is recorded; the page script has put its handler in place
        // before it sent this call.
        deliver_held(record, name);
    } else if (op == "event.unlisten") {
        auto id = args.find("id");
        if (!args.is_object() || id == args.end() || !id->is_number_integer()) {
            reply(fail("invalid args `id` for operation event.unlisten"));
            return;
        }
        // Erasing an unknown id does nothing, so a second unlisten, or one from an earlier
        // document, succeeds as well.
        record.listeners.erase(id->get<int64_t>());
        reply(json(nullptr));
    } else if (op == "window.set_size") {
        auto width = args.find("width"), height = args.find("height");
        // Written as a negated comparison, the lower bound also refuses NaN. The upper bound keeps
        // the scaled value well inside uint32_t: 1e6 at scale 2 is 2,000,000. Zero is accepted.
        if (!args.is_object() || width == args.end() || height == args.end() || !width->is_number() ||
            !height->is_number() || !(width->get<double>() >= 0) || !(height->get<double>() >= 0) ||
            width->get<double>() > 1e6 || height->get<double>() > 1e6) {
            reply(fail("invalid args `size` for operation window.set_size"));
            return;
        }
        // The page gives logical sizes and set_size takes physical ones: a width of 420.5 at scale
        // 2 becomes 841. The floor of 1 keeps a zero scale from wiping out the size.
        double scale = std::max(1, gtk_widget_get_scale_factor(record.window));
        auto done = shell.set_size(label, {static_cast<uint32_t>(std::lround(width->get<double>() * scale)),
                                           static_cast<uint32_t>(std::lround(height->get<double>() * scale))});
        reply(done ? Result<json>(json(nullptr)) : Result<json>(Error{done.error()}));
    } else if (op == "window.set_focus") {
        auto done = shell.set_focus(label);
        reply(done ? Result<json>(json(nullptr)) : Result<json>(Error{done.error()}));
    } else if (op == "window.is_visible") {
        auto visible = shell.is_visible(label);
        // A failed query rejects the promise, so the page can tell it from a window that is
        // hidden.
        reply(visible ? Result<json>(json(*visible)) : Result<json>(Error{visible.error()}));
    } else {
        reply(fail("unknown operation " + op));
    }
}

}  // namespace

// ---- events -----------------------------------------------------------------

Status GtkShell::emit(std::string_view event, const json& payload) {
    // The task may run after the caller's name and payload are gone, so it gets copies. One script
    // serves all windows, and they all see the same sending time.
    std::string name(event);
    std::string script = dispatch_script(event, payload);
    bool queued = run_on_main([this, name, script] {
        for (auto& [label, r] : windows_) {
            // A window that is showing some other page gets nothing, and nothing is held for it
            // either.
            if (!r->alive || !r->local || !shows_local_page(*r)) continue;
            // There are three cases: a listening page gets the script now, one that has not yet
            // listened to this name has it held, and one that listened and stopped is passed over.
            if (listens(*r, name)) {
                evaluate(r->view, script);
            } else if (!r->heard.contains(name)) {
                // Its page has not started listening yet: it gets the event once it does.
                if (r->held.size() == kHeldEvents) r->held.pop_front();
                // The limit covers all event names of a window together. With 16 held, the oldest
                // makes room: after events 1 to 17, numbers 2 to 17 remain.
                r->held.emplace_back(name, script);
            }
        }
    });
    // Success means that the task was queued, not that a page has received the event.
    return queued ? ok() : Status(fail(kLoopEnded));
}

// Focus changes are not held, unlike events sent through emit: a page that listens later hears of
// the next change only. The script is run directly, so this belongs on the main thread.
void dispatch_focus(WindowRecord& record, bool focused) {
    if (record.local && listens(record, kFocusEvent) && shows_local_page(record))
        evaluate(record.view, dispatch_script(kFocusEvent, focused));
}

}  // namespace tevu::shell::gtk
