// The app scheme: every request answered from the embedded asset table, decompressed on a
// worker thread for each request.
#include <cstdio>

#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

constexpr std::string_view kOrigin = "app://main";

using RequestRef = std::shared_ptr<WebKitURISchemeRequest>;

RequestRef hold(WebKitURISchemeRequest* request) {
  return RequestRef(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), [](WebKitURISchemeRequest* r) {
    g_object_unref(r);
  });
}

void fail(WebKitURISchemeRequest* request, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The page's content security policy. Scripts come only from the app's own assets: no inline
// script, no event-handler attribute, no javascript: address runs, so text that reaches the
// page as markup by mistake still cannot act. Workers also from blob: and styles also inline,
// as the code editor makes them; images and fonts also from data: and blob: (image views, the
// editor's icons); connections only back to the app (the model is reached through the back end).
constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; "
    "frame-src blob: data:; object-src 'none'; base-uri 'none'; form-action 'none'";

void answer(WebKitURISchemeRequest* request, std::string body, std::string_view content_type) {
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  gsize size = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  if (content_type.substr(0, 9) == "text/html") {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  run_guarded("asset request", [&] {
    auto* app = current_app();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u = uri ? uri : "";
    // One origin only: a second host of the scheme would be another origin for the page.
    if (!app || !app->config.assets || u.substr(0, kOrigin.size()) != kOrigin || u.size() == kOrigin.size() ||
        u[kOrigin.size()] != '/') {
      fail(request, "not found");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    app->asset_pool.submit([held = hold(request), path = std::string(path ? path : ""), table = app->config.assets]() mutable {
      const Asset* asset = find_asset(*table, path);
      Decoded decoded;
      if (asset) decoded = decode_asset(*asset);
      std::string_view type = asset ? content_type_for(asset->key) : std::string_view();
      UiQueue::instance().post([held = std::move(held), ok = asset && decoded.ok, bytes = std::move(decoded.bytes),
                                type = std::string(type)]() mutable {
        if (ok)
          answer(held.get(), std::move(bytes), type);
        else
          fail(held.get(), "the asset cannot be read");
      });
    });
  });
}

}  // namespace

void App::Impl::register_app_scheme() {
  webkit_web_context_register_uri_scheme(context.get(), "app", on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace webview
