/*
 * Answers requests for the interface's own address scheme from the files embedded in the program.
 * on_request checks the address, looks the path up in the table and decompresses the entry, and
 * finish turns the outcome into a WebKit response. Error answers take the same route, so they
 * carry the same content policy and type headers as pages do.
 */
#include "shell/scheme.h"

#include <string>

namespace ondara::shell {
namespace {

// The body moves to a heap string owned by the GBytes. Once the local reference is dropped, the
// stream holds the bytes, and the string is deleted when the last reference goes.
void finish(WebKitURISchemeRequest* request, int status, std::string body, std::string_view type) {
  auto* owned = new std::string(std::move(body));
  const auto size = static_cast<gint64>(owned->size());
  // The bytes live until WebKit has read the stream.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // A string_view need not end in a zero byte, so it is copied into a string for the C call; the
  // temporary lives until the call returns.
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what set_content_type said: repeat the type here.
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view u(uri ? uri : "");
  if (u.rfind("ondara://app/", 0) != 0 || !path) {
    finish(request, 404, "Not found", "text/plain; charset=utf-8");
    return;
  }
  const std::string key = embedded_request_path(path);
  const EmbeddedFile* file = find_embedded_file(embedded_interface_files(), key);
  if (!file) {
    finish(request, 404, "Not found", "text/plain; charset=utf-8");
    return;
  }
  Result<std::string> content = decompress_embedded_file(*file);
  // The file is in the table but could not be unpacked, so this is a 500 rather than a 404.
  if (!content) {
    finish(request, 500, content.error_text(), "text/plain; charset=utf-8");
    return;
  }
  finish(request, 200, std::move(*content), content_type_for_path(key));
}

}  // namespace

void register_app_scheme(Shell& shell) {
  webkit_web_context_register_uri_scheme(shell.context, kScheme, on_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  // Marked secure so WebKit treats the pages as a secure origin, and CORS-enabled so cross-origin
  // requests to the scheme are allowed to use CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace ondara::shell
