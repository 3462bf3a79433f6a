// Start-up marks for the benchmarks, in automation builds only: with NORVI_TEST_STARTUP_MARK
// set to a file, each page appends a line when its first script runs and when its document has
// been parsed and its module scripts have run:
//   <label> script|dom <ms since the epoch, the page's clock> received <ms, this thread's clock>
// The page's own time is the moment of the event. This thread may read the message much later:
// while it draws a window's first frame it reads nothing, and a page whose scripts run during
// that draw would otherwise be charged for it.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

#ifdef WEBVIEW_AUTOMATION
namespace {

constexpr const char* kProbe = R"js((function () {
  const port = window.webkit.messageHandlers.norviProbe;
  const mark = function (what) { port.postMessage(what + ' ' + (performance.timeOrigin + performance.now()).toFixed(3)); };
  mark('script');
  document.addEventListener('DOMContentLoaded', function () { mark('dom'); });
})();)js";

gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer tag) {
  run_guarded("start-up probe", [&] {
    const char* path = std::getenv("NORVI_TEST_STARTUP_MARK");
    auto* app = current_app();
    Window* w = app ? app->find_by_id(GPOINTER_TO_SIZE(tag)) : nullptr;
    if (!path || !w || !jsc_value_is_string(value)) return;
    GCharPtr mark(jsc_value_to_string(value));
    auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s %s received %.3f\n", w->label.c_str(), mark.get(), now);
      std::fclose(f);
    }
  });
  return TRUE;
}

}  // namespace
#endif

void App::Impl::install_startup_probe(Window& w) {
#ifdef WEBVIEW_AUTOMATION
  if (!std::getenv("NORVI_TEST_STARTUP_MARK")) return;
  UserScriptPtr script(webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(w.content.get(), script.get());
  g_signal_connect(w.content.get(), "script-message-with-reply-received::norviProbe", G_CALLBACK(on_probe),
                   GSIZE_TO_POINTER(w.id));
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), "norviProbe", nullptr);
#else
  (void)w;
#endif
}

}  // namespace webview
