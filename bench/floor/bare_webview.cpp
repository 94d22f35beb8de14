// The floor for the start-up benchmark: the least a GTK + WebKitGTK program
// can do to show a page, with the desk's window size and compositing choice.
// It serves one empty document through a custom scheme and prints its ready
// line when that page's first frame has been drawn, as the desk does when its
// boot order is done.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const auto kStarted = std::chrono::steady_clock::now();

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body><script>"
    "requestAnimationFrame(() => window.webkit.messageHandlers.floor.postMessage('ready'));"
    "</script></body></html>";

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

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* page = g_clocks ? kClocksPage : kPage;
  gsize size = g_clocks ? sizeof kClocksPage - 1 : sizeof kPage - 1;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool said = false;
  if (said) return;
  said = true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStarted);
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
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--clocks") g_clocks = true;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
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
