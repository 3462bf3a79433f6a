// What a window may show: the app scheme in the main frame, inert documents in sub-frames,
// never a new web view. Links to the web and mail open in the system's handler.
#include <csignal>

#include "base/child_limits.h"
#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

void reset_child_signals(gpointer) {
  std::signal(SIGPIPE, SIG_DFL);
  base::restore_child_fd_limit();
}

// xdg-open with an argument vector: the address never passes through a shell.
void open_external(const char* uri) {
  const char* argv[] = {"xdg-open", uri, nullptr};
  GError* raw = nullptr;
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                reset_child_signals, nullptr, nullptr, &raw);
  GErrorPtr error(raw);
  if (error) std::fprintf(stderr, "norvi: cannot open %s: %s\n", uri, error->message);
}

// Follows a link out of the application when the user asked for it; never on a script's own.
void maybe_open_external(WebKitNavigationAction* action, const char* uri) {
  if (is_external_uri(uri) && webkit_navigation_action_is_user_gesture(action)) open_external(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  gboolean handled = FALSE;
  run_guarded("navigation policy", [&] {
    auto* app = current_app();
    const std::string& dev = app ? app->config.dev_url : std::string();
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        uri = uri ? uri : "";
        // This signal does not say which frame navigates: inert documents pass here, and the
        // response check below keeps them out of the main frame.
        if (is_app_uri(uri, dev) || is_inert_frame_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          maybe_open_external(action, uri);
          webkit_policy_decision_ignore(decision);
        }
        handled = TRUE;
        break;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri) maybe_open_external(action, uri);
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        break;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
          const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
          if (!uri || !is_app_uri(uri, dev)) {
            webkit_policy_decision_ignore(decision);
            handled = TRUE;
          }
        }
        break;
      }
      default:
        break;
    }
  });
  return handled;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Rejected permission asks (notifications, geolocation, media) rather than WebKit's default.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void App::Impl::install_policies(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace webview
