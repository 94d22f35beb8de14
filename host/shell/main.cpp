// The desk: host start-up, the setup step, then the window until it closes.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host_app.h"
#include "shell.h"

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

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "无法启动窗口环境" << std::endl;
    return 1;
  }
  vl::shell::PageEvents events;
  vl::HostApp app(events);
  app.setup(setup);
  int code = 0;
  {
    vl::shell::Shell shell(app, events, options);
    code = shell.run();
  }
  app.shutdown();
  return code;
}
