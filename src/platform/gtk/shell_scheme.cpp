/*
 * Answers the page's requests for the embedded scheme from memory. Each request enters through the
 * static callback, which hands it to the shell if there still is one; the shell then parses the
 * URI, asks the asset handler for the path and wraps the answer in a WebKit response. A bad URI, a
 * wrong host or a failing handler still gets a reply with an HTTP status.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

// --- embedded pages -----------------------------------------------------------------------------

namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* target = static_cast<SchemeTarget*>(data);
  // The request must still be finished here, or the page would go on waiting for it.
  if (!target->shell) {
    finish_with_error(request, G_IO_ERROR_CLOSED, "shell closed");
    return;
  }
  // serve_asset can only fail before it finishes the request: the request then fails instead.
  const bool served = guarded(
      [&] {
        target->shell->serve_asset(request);
        return true;
      },
      false);
  if (!served) finish_with_error(request, G_IO_ERROR_FAILED, "internal error");
}

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  // This 404 stands when the host is not ours or no handler is set.
  AssetResponse response{404, "text/plain", "Not found", {}};
  // The path is taken from the URI as it was written: percent-encoding left for the handler.
  GError* raw_error = nullptr;
  GUri* uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &raw_error);
  GErrorPtr error(raw_error);
  if (!uri) {
    response = {400, "text/plain", "Bad request", {}};
  } else {
    const char* raw_host = g_uri_get_host(uri);
    const std::string host = raw_host ? raw_host : "";
    const char* raw_path = g_uri_get_path(uri);  // never null; empty for "veltara://app"
    const std::string path = raw_path && *raw_path ? raw_path : "/";
    g_uri_unref(uri);
    auto handler = asset_handler();
    if (host == kSchemeHost && handler) {
      response = guarded([&] { return handler(path); },
                         AssetResponse{500, "text/plain", "Internal error", {}});
    }
  }

  // The bytes point into this string without copying it, so it lives on the heap and is deleted
  // with the last reference to them, which may be after this method returns.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) noexcept { delete static_cast<std::string*>(p); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  if (!response.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.mime_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Appending keeps repeated names, so a handler can send the same header twice.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The page's own requests (fetch) read the type from the headers.
  if (!response.mime_type.empty() && !soup_message_headers_get_one(headers, "Content-Type")) {
    soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only our own references; WebKit keeps what it needs to read the body.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace veltara::platform::gtk
