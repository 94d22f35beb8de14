#pragma once
// Keeps the page alive for the whole run of the desk. When the page's web
// process ends under us (a crash, WebKit's memory limit) or the page stops
// answering for kHangAfter, the window would otherwise keep a stale picture
// while nothing times: the keeper loads the document again and leaves a note
// that the reloaded page reads once (`page_recovery`), so it can take up the
// race from the race journal and tell the operator what happened.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace vl::shell {

class PageKeeper {
 public:
  // How long the page may leave a liveness probe unanswered.
  static constexpr std::chrono::milliseconds kHangAfter{8000};
  static constexpr std::chrono::milliseconds kProbeEvery{1000};

  struct Hooks {
    std::function<void()> page_gone;     // the page's process ended: no one answers events
    std::function<void()> page_loaded;   // a (re)loaded document is committed
  };

  // `watch` false leaves out the liveness probe (a page paused in the web
  // inspector does not answer either).
  PageKeeper(WebKitWebView* view, std::string uri, bool watch, Hooks hooks);
  ~PageKeeper();
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;

  // Whether the page's web process is gone and its reload not yet committed.
  bool page_gone() const { return gone_; }
  // What happened before this load, once: {"reason", "count", "at"}; null
  // after a start or once read.
  json take_note();
  // The window is going: no more probes or reloads.
  void stop();

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_tick(gpointer self);
  static void on_probe_answer(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean reload_now(gpointer self);
  void lost(const char* reason);

  using Clock = std::chrono::steady_clock;
  WebKitWebView* view_;
  std::string uri_;
  Hooks hooks_;
  GCancellable* cancel_ = nullptr;
  guint tick_ = 0;
  bool gone_ = false;
  bool loaded_ = false;          // a document is committed and probes may go
  bool probing_ = false;         // a probe is out
  Clock::time_point probe_sent_{};
  unsigned generation_ = 0;      // probes of an earlier page do not count
  const char* pending_reason_ = nullptr;  // set when the keeper itself ends the process
  std::optional<json> note_;
  int reloads_ = 0;              // reloads in a row of pages that never answered
  bool answered_ = false;        // this page answered a probe
};

}  // namespace vl::shell
