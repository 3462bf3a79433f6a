#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/call_order.h"
#include "lib/commands.h"
#include "lib/shell/shell.h"
#include "lib/startup.h"
#include "llm/client.h"
#include "assets/asset_table.h"
#include "json/call_args.h"
#include "webview/plugins/plugins.h"

namespace norvi {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The store's folder and the updater's settings come from the application context, which is
// built after the plugins are registered: such a plugin takes its place in the order now and
// its settings later.
class LatePlugin : public webview::Plugin {
 public:
  explicit LatePlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, webview::PluginCall& call) override {
    return inner_ && inner_->handle(command, call);
  }
  void configure(std::unique_ptr<webview::Plugin> inner) { inner_ = std::move(inner); }

 private:
  std::string name_;
  std::unique_ptr<webview::Plugin> inner_;
};

struct ContextJob {
  std::optional<base::Result<webview::AppConfig>> result;
};

base::Result<webview::AppConfig> build_context() {
#ifdef WEBVIEW_AUTOMATION
  // Lets the tests reach the failure path of a build that cannot fail on its real data.
  if (const char* fail = std::getenv("NORVI_TEST_FAIL_CONTEXT"); fail && std::string_view(fail) == "1")
    return base::Err("forced by NORVI_TEST_FAIL_CONTEXT");
#endif
  BASE_TRY(config, webview::parse_config(builtin_config_json(), builtin_grants_json()));
  config.assets = &norvi_asset_table();
  config.window_icon_png = builtin_window_icon_png();
  return config;
}

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context();
  } catch (const std::exception& e) {
    job->result = base::Err(e.what());
  } catch (...) {
    job->result = base::Err("unknown failure");
  }
  return nullptr;
}

// The context is built on a thread of its own with a fixed 8 MiB stack, whatever the main
// thread's limit; the main thread waits for it. No window exists yet if it fails.
webview::AppConfig build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(**job.result);
}

webview::plugins::UpdaterSettings updater_settings(const webview::AppConfig& config) {
  webview::plugins::UpdaterSettings settings;
  const auto& updater = config.plugins.value("updater", nlohmann::json::object());
  for (const auto& endpoint : updater.value("endpoints", nlohmann::json::array()))
    if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
  settings.public_key = updater.value("pubkey", std::string());
  settings.current_version = config.version;
#ifdef WEBVIEW_AUTOMATION
  // The update flow is tried end to end against a loopback server with a key made by the test;
  // only builds for tests read this, and the built-in settings stay as they are.
  if (const char* test = std::getenv("NORVI_TEST_UPDATER"); test && *test) {
    auto j = nlohmann::json::parse(test, nullptr, false);
    if (j.is_object()) {
      settings.endpoints.clear();
      for (const auto& endpoint : j.value("endpoints", nlohmann::json::array()))
        if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
      settings.public_key = j.value("pubkey", std::string());
    }
  }
#endif
  return settings;
}

}  // namespace

void run(int argc, char** argv) {
  init_process();
  // Blocks of a megabyte and more get pages of their own, returned when freed. By default the
  // allocator raises this bound to the largest block freed so far, and then keeps such blocks'
  // memory for good: here the decoded page assets (the editor's workers are several megabytes
  // each, loaded once) and large messages would stay resident, about 10 MiB after one file.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#ifdef WEBVIEW_AUTOMATION
  // Lets the tests see a stalled provider end without waiting the full two minutes.
  if (const char* idle = std::getenv("NORVI_TEST_LLM_IDLE_MS"); idle && std::atoi(idle) > 0) {
    llm::Limits limits = llm::default_limits();
    limits.idle = std::chrono::milliseconds(std::atoi(idle));
    llm::override_default_limits_for_tests(limits);
  }
#endif

  // Created once and never destroyed: the process ends with _exit.
  auto* app = new webview::App();
  app->add_plugin(webview::plugins::make_dialog_plugin());
  auto store = std::make_unique<LatePlugin>("store");
  LatePlugin* late_store = store.get();
  app->add_plugin(std::move(store));
  app->add_plugin(webview::plugins::make_clipboard_plugin());
  app->add_plugin(
      webview::plugins::make_process_plugin([app](std::function<void()> rerun) { app->quit_then(std::move(rerun)); }));
  auto updater = std::make_unique<LatePlugin>("updater");
  LatePlugin* late_updater = updater.get();
  app->add_plugin(std::move(updater));
  app->add_plugin(webview::plugins::make_keyring_plugin());

  // Commands run on the queue's threads: the UI thread only hands them over (call_order.h).
  auto* queue = new CallQueue();
  app->set_dispatcher([app, queue](webview::CommandCall call) {
    webview::CallContext ctx;
    ctx.window_label = call.window_label;
    ctx.window_life = std::move(call.window_life);
    ctx.emitter = app->emitter();
    ctx.state = &app->state();
    ctx.open_channel = call.open_channel;
    auto decode = [name = call.name, payload = std::move(call.payload), text = std::move(call.text_argument)]() mutable {
      return jsonargs::parse_call_args(name, payload, std::move(text));
    };
    return queue_call(*queue, call.name, std::move(decode), std::move(ctx), std::move(call.responder));
  });
  register_shared_state(app->state());
  app->on_setup(setup_app_menu);
  app->on_window_event(on_window_event);
  app->on_menu_event(on_menu_event);
  app->on_exit(on_app_exit);

  webview::AppConfig config = build_context_on_thread();
  late_store->configure(
      webview::plugins::make_store_plugin(webview::plugins::default_data_folder(config.identifier)));
  late_updater->configure(webview::plugins::make_updater_plugin(updater_settings(config)));
  app->run(std::move(config), argc, argv);
}

}  // namespace norvi
