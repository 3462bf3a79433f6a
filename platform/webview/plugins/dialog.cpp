// File choosers and message boxes. Each dialog is shown and the call returns at once; the
// dialog's response signal answers the call later. A dialog that goes away without a response
// (its parent window destroyed) answers as if cancelled, so no call is left hanging.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "base/utf8.h"
#include "webview/plugins/plugins.h"
#include "webview/plugins/start_folder.h"
#include "webview/plugins/support.h"

namespace webview::plugins {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Extensions come without a dot, as in "png"; a lone "*" matches every file.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileArgs {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

// Without "filters" the list is empty and the chooser gets none. The first bad entry ends the
// read, and its error is reported against "filters" as a whole.
base::Result<std::vector<Filter>> read_filters(const jsonargs::Args& args) {
  std::vector<Filter> out;
  BASE_TRY(raw, args.optional_raw("filters"));
  if (!raw) return out;
  if (!raw->is_array()) return args.fail("filters", jsonargs::invalid_type(*raw, "a sequence"));
  for (const auto& item : *raw) {
    auto rec = jsonargs::Record::open(item, "DialogFilter", {"name", "extensions"});
    if (!rec) return args.fail("filters", rec.error());
    auto name = rec->require("name");
    if (!name) return args.fail("filters", name.error());
    auto name_text = jsonargs::read_string(**name);
    if (!name_text) return args.fail("filters", name_text.error());
    auto ext = rec->require("extensions");
    if (!ext) return args.fail("filters", ext.error());
    auto ext_list = jsonargs::read_string_list(**ext);
    if (!ext_list) return args.fail("filters", ext_list.error());
    out.push_back({*name_text, *ext_list});
  }
  return out;
}

// `allow_directory` is true for "open" and false for "save". A save doesn't read "directory" or
// "multiple" at all, so both stay false whatever the page sent.
base::Result<FileArgs> read_file_args(const jsonargs::Args& args, bool allow_directory) {
  FileArgs f;
  if (allow_directory) {
    BASE_TRY(directory, optional_flag(args, "directory"));
    BASE_TRY(multiple, optional_flag(args, "multiple"));
    f.directory = directory.value_or(false);
    f.multiple = multiple.value_or(false);
  }
  BASE_TRY(title, args.optional_text("title"));
  BASE_TRY(default_path, args.optional_text("defaultPath"));
  BASE_TRY(filters, read_filters(args));
  f.title = std::move(title);
  f.default_path = std::move(default_path);
  f.filters = std::move(filters);
  return f;
}

// Answers exactly once: from the response, or as cancelled when the dialog is finalised first.
struct PendingCall {
  std::shared_ptr<Responder> responder;
  // "null" for file choosers; for message boxes "ok" or "cancel" with its JSON quotes, depending
  // on the buttons.
  std::string cancelled_reply;  // JSON text
  // Needed because `finalize` answers again after a normal response; this flag turns that second
  // answer into a no-op.
  bool answered = false;

  void answer(std::string json) {
    if (answered) return;
    answered = true;
    responder->resolve(std::move(json));
  }
  // Runs when GLib drops the signal handler's closure, which owns this object. This is the one
  // place that deletes it, so a response handler must not.
  static void finalize(gpointer data, GClosure*) {
    auto* self = static_cast<PendingCall*>(data);
    self->answer(self->cancelled_reply);
    delete self;
  }
};

std::string filename_text(const char* name) {
  // File names are bytes; the page gets path text, which comes back as the same bytes.
  return base::path_text(name ? name : "");
}

// Names the file within the start folder: the name to save under, or the file to select.
void apply_default_file(GtkFileChooser* chooser, const std::string& path, bool saving) {
  // The error_code overloads keep an unreadable path from throwing here; it then counts as no
  // folder and no file.
  std::error_code ec;
  fs::path p(path);
  // A folder leaves nothing to name. Otherwise a save with "/tmp/notes.txt" is offered "notes.txt"
  // even if no such file exists, while an open selects the file only if it is there.
  if (fs::is_directory(p, ec)) return;
  if (saving) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, path.c_str());
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response == GTK_RESPONSE_ACCEPT) {
    // The reply's shape follows the chooser's mode, not the number of files picked: one file gives
    // ["/tmp/a.txt"] with multiple selection and "/tmp/a.txt" without. Cancelling gives null in
    // both modes.
    if (gtk_file_chooser_get_select_multiple(chooser)) {
      Json list = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) list.push_back(filename_text(static_cast<char*>(n->data)));
      // The list and its strings belong to the caller; their text has been copied into `list` by
      // now.
      g_slist_free_full(names, g_free);
      pending->answer(jsonargs::dump(list));
    } else {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      // An accepted chooser can still have no file name to give; the page then gets null, as after
      // a cancel.
      pending->answer(name ? jsonargs::dump(Json(filename_text(name))) : "null");
      g_free(name);
    }
  } else {
    pending->answer("null");
  }
  // The last reference: the dialog is finalised, which frees `pending`.
  g_object_unref(dialog);
}

void show_file_dialog(PluginCall& call, const FileArgs& f, bool saving) {
  GtkFileChooserAction action = saving        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : f.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* default_title = saving ? "Save File" : f.directory ? "Select Folder" : "Open File";
  // A native chooser is not a widget that GTK keeps alive: the reference returned here is ours,
  // and on_file_response drops it.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(f.title ? f.title->c_str() : default_title,
                                                             call.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // Replies are file-system paths, so places that have none are kept out of the choice.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!saving) gtk_file_chooser_set_select_multiple(chooser, f.multiple);
  // The user confirms replacing an existing file here, in the chooser; the reply carries only the
  // path and doesn't say that the file exists.
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : f.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      // "png" becomes "*.png". "*" is kept as it is, because "*.*" would miss names without a dot,
      // such as "Makefile".
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(ff, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, ff);  // takes the floating reference
  }
  // The start folder is set first and the file name or selection applied on top of it. An empty
  // default path skips the second step.
  gtk_file_chooser_set_current_folder(chooser, chooser_start_folder(f.default_path, g_get_home_dir()).c_str());
  if (f.default_path && !f.default_path->empty()) apply_default_file(chooser, *f.default_path, saving);

  auto* pending = new PendingCall{call.responder, "null"};
  // Connected before the dialog is shown, so no response can be missed. From here the closure owns
  // `pending`.
  g_signal_connect_data(native, "response", G_CALLBACK(on_file_response), pending, PendingCall::finalize,
                        GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Message boxes ---------------------------------------------------------------------------------

struct MessageArgs {
  std::string message;
  std::optional<std::string> title;
  // Stays at info when the page sends no "kind".
  GtkMessageType type = GTK_MESSAGE_INFO;
  // Either only "ok", or "yes" and "no" with an optional "cancel".
  std::optional<std::string> ok, yes, no, cancel;
};

// On success either `ok` is set or both `yes` and `no` are; show_message_dialog dereferences them
// without checking, so keep that true when adding button sets.
base::Result<MessageArgs> read_message_args(const jsonargs::Args& args) {
  MessageArgs m;
  BASE_TRY(message, args.text("message"));
  BASE_TRY(title, args.optional_text("title"));
  BASE_TRY(kind, args.optional_text("kind"));
  m.message = std::move(message);
  m.title = std::move(title);
  if (kind) {
    if (*kind == "info") m.type = GTK_MESSAGE_INFO;
    else if (*kind == "warning") m.type = GTK_MESSAGE_WARNING;
    else if (*kind == "error") m.type = GTK_MESSAGE_ERROR;
    else return args.fail("kind", jsonargs::unknown_variant(*kind, {"info", "warning", "error"}));
  }
  BASE_TRY(buttons, args.optional_raw("buttons"));
  if (buttons) {
    if (!buttons->is_object()) return args.fail("buttons", jsonargs::invalid_type(*buttons, "a map"));
    // A missing label and an explicit null both read as "not given"; a label of another type is an
    // error.
    auto label = [&](const char* key) -> base::Result<std::optional<std::string>> {
      auto it = buttons->find(key);
      if (it == buttons->end() || it->is_null()) return std::optional<std::string>();
      auto s = jsonargs::read_string(*it);
      if (!s) return args.fail("buttons", s.error());
      return std::optional<std::string>(*s);
    };
    BASE_TRY(ok, label("ok"));
    BASE_TRY(yes, label("yes"));
    BASE_TRY(no, label("no"));
    BASE_TRY(cancel, label("cancel"));
    // "yes" and "no" come only as a pair: {"yes": "Save"} alone fails for the missing "no". With
    // the pair, "ok" is ignored; without it, "cancel" is ignored.
    if (yes || no) {
      if (!yes) return args.fail("buttons", jsonargs::missing_field("yes"));
      if (!no) return args.fail("buttons", jsonargs::missing_field("no"));
      m.yes = std::move(yes);
      m.no = std::move(no);
      m.cancel = std::move(cancel);
    } else {
      m.ok = std::move(ok);
    }
  }
  // Covers absent buttons, an empty map and a map with only "cancel": each gives a single "OK"
  // button.
  if (!m.yes && !m.ok) m.ok = "OK";
  return m;
}

// The reply names the button's role, not its label: a "yes" button labelled "Save" still answers
// "yes".
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  switch (response) {
    case GTK_RESPONSE_OK: pending->answer("\"ok\""); break;
    case GTK_RESPONSE_YES: pending->answer("\"yes\""); break;
    case GTK_RESPONSE_NO: pending->answer("\"no\""); break;
    default: pending->answer(pending->cancelled_reply); break;  // closed, Escape, or Cancel
  }
  // Destroying the box releases the handler and with it `pending`; its `finalize` finds the call
  // already answered.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_dialog(PluginCall& call, const MessageArgs& m) {
  // The text goes in as an argument to "%s", so a percent sign in the page's message is not taken
  // for a format. The box is destroyed with its parent, and `finalize` then sends the cancelled
  // reply.
  GtkWidget* dialog = gtk_message_dialog_new(call.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), m.type,
                                             GTK_BUTTONS_NONE, "%s", m.message.c_str());
  if (m.title) gtk_window_set_title(GTK_WINDOW(dialog), m.title->c_str());
  // Closing a box that only has "ok" means "ok"; otherwise it means "cancel".
  std::string cancelled = "\"cancel\"";
  if (m.yes) {
    // Buttons are laid out in the order they are added. Without this one, closing a yes/no box
    // still answers "cancel", so a page must expect that reply from it too.
    if (m.cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), m.cancel->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), m.no->c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), m.yes->c_str(), GTK_RESPONSE_YES);
    // Enter picks the default response: "yes" here, "ok" in the other branch.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), m.ok->c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    cancelled = "\"ok\"";
  }
  auto* pending = new PendingCall{call.responder, cancelled};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), pending, PendingCall::finalize,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

// Holds no state of its own: each dialog carries its own PendingCall, so calls from several
// windows can be open side by side.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, PluginCall& call) override {
    auto args = call_args(command, call);
    if (command == "open" || command == "save") {
      bool saving = command == "save";
      auto f = read_file_args(args, !saving);
      // A rejected call still returns true, because the command exists and has been answered;
      // false is kept for unknown commands, which are left unanswered here.
      if (!f) return call.responder->reject(f.error()), true;
      show_file_dialog(call, *f, saving);
      return true;
    }
    if (command == "message") {
      auto m = read_message_args(args);
      if (!m) return call.responder->reject(m.error()), true;
      show_message_dialog(call, *m);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace webview::plugins
