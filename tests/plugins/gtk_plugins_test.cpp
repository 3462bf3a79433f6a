// The dialog and clipboard plugins on a real display: a private Xvfb server, with the plugin
// calls in a child process that opens it. Dialogs must answer from their response signal (the
// call returns before the user has answered) with the key of the button pressed.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plugin_test::RecordingResponder;
using testing_support::TempDir;

// This is the parent half: it starts the X server and reruns this binary for the child test, which
// makes the GTK calls. The in_child check keeps a child process from starting servers and children
// of its own.
TEST(GtkPlugins, DialogsAndClipboardOnAPrivateDisplay) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  std::string xvfb = plugin_test::find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  // Locals are destroyed in reverse order, so the server is stopped and reaped before this folder,
  // which holds its log, goes away.
  TempDir home;
  // A display number nobody holds (its lock file names the holder).
  int display = 300 + static_cast<int>(::getpid() % 400);
  while (fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) ++display;
  // Process id 12345 gives 300 + 345 = 645, so the name is ":645", the lock file /tmp/.X645-lock
  // and the socket /tmp/.X11-unix/X645.
  std::string name = ":" + std::to_string(display);
  plugin_test::Daemon server({xvfb, name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                             (home.path() / "xvfb.log").string());
  fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  // The child can only open the display once this socket exists. The wait lasts up to 200 * 25 ms
  // = 5 s, and then the test is skipped with the server's log.
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!fs::exists(socket)) GTEST_SKIP() << "Xvfb did not start: " << home.read("xvfb.log");
  // DISABLED_ keeps the child test out of ordinary runs, where no private display is set. HOME and
  // XDG_RUNTIME_DIR point into the temp folder, and NO_AT_BRIDGE=1 keeps GTK off the accessibility
  // bus.
  plugin_test::run_in_child("GtkChild.DISABLED_DialogsAndClipboard",
                            {"DISPLAY=" + name, "HOME=" + home.str(), "GTK_USE_PORTAL=0", "NO_AT_BRIDGE=1",
                             "XDG_RUNTIME_DIR=" + home.str()});
}

// FALSE makes the iteration return at once when nothing is pending, and the sleep keeps loops
// around pump from spinning.
void pump() { g_main_context_iteration(nullptr, FALSE); std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Starts a call and returns its responder without waiting.
std::shared_ptr<RecordingResponder> start(webview::Plugin& plugin, std::string_view command, const json& args) {
  // The caller and the call share this responder, so an answer that comes after handle has
  // returned still reaches the test.
  auto responder = std::make_shared<RecordingResponder>();
  webview::PluginCall c;
  c.window_label = "main";
  c.args = args;
  c.responder = responder;
  EXPECT_TRUE(plugin.handle(command, c));
  return responder;
}

// Returns the last visible toplevel that pred accepts, or nullptr after 5000 rounds, which take at
// least 5 s. The main loop is pumped between looks, since a dialog may need it before it shows.
template <class Pred>
GtkWindow* wait_for_window(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && pred(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
    // Only the list is the caller's to free; the windows in it belong to GTK.
    g_list_free(windows);
    if (found) return found;
    pump();
  }
  return nullptr;
}

// Labels come in the order of the action area's children, so tests can check button order as well
// as text.
std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_BUTTON(c->data)) labels.push_back(gtk_button_get_label(GTK_BUTTON(c->data)));
  g_list_free(children);
  return labels;
}

// Pumps the main loop on this thread while it waits, because dialog responses are delivered there.
// A successful answer is returned as raw JSON, so a string keeps its quotes, and a failed one gets
// the prefix "rejected: " so that the two can't be confused.
std::string answer_after(std::shared_ptr<RecordingResponder> r) {
  auto a = r->wait(std::chrono::seconds(30), pump);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(r->answers(), 1) << "exactly one answer";
  return a.ok ? a.text : "rejected: " + a.text;
}

// Everything runs on one thread that drives the main loop by hand. Each dialog is answered before
// the next one opens, since wait_for_window tells dialogs apart only by kind.
TEST(GtkChild, DISABLED_DialogsAndClipboard) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto dialogs = webview::plugins::make_dialog_plugin();
  auto is_message = [](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); };

  // A question with three buttons: the call waits for the press, the press gives its key.
  auto question = start(*dialogs, "message",
                        {{"message", "Save changes?"}, {"title", "Unsaved Changes"}, {"kind", "warning"},
                         {"buttons", {{"yes", "Save"}, {"no", "Don't Save"}, {"cancel", "Cancel"}}}});
  GtkWindow* box = wait_for_window(is_message);
  ASSERT_NE(box, nullptr);
  // With a limit of zero the deadline has already passed, so wait returns the current state
  // without blocking.
  EXPECT_FALSE(question->wait(std::chrono::seconds(0)).answered) << "answered before any button was pressed";
  EXPECT_EQ(std::string(gtk_window_get_title(box)), "Unsaved Changes");
  // The buttons are expected in this order, not in the yes, no, cancel order of the arguments.
  EXPECT_EQ(button_labels(GTK_DIALOG(box)), (std::vector<std::string>{"Cancel", "Don't Save", "Save"}));
  // Emits the response signal that a press of the No button would, without needing pointer events.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
  EXPECT_EQ(answer_after(question), "\"no\"");

  // Closing the window: "cancel" when there is a choice, "ok" when there is only "ok".
  for (auto [args, expected] : std::vector<std::pair<json, std::string>>{
           {{{"message", "Delete?"}, {"buttons", {{"yes", "Delete"}, {"no", "Keep"}}}}, "\"cancel\""},
           {{{"message", "Done."}, {"kind", "info"}}, "\"ok\""},
           {{{"message", "Failed."}, {"kind", "error"}, {"buttons", {{"ok", "Close"}}}}, "\"ok\""}}) {
    auto r = start(*dialogs, "message", args);
    GtkWindow* w = wait_for_window(is_message);
    ASSERT_NE(w, nullptr);
    // GTK delivers the close request from the main loop, which answer_after pumps, and a dialog
    // reports it as a response of its own. In the third case the button reads "Close" but the
    // answer is its key, "ok".
    gtk_window_close(w);
    EXPECT_EQ(answer_after(r), expected) << args.dump();
  }
  auto ok = start(*dialogs, "message", {{"message", "Saved."}});
  GtkWindow* okbox = wait_for_window(is_message);
  ASSERT_NE(okbox, nullptr);
  // Without a buttons argument the dialog has a single button with a default label.
  EXPECT_EQ(button_labels(GTK_DIALOG(okbox)), std::vector<std::string>{"OK"});
  gtk_dialog_response(GTK_DIALOG(okbox), GTK_RESPONSE_OK);
  EXPECT_EQ(answer_after(ok), "\"ok\"");

  // Bad arguments are refused before anything is shown.
  auto bad = start(*dialogs, "message", {{"message", "x"}, {"kind", "fatal"}});
  EXPECT_EQ(answer_after(bad),
            "rejected: invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, "
            "`warning`, `error`");

  // A folder picker: choosing answers the path, cancelling answers null.
  TempDir folder;
  // The folder must exist before the chooser can select it.
  fs::create_directories(folder.path() / "project");
  auto is_chooser = [](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); };
  auto pick = start(*dialogs, "open", {{"directory", true}, {"title", "Open Folder"}, {"defaultPath", folder.str()}});
  GtkWindow* chooser = wait_for_window(is_chooser);
  ASSERT_NE(chooser, nullptr);
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), (folder.path() / "project").c_str());
  // The chooser loads folders asynchronously. These rounds, at least 200 ms in all, let the
  // selection settle before the response makes the plugin read it.
  for (int i = 0; i < 200; ++i) pump();
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // dump quotes and escapes the path just as a JSON answer does.
  EXPECT_EQ(answer_after(pick), json((folder.path() / "project").string()).dump());

  auto cancelled = start(*dialogs, "save", {{"defaultPath", (folder.path() / "notes.md").string()}});
  GtkWindow* saver = wait_for_window(is_chooser);
  ASSERT_NE(saver, nullptr);
  // The last part of defaultPath becomes the suggested name, although no such file exists.
  EXPECT_EQ(std::string(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(saver))), "notes.md");
  gtk_dialog_response(GTK_DIALOG(saver), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_after(cancelled), "null");

  // The clipboard holds what was written, in full UTF-8.
  auto clipboard = webview::plugins::make_clipboard_plugin();
  // The line break has to be escaped in JSON and the last character takes three bytes in UTF-8, so
  // the text tests both on the way through.
  const std::string text = "line one\nzweite Zeile \xe2\x9c\x93";
  EXPECT_EQ(answer_after(start(*clipboard, "write_text", {{"text", text}})), "null");
  EXPECT_EQ(answer_after(start(*clipboard, "read_text", json::object())), json(text).dump());
}

}  // namespace
