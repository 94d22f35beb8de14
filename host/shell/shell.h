#pragma once
// The desktop shell: one undecorated GTK window holding a WebKit view that
// shows the embedded UI document (app://main/) and carries the command bridge
// and host events between the document and the host.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <vector>
#include <mutex>
#include <string>

#include "bridge/bridge_core.h"
#include "core/events.h"
#include "host_app.h"
#include "page_keeper.h"
#include "window_state.h"

namespace vl::shell {

struct Options {
  bool automation = false;  // started by WebDriver
};

// What the page's processes inherit from this one's environment for
// `options`. Before any other thread runs (setting the environment is not
// safe beside reading it) and before the first page process starts.
void prepare_page_environment(const Options& options);

// Host events → the page. emit() may run on any thread; events are delivered
// on the main thread in the order they were emitted.
class PageEvents final : public EventSink {
 public:
  void attach(WebKitWebView* view);
  void detach();
  void emit(const std::string& name, const json& payload) override;
  void emit_ordered(const std::string& name, const ordered_json& payload) override;

 private:
  void queue(std::string entry);
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::vector<std::string> entries_;  // bridge::event_entry texts
  bool scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // main thread only
};

class Shell {
 public:
  Shell(HostApp& app, PageEvents& events, Options options);
  // Runs the window's event loop; answers the exit code.
  int run();

 private:
  friend struct ShellCallbacks;
  void build_window();
  void register_platform_commands();
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  static std::filesystem::path window_state_file();
  void save_window_state();

  HostApp& app_;
  PageEvents& events_;
  Options options_;
  bridge::BridgeCore core_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool destroyed_ = false;
  // The page answers outside close requests itself ("window://close-requested").
  bool close_guarded_ = false;
  // Reloads a crashed or stuck page and notes why for the reloaded one.
  std::unique_ptr<PageKeeper> keeper_;
  int exit_code_ = 0;
  // Under WebDriver only: the folder the next folder picker answers without
  // showing itself (end-to-end tests cannot reach the GTK dialog reliably).
  std::optional<std::string> preset_folder_;
  // Last mouse press on the view, for moving the window from a bridge call.
  guint press_button_ = 1;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = GDK_CURRENT_TIME;
  bool have_press_ = false;
  // Size and maximised state as last seen, written when the window goes.
  WindowState window_state_;
};

}  // namespace vl::shell
