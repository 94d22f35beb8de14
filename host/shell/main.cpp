// The desk: host start-up, the setup step, then the window until it closes.
#include <gtk/gtk.h>

#include <cstring>
#include <iostream>

#include "host_app.h"
#include "shell.h"

int main(int argc, char** argv) {
  vl::shell::Options options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "无法启动窗口环境" << std::endl;
    return 1;
  }
  vl::shell::PageEvents events;
  vl::HostApp app(events);
  app.setup();
  int code = 0;
  {
    vl::shell::Shell shell(app, events, options);
    code = shell.run();
  }
  app.shutdown();
  return code;
}
