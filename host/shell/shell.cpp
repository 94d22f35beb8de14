// The GTK + WebKit shell: the app:// scheme that serves the embedded UI,
// the page's message handler carrying the command bridge, the window's
// signals (close, size, state, the page's process) and the window commands.
// It stays one file because every part works on the same window and view
// and on the Shell's own fields; the bridge's rules live in bridge/.
#include "shell.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>

#include "app_identity.h"
#include "bridge/bridge_core.h"
#include "data_folder.h"
#include "print.h"
#include "window_icon.h"
#include "platform/platform.h"

extern "C" GResource* vantlap_get_resource(void);

namespace vl::shell {

namespace {

constexpr const char* kHandler = "vantlap";
constexpr const char* kDocumentUri = "app://main/index.html";

// The document may talk to its own origin and, for the mirror link and the
// account service, to other hosts; it never frames or loads foreign code.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; "
    "connect-src 'self' ws: wss: http: https:; frame-src 'self'; object-src 'none'; base-uri 'none'";

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json") || ends(".map")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".wav")) return "audio/wav";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = nullptr;
  if (bridge::is_app_origin(uri) && path.find("..") == std::string::npos)
    bytes = g_resources_lookup_data(("/vantlap/ui" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Without a GPU, accelerated compositing runs on the software GL renderer and
// four running clocks drop to a few frames a second; drawing without it keeps
// ~30 fps on the same machine. Under WebDriver the default stays, because its
// screenshots of an open dialog never finish without compositing.
// VANTLAP_HWACCEL=never|always|default overrides.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void apply_acceleration_policy(WebKitSettings* settings, bool automation) {
  std::string fallback = automation || has_gpu_render_node() ? "default" : "never";
  std::string choice = platform::env("VANTLAP_HWACCEL").value_or(fallback);
  if (choice == "never")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (choice == "always")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}


std::string bridge_script() {
  GBytes* bytes = g_resources_lookup_data("/vantlap/shell/bridge.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize n = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string s(data, n);
  g_bytes_unref(bytes);
  return s;
}

// Answer to one bridge call, delivered on the main thread. The value goes as
// its JSON text, one string, which the page's bridge script parses: building
// a large answer as JavaScript objects here costs several times more.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  void finish(const Answer& a) {
    if (a.ok) {
      std::string text = a.json_text();
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, a.error.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

// ---- host events -----------------------------------------------------------

void PageEvents::attach(WebKitWebView* view) { view_ = view; }
void PageEvents::detach() {
  view_ = nullptr;
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void PageEvents::emit(const std::string& name, const json& payload) { queue(bridge::event_entry(name, payload)); }

void PageEvents::emit_ordered(const std::string& name, const ordered_json& payload) {
  queue(bridge::ordered_event_entry(name, payload));
}

void PageEvents::queue(std::string entry) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) g_main_context_invoke(nullptr, &PageEvents::drain, this);
}

gboolean PageEvents::drain(gpointer p) {
  auto* self = static_cast<PageEvents*>(p);
  std::vector<std::string> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->entries_);
    self->scheduled_ = false;
  }
  if (!self->view_ || batch.empty()) return G_SOURCE_REMOVE;
  // Every event pending now goes in one call, in the order emitted.
  std::string events = bridge::event_batch(batch);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events.c_str()));
  webkit_web_view_call_async_javascript_function(
      self->view_, bridge::kEmitFunction.data(), static_cast<gssize>(bridge::kEmitFunction.size()),
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// ---- signal handlers --------------------------------------------------------

struct ShellCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<Shell*>(self)->on_message(message, reply);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (!bridge::is_app_origin(uri) && !(uri && std::strcmp(uri, "about:blank") == 0)) {
        std::cerr << "[窗口] 已阻止离开应用页面的导航：" << (uri ? uri : "") << std::endl;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    self->press_button_ = event->button;
    self->press_x_ = static_cast<gint>(event->x_root);
    self->press_y_ = static_cast<gint>(event->y_root);
    self->press_time_ = event->time;
    self->have_press_ = true;
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return platform::env("VANTLAP_DEVTOOLS") ? FALSE : TRUE;
  }

  // The normal size is what the window is given back when it is restored, so
  // sizes seen while maximised are not kept.
  static gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (!gtk_window_is_maximized(GTK_WINDOW(w))) {
      gint width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
      if (width > 0 && height > 0) {
        self->window_state_.width = width;
        self->window_state_.height = height;
      }
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    self->window_state_.maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    self->save_window_state();
    if (self->keeper_) self->keeper_->stop();
    self->destroyed_ = true;
    self->events_.detach();
    self->view_ = nullptr;
    self->window_ = nullptr;
    gtk_main_quit();
  }

  // A close from outside the page (Alt+F4, the window manager's menu) goes to
  // the page first once it has said it answers them, so that a running race
  // is never closed without the question the close button asks. The page's
  // own close, a page that never took the guard and a dead page close at once.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (!self->close_guarded_ || (self->keeper_ && self->keeper_->page_gone())) return FALSE;
    self->events_.emit("window://close-requested", json(nullptr));
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (self->window_) gtk_widget_destroy(self->window_);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer p) {
    return static_cast<Shell*>(p)->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vantlap");
    webkit_application_info_set_version(info, VANTLAP_VERSION_MAJOR, VANTLAP_VERSION_MINOR, VANTLAP_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), p);
  }
};

// ---- shell -------------------------------------------------------------------

void prepare_page_environment(const Options& options) {
  // The page's script engine marks garbage with a helper thread per core (up
  // to eight) that wait for work spinning in sched_yield; during the boot's
  // collections they took the cores the page and the window need, most on a
  // busy machine. One marker, as on a one-core machine, is plenty for the
  // page's small heap. A value given from outside stays.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  // Compositing on the software GL renderer (WebDriver without a GPU) paints
  // with Skia's GL backend on several threads, and Mesa's software renderer
  // now and then crashes the page process when they share its textures
  // (segfaults inside swrast_dri.so on the painting and compositor threads).
  // Skia's own CPU raster paints the same pixels without them.
  if (options.automation && !has_gpu_render_node() && !platform::env("VANTLAP_HWACCEL"))
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

Shell::Shell(HostApp& app, PageEvents& events, Options options)
    : app_(app),
      events_(events),
      options_(options),
      core_(app.commands(), app.platform(), app.blocking(), bridge::make_secret()) {
  g_resources_register(vantlap_get_resource());
  register_platform_commands();
  build_window();
}

void Shell::build_window() {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), "app");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  std::string script = core_.page_script(bridge_script());
  const gchar* allow[] = {"app://main/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content_, "script-message-with-reply-received::vantlap", G_CALLBACK(ShellCallbacks::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, platform::env("VANTLAP_DEVTOOLS").has_value());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              platform::env("VANTLAP_CONSOLE").has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_acceleration_policy(settings, options_.automation);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(ShellCallbacks::on_button_press), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), this);
  g_signal_connect(view_, "close", G_CALLBACK(ShellCallbacks::on_view_close), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), app::kWindowTitle);
  try {
    window_state_ = load_window_state(window_state_file());
  } catch (const std::exception&) {
    // No data folder: the setup step says so; the window takes the defaults.
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), window_state_.width, window_state_.height);
  if (window_state_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  GdkGeometry geometry{};
  geometry.min_width = kWindowMinWidth;
  geometry.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  g_signal_connect(window_, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(ShellCallbacks::on_window_state), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  events_.attach(view_);
  // A dead page takes no events; the reloaded one gets them again, and its
  // close guard starts off until it takes it again.
  keeper_ = std::make_unique<PageKeeper>(
      view_, kDocumentUri, !platform::env("VANTLAP_DEVTOOLS").has_value(),
      PageKeeper::Hooks{[this] { events_.detach(); close_guarded_ = false; },
                        [this] { if (view_) events_.attach(view_); }});

  webkit_web_view_load_uri(view_, kDocumentUri);
  // While the page's processes start: the icons, decoded before the window
  // is shown (a shown window keeps the icons it was realised with).
  set_window_icons();
  gtk_widget_show_all(window_);
}

void Shell::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The bridge script sends each call as its JSON text; an object is taken too.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
  json msg = text ? json::parse(text, nullptr, false) : json();
  g_free(text);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  core_.handle(view_ ? webkit_web_view_get_uri(view_) : nullptr, msg, [pending](Answer a) {
    auto finish = [pending, a = std::move(a)] {
      pending->finish(a);
      delete pending;
    };
    if (g_main_context_is_owner(g_main_context_default()))
      finish();
    else
      run_on_main(std::move(finish));
  });
}

void Shell::register_platform_commands() {
  CommandRegistry& p = app_.platform();
  auto window = [this]() -> GtkWindow* {
    if (!window_) throw CommandError("窗口已关闭");
    return GTK_WINDOW(window_);
  };
  p.add("window_minimize", [window](const json&) { gtk_window_iconify(window()); return json(nullptr); },
        RunOn::Caller);
  p.add("window_toggle_maximize", [window](const json&) {
    GtkWindow* w = window();
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
    return json(nullptr);
  }, RunOn::Caller);
  p.add("window_is_maximized", [window](const json&) { return json(gtk_window_is_maximized(window()) == TRUE); },
        RunOn::Caller);
  p.add("window_start_drag", [this, window](const json&) {
    GtkWindow* w = window();
    if (have_press_) {
      gtk_window_begin_move_drag(w, static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      gint x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    }
    return json(nullptr);
  }, RunOn::Caller);
  p.add("window_close", [this, window](const json&) {
    GtkWindow* w = window();
    close_guarded_ = false;  // the page has decided: this close goes through
    gtk_window_close(w);
    return json(nullptr);
  }, RunOn::Caller);
  p.add("window_guard_close", [this](const json& a) {
    close_guarded_ = arg::boolean(a, "on");
    return json(nullptr);
  }, RunOn::Caller);
  p.add("window_destroy", [this](const json&) {
    if (window_) gtk_widget_destroy(window_);
    return json(nullptr);
  }, RunOn::Caller);
  // Read once by a page the keeper reloaded: why it was (null otherwise).
  p.add("page_recovery", [this](const json&) { return keeper_ ? keeper_->take_note() : json(nullptr); },
        RunOn::Caller);
  p.add("app_exit", [this](const json& a) {
    exit_code_ = static_cast<int>(arg::integer(a, "code"));
    if (window_) gtk_widget_destroy(window_); else gtk_main_quit();
    return json(nullptr);
  }, RunOn::Caller);
  if (options_.automation) {
    // Only when driven by WebDriver: lets end-to-end tests see an event
    // travel from the host to the page.
    p.add("automation_emit", [this](const json& a) {
      events_.emit(arg::text(a, "name"), a.value("payload", json(nullptr)));
      return json(nullptr);
    });
    // Registered only with --automation, so the shipped program never skips
    // its picker: the next folder picker answers this folder.
    p.add("automation_preset_folder", [this](const json& a) {
      preset_folder_ = arg::text(a, "path");
      return json(nullptr);
    }, RunOn::Caller);
  }
  // A generated document on A4 paper: the system print dialog, or a PDF file
  // written straight into a chosen folder when `dir` is given.
  p.add_async("print_document", [this](const json& a, Reply reply) {
    PrintJob job;
    try {
      job.html = arg::text(a, "html");
      job.title = arg::optional_text(a, "title").value_or("");
      if (auto dir = arg::optional_text(a, "dir")) job.pdf_path = pdf_target(*dir, arg::text(a, "fileName"));
      else if (auto name = arg::optional_text(a, "fileName")) job.file_name = std::filesystem::u8path(*name).filename().string();
    } catch (...) {
      return reply(Answer::failure(error_text(std::current_exception(), "打印失败：")));
    }
    if (!window_ || !context_) return reply(Answer::failure("打印失败：窗口已关闭"));
    start_print(context_, GTK_WINDOW(window_), std::move(job), std::move(reply));
  });
  p.add_async("dialog_pick_folder", [this, window](const json& a, Reply reply) {
    std::string title = arg::text(a, "title");
    if (preset_folder_) {
      json answer = preset_folder_->empty() ? json(nullptr) : json(*preset_folder_);
      preset_folder_.reset();
      return reply(Answer::success(answer));
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (auto home = platform::env("HOME")) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), home->c_str());
    auto* heap = new Reply(std::move(reply));
    g_object_set_data_full(G_OBJECT(chooser), "vantlap-reply", heap, [](gpointer r) {
      // Closed without an answer (window gone): answer "cancelled".
      auto* rp = static_cast<Reply*>(r);
      if (*rp) (*rp)(Answer::success(nullptr));
      delete rp;
    });
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
      auto* rp = static_cast<Reply*>(data);
      json value = nullptr;
      if (response == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        if (path) value = std::string(path);
        g_free(path);
      }
      Reply r = std::move(*rp);
      *rp = nullptr;
      r(Answer::success(value));
      g_object_unref(d);
    }), heap);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

std::filesystem::path Shell::window_state_file() { return data_file("vantlap.window.json"); }

void Shell::save_window_state() {
  try {
    if (!vl::save_window_state(window_state_file(), window_state_))
      std::cerr << "[窗口] 保存窗口大小失败\n";
  } catch (const std::exception& e) {
    std::cerr << "[窗口] 保存窗口大小失败：" << e.what() << "\n";
  }
}

int Shell::run() {
  gtk_main();
  return exit_code_;
}

}  // namespace vl::shell
