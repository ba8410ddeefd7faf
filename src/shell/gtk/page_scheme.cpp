/*
 * Answers WebKit's requests for the page scheme out of memory. Registration hooks answer to the
 * web context with the shell as its data; a request then has its path taken from the address and
 * passed to serve_page, and the resulting status, content type, headers and body go back in one
 * response. The shell is held as a bare pointer, so it must outlive the context's requests, and
 * its page table must be set before the first one.
 */
#include "shell/gtk/page_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "config/page_server.hpp"
#include "platform/handle.hpp"
#include "shell/gtk/gtk_shell_private.hpp"

namespace tevu::shell::gtk {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // The path as it stands in the address, escapes included; the server decodes it.
    std::string path;
    // A path such as "/a%20b" keeps its escape here, so it is not decoded twice; WebKit's own path
    // is the fallback when the address does not parse.
    if (handle<GUri, g_uri_unref> uri{
            g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)}) {
        path = g_uri_get_path(uri.get());
    } else if (const char* p = webkit_uri_scheme_request_get_path(request)) {
        path = p;
    }
    PageResponse page = serve_page(*shell->priv().pages, shell->priv().policy_text, path, kPageOrigin);

    // On the heap because WebKit may still be reading the stream after this function has returned.
    auto* body = new std::string(std::move(page.body));
    gobject_ptr<GInputStream> stream(
        g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {}));
    // The stream borrows the bytes; they go when the stream does.
    g_object_set_data_full(G_OBJECT(stream.get()), "tevu-body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    gobject_ptr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending keeps two headers of the same name as two entries, where a replace would drop the
    // first.
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, GtkShell& shell) {
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tevu::shell::gtk
