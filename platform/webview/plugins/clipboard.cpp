// Clipboard text. Reading asks the clipboard's owner for text and answers when it replies (the
// owner may be another program, so the read is asynchronous); an empty clipboard or one
// without text reads as "".
#include <gtk/gtk.h>

#include "webview/plugins/plugins.h"
#include "webview/plugins/support.h"

namespace webview::plugins {

namespace {

struct PendingRead {
  std::shared_ptr<Responder> responder;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  resolve_json(pending->responder, nlohmann::json(text ? text : ""));
}

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  bool handle(std::string_view command, PluginCall& call) override {
    if (command == "read_text") {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_request_text(clipboard, on_text, new PendingRead{call.responder});
      return true;
    }
    if (command == "write_text") {
      auto text = call_args(command, call).text("text");
      if (!text) return call.responder->reject(text.error()), true;
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
      // Lets a clipboard manager keep the text after this process ends.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      call.responder->resolve("null");
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace webview::plugins
