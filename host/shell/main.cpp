// The desk: the window and its page, the host's setup step while the page
// loads, then the window until it closes.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app_identity.h"
#include "host_app.h"
#include "platform/platform.h"
#include "shell.h"

namespace {
std::atomic<int> requested_exit{-1};

// The updater asks from a worker thread once the installer runs. The short
// delay lets its last answer reach the page and be drawn before the window
// goes.
void end_program_soon(int code) {
  requested_exit = code;
  g_timeout_add(400, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  vl::shell::Options options;
  vl::SetupOptions setup;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    // "--lan-port N": the first LAN port tried instead of 8765 (a desk that
    // must come back on the port its phones know, e.g. in tests).
    if (std::strcmp(argv[i], "--lan-port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (end && *end == '\0' && port > 0 && port <= 65535) setup.first_port = static_cast<std::uint16_t>(port);
    }
  }
  vl::shell::prepare_page_environment(options);

  // The window's class instance (X11) and application id (Wayland), which
  // the desktop entry's StartupWMClass names, whatever the program file is
  // called. WebKit also keeps the page's local storage under this name.
  g_set_prgname(vl::app::kWindowClass);
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "无法启动窗口环境" << std::endl;
    return 1;
  }
  // GTK's folder and file choosers in the desk's Chinese, not the system's language.
  vl::platform::use_message_language(vl::app::kLanguage);
  vl::shell::PageEvents events;
  vl::HostApp app(events);
  int code = 0;
  {
    // The window and its web view first: loading the page starts the web
    // view's processes, whose start-up is most of the time to the first
    // screen. The host's own set-up runs while they start. No page call is
    // handled before the event loop runs, so every command still finds the
    // set-up done.
    vl::shell::Shell shell(app, events, options);
    app.setup(setup);
    app.set_exit_request(end_program_soon);
    code = shell.run();
    app.set_exit_request(nullptr);
  }
  if (requested_exit >= 0) code = requested_exit;
  app.shutdown();
  return code;
}
