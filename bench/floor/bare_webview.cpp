// The floors for the start-up benchmark: the least a GTK + WebKitGTK program
// can do to show a page, with the desk's window size and compositing choice.
// Without arguments it shows one empty document; with --static DIR it shows
// the files of DIR (index.html first): the copy of the desk's first screen
// the benchmark makes, its HTML and style sheet without any of its script.
// Either way it prints its ready line once the document's first frame is
// drawn, as the desk does when its boot order is done, and before it the
// time of the first contentful paint when the page had one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const auto kStarted = std::chrono::steady_clock::now();

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body></body></html>";

// The floor's own script, not the page's: the first frame's callbacks, then a
// task (which runs once that frame is drawn), then the ready message with how
// long ago the first contentful paint was (-1: none). The desk's boot says
// ready at the same point.
constexpr char kReadyScript[] =
    "requestAnimationFrame(() => setTimeout(() => {"
    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
    "window.webkit.messageHandlers.floor.postMessage(p ? performance.now() - p.startTime : -1);"
    "}, 0));";

// With --clocks: the floor for the running-clock benchmark. Four lane-sized
// clocks, each with the three times that move while a lane runs (clock, lap
// row, total), redrawn 30 times a second from animation frames.
constexpr char kClocksPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title><style>"
    "body{margin:0;background:#0b1016;color:#fff;font-family:monospace;display:grid;"
    "grid-template-columns:1fr 1fr;grid-template-rows:1fr 1fr;height:100vh}"
    "article{padding:12px}.c{font-size:100px;font-weight:700}.m{font-size:48px}.r,.t{font-size:19px;display:block}"
    "</style></head><body><script>"
    "const lanes=[];for(let i=0;i<4;i++){const a=document.createElement('article');"
    "a.innerHTML='<span class=c>0:00</span><span class=m>.000</span><span class=r>0:00.000</span><span class=t>0:00.000</span>';"
    "document.body.append(a);lanes.push([...a.children]);}"
    "const set=(n,t)=>{if(n.__t!==t){n.textContent=t;n.__t=t;}};"
    "const split=(ms)=>{const t=Math.floor(ms),m=Math.floor(t/60000),s=Math.floor(t/1000)%60;"
    "return [m+':'+String(s).padStart(2,'0'),'.'+String(t%1000).padStart(3,'0')];};"
    "const t0=performance.now();let last=-1e9;"
    "const tick=(ts)=>{if(ts-last>=1000/30-4){last=ts;const now=performance.now();"
    "for(let i=0;i<4;i++){const e=now-t0+i*777;const [h,l]=split(e);const L=lanes[i];"
    "set(L[0],h);set(L[1],l);set(L[2],h+l);set(L[3],h+l);}}requestAnimationFrame(tick);};"
    "requestAnimationFrame((ts)=>{window.webkit.messageHandlers.floor.postMessage('ready');tick(ts);});"
    "</script></body></html>";

bool g_clocks = false;
std::filesystem::path g_static;  // --static DIR

const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) { return path.size() >= std::strlen(ext) && path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (!g_static.empty()) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* data = nullptr;
    gsize size = 0;
    if (path.find("..") == std::string::npos &&
        g_file_get_contents((g_static / std::filesystem::path(path).relative_path()).c_str(), &data, &size, nullptr)) {
      GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
      g_object_unref(stream);
    } else {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
    }
    return;
  }
  const char* page = g_clocks ? kClocksPage : kPage;
  gsize size = g_clocks ? sizeof kClocksPage - 1 : sizeof kPage - 1;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static bool said = false;
  if (said) return;
  said = true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStarted);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  double paint_ago = jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
  if (paint_ago >= 0) std::printf("paint %lld\n", static_cast<long long>(ms.count() - paint_ago));
  std::printf("ready %lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
}

// The desk's rule: without a GPU render node it draws without compositing.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--clocks") g_clocks = true;
    if (std::string(argv[i]) == "--static" && i + 1 < argc) g_static = argv[++i];
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  if (!g_clocks) {
    WebKitUserScript* ready = webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, ready);
    webkit_user_script_unref(ready);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  const char* accel = g_getenv("VANTLAP_HWACCEL");
  std::string choice = accel ? accel : (has_gpu_render_node() ? "default" : "never");
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (choice == "never")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (choice == "always")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "floor://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
