#include "shell/gtk/bridge.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>

#include "lib/diag_log.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tevu::shell::gtk {

using nlohmann::json;

namespace {

constexpr const char* kHandlerName = "tevu";

// The page side. Every call is one message; the native side answers with an
// envelope, so a rejection carries exactly the application's error string.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__tevu) return;
  var label = __LABEL__;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tevu;
  function send(message) {
    if (!channel) return Promise.reject('page bridge unavailable');
    var sent;
    try { sent = channel.postMessage(message); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return Promise.resolve(sent).then(function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw (answer && typeof answer.error === 'string') ? answer.error : 'page bridge failure';
    }, function (e) { throw (e && e.message !== undefined) ? String(e.message) : String(e); });
  }
  function operation(name, args) { return send({ kind: 'op', op: name, args: args || {} }); }
  var listeners = Object.create(null);
  function listen(event, handler) {
    event = String(event);
    return operation('event.listen', { event: event }).then(function (id) {
      (listeners[event] || (listeners[event] = new Map())).set(id, handler);
      return function unlisten() {
        var set = listeners[event];
        if (set) set.delete(id);
        operation('event.unlisten', { id: id }).catch(function () {});
      };
    });
  }
  function dispatch(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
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

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

void replace_all(std::string& text, std::string_view what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// One pending answer. WebKit's objects are touched on the main thread only; an answer
// that never came (its task died) is a rejection rather than a promise left open.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    bool answered = false;

    void send(const std::string& envelope) {
        if (answered) return;
        answered = true;
        JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
        if (value) {
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, "unreadable answer");
        }
    }
    ~PendingReply() {
        if (!answered) send(dump({{"ok", false}, {"error", "the command ended without an answer"}}));
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

Reply make_reply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    GtkShell* s = &shell;
    std::shared_ptr<PendingReply> slot(pending, [s](PendingReply* p) {
        if (!s->run_on_main([p] { delete p; })) {
            // The loop is gone; the page goes with the process.
        }
    });
    auto once = std::make_shared<std::atomic_flag>();
    return [s, slot, once](Result<json> result) {
        if (once->test_and_set()) return;
        std::string envelope = result ? dump({{"ok", true}, {"value", *result}})
                                      : dump({{"ok", false}, {"error", result.error()}});
        (void)s->run_on_main([slot, envelope] { slot->send(envelope); });
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    if (!r->alive) return FALSE;
    char* text = jsc_value_to_json(value, 0);
    std::string message = text ? text : "null";
    g_free(text);
    Reply answer = make_reply(*r->shell, reply, jsc_value_get_context(value));
    try {
        r->shell->on_page_message(*r, message, std::move(answer));
    } catch (...) {
        die_of(std::current_exception());  // a panic on the main thread ends the program
    }
    return TRUE;
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool listens(const WindowRecord& r, std::string_view event) {
    for (const auto& [id, name] : r.listeners)
        if (name == event) return true;
    return false;
}

std::string dispatch_script(std::string_view event, const json& payload) {
    return "window.__tevu&&window.__tevu.__dispatch(" + dump(std::string(event)) + "," + dump(payload) + ")";
}

}  // namespace

std::string bridge_script(std::string_view label) {
    std::string script(kScript);
    replace_all(script, "__LABEL__", dump(std::string(label)));
    replace_all(script, "__FOCUS__", dump(std::string(kFocusEvent)));
    return script;
}

void install_bridge(WebKitUserContentManager* content, WindowRecord& record) {
    std::string allow = std::string(kPageOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    std::string source = bridge_script(record.spec.label);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &record);
}

bool shows_local_page(const WindowRecord& record) {
    if (!record.view) return false;
    const char* uri = webkit_web_view_get_uri(record.view);
    std::string prefix = std::string(kPageOrigin) + "/";
    return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

void watch_page(WindowRecord& record) {
    g_signal_connect(record.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // A new document starts without listeners.
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowRecord*>(data)->listeners.clear();
                     }),
                     &record);
    // Related views share one web process and one fate: each reloads its page.
    g_signal_connect(record.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                         static_cast<WindowRecord*>(data)->listeners.clear();
                         webkit_web_view_reload(view);
                     }),
                     &record);
    g_signal_connect(record.view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                         auto* r = static_cast<WindowRecord*>(data);
                         bool allow = false;
                         if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
                             auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                             allow = r->spec.microphone && shows_local_page(*r) &&
                                     webkit_user_media_permission_is_for_audio_device(media) &&
                                     !webkit_user_media_permission_is_for_video_device(media);
                         }
                         if (allow)
                             webkit_permission_request_allow(request);
                         else
                             webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     &record);
}

// ---- calls from pages -------------------------------------------------------

void GtkShell::on_page_message(WindowRecord& record, const std::string& message_json, Reply reply) {
    json message = json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        reply(fail("invalid page message"));
        return;
    }
    // A window that navigated away from our pages keeps its handler; its new page
    // gets nothing from it.
    if (!shows_local_page(record)) {
        reply(fail("not allowed: only the application's own pages may call it"));
        return;
    }
    auto kind = message.find("kind");
    if (kind != message.end() && *kind == "invoke") {
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) {
            reply(fail("invalid page message"));
            return;
        }
        PageCall call;
        call.window = record.spec.label;
        call.command = cmd->get<std::string>();
        auto args = message.find("args");
        call.args = args == message.end() ? json::object() : *args;
        auto raw = message.find("raw");
        call.raw_bytes = raw != message.end() && *raw == true;
        call.reply = reply;
        std::string name = call.command;
        if (!on_command_ || !on_command_(*this, std::move(call))) reply(fail("command " + name + " not found"));
        return;
    }
    if (kind != message.end() && *kind == "op") {
        auto op = message.find("op");
        auto args = message.find("args");
        if (op == message.end() || !op->is_string()) {
            reply(fail("invalid page message"));
            return;
        }
        handle_operation(record, op->get<std::string>(), args == message.end() ? json::object() : *args,
                         std::move(reply));
        return;
    }
    reply(fail("invalid page message"));
}

void GtkShell::handle_operation(WindowRecord& record, const std::string& op, const json& args, Reply reply) {
    const std::string& label = record.spec.label;
    if (op == "event.listen") {
        auto event = args.find("event");
        if (!args.is_object() || event == args.end() || !event->is_string()) {
            reply(fail("invalid args `event` for operation event.listen"));
            return;
        }
        int64_t id = record.next_listener++;
        record.listeners[id] = event->get<std::string>();
        reply(json(id));
    } else if (op == "event.unlisten") {
        auto id = args.find("id");
        if (!args.is_object() || id == args.end() || !id->is_number_integer()) {
            reply(fail("invalid args `id` for operation event.unlisten"));
            return;
        }
        record.listeners.erase(id->get<int64_t>());
        reply(json(nullptr));
    } else if (op == "window.set_size") {
        auto width = args.find("width"), height = args.find("height");
        if (!args.is_object() || width == args.end() || height == args.end() || !width->is_number() ||
            !height->is_number() || !(width->get<double>() >= 0) || !(height->get<double>() >= 0) ||
            width->get<double>() > 1e6 || height->get<double>() > 1e6) {
            reply(fail("invalid args `size` for operation window.set_size"));
            return;
        }
        double scale = std::max(1, gtk_widget_get_scale_factor(record.window));
        auto done = set_size(label, {static_cast<uint32_t>(std::lround(width->get<double>() * scale)),
                                     static_cast<uint32_t>(std::lround(height->get<double>() * scale))});
        reply(done ? Result<json>(json(nullptr)) : Result<json>(Error{done.error()}));
    } else if (op == "window.set_focus") {
        auto done = set_focus(label);
        reply(done ? Result<json>(json(nullptr)) : Result<json>(Error{done.error()}));
    } else if (op == "window.is_visible") {
        auto visible = is_visible(label);
        reply(visible ? Result<json>(json(*visible)) : Result<json>(Error{visible.error()}));
    } else {
        reply(fail("unknown operation " + op));
    }
}

// ---- events -----------------------------------------------------------------

Status GtkShell::emit(std::string_view event, const json& payload) {
    std::string name(event);
    std::string script = dispatch_script(event, payload);
    bool queued = run_on_main([this, name, script] {
        for (auto& [label, r] : windows_)
            if (r->alive && r->local && listens(*r, name) && shows_local_page(*r)) evaluate(r->view, script);
    });
    return queued ? ok() : Status(fail(kLoopEnded));
}

void GtkShell::dispatch_focus(WindowRecord& record, bool focused) {
    if (record.local && listens(record, kFocusEvent) && shows_local_page(record))
        evaluate(record.view, dispatch_script(kFocusEvent, focused));
}

}  // namespace tevu::shell::gtk
