#include "page_keeper.h"

#include <iostream>

namespace vl::shell {

namespace {

// A page that dies again and again before it ever answered a probe (say, at
// every start) is reloaded at once the first few times, then after a pause,
// so the desk does not spin. A page that lived is always reloaded at once.
constexpr int kQuickReloads = 3;
constexpr guint kBackoffMs = 5000;

struct Probe {
  PageKeeper* keeper;
  unsigned generation;
};

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* reason_text(const char* reason) {
  std::string_view r(reason);
  if (r == "crashed") return "页面进程崩溃";
  if (r == "memory-limit") return "页面进程超出内存上限";
  if (r == "unresponsive") return "页面无响应";
  return "页面进程被结束";
}

}  // namespace

PageKeeper::PageKeeper(WebKitWebView* view, std::string uri, bool watch, Hooks hooks)
    : view_(view), uri_(std::move(uri)), hooks_(std::move(hooks)), cancel_(g_cancellable_new()) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (watch) tick_ = g_timeout_add(static_cast<guint>(kProbeEvery.count()), on_tick, this);
}

PageKeeper::~PageKeeper() {
  stop();
  g_object_unref(cancel_);
}

void PageKeeper::stop() {
  if (tick_) g_source_remove(tick_);
  tick_ = 0;
  g_cancellable_cancel(cancel_);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

json PageKeeper::take_note() {
  if (!note_) return nullptr;
  json out = std::move(*note_);
  note_.reset();
  return out;
}

void PageKeeper::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* self = static_cast<PageKeeper*>(p);
  const char* why = self->pending_reason_                              ? self->pending_reason_
                    : reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory-limit"
                                                                           : "ended";
  self->pending_reason_ = nullptr;
  self->lost(why);
}

void PageKeeper::lost(const char* reason) {
  gone_ = true;
  loaded_ = false;
  probing_ = false;
  ++generation_;
  if (hooks_.page_gone) hooks_.page_gone();
  int count = note_ ? note_->value("count", 0) + 1 : 1;
  note_ = json{{"reason", reason}, {"count", count}, {"at", wall_ms()}};

  reloads_ = answered_ ? 1 : reloads_ + 1;
  answered_ = false;
  guint delay = reloads_ > kQuickReloads ? kBackoffMs : 0;
  std::cerr << "[窗口] " << reason_text(reason) << "，" << (delay ? "稍后" : "") << "重新载入页面" << std::endl;
  // Not from inside the signal: WebKit is still tearing the old process down.
  if (delay)
    g_timeout_add(delay, reload_now, this);
  else
    g_idle_add(reload_now, this);
}

gboolean PageKeeper::reload_now(gpointer p) {
  auto* self = static_cast<PageKeeper*>(p);
  if (self->view_) webkit_web_view_load_uri(self->view_, self->uri_.c_str());
  return G_SOURCE_REMOVE;
}

void PageKeeper::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<PageKeeper*>(p);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->gone_ = false;
  self->loaded_ = true;
  self->probing_ = false;
  ++self->generation_;
  if (self->hooks_.page_loaded) self->hooks_.page_loaded();
}

gboolean PageKeeper::on_tick(gpointer p) {
  auto* self = static_cast<PageKeeper*>(p);
  if (!self->view_ || !self->loaded_ || self->gone_) return G_SOURCE_CONTINUE;
  if (self->probing_) {
    if (Clock::now() - self->probe_sent_ >= kHangAfter) {
      // The page's thread is stuck: end its process; the termination signal
      // (reason "by API") then reloads like after a crash.
      self->pending_reason_ = "unresponsive";
      self->loaded_ = false;
      webkit_web_view_terminate_web_process(self->view_);
    }
    return G_SOURCE_CONTINUE;
  }
  self->probing_ = true;
  self->probe_sent_ = Clock::now();
  webkit_web_view_evaluate_javascript(self->view_, "0", -1, nullptr, nullptr, self->cancel_, on_probe_answer,
                                      new Probe{self, self->generation_});
  return G_SOURCE_CONTINUE;
}

void PageKeeper::on_probe_answer(GObject* view, GAsyncResult* result, gpointer p) {
  auto* probe = static_cast<Probe*>(p);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  // An answer, even an error, means the page's thread got to it.
  if (!cancelled && probe->generation == probe->keeper->generation_) {
    probe->keeper->probing_ = false;
    probe->keeper->answered_ = true;
  }
  delete probe;
}

}  // namespace vl::shell
