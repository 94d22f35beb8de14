// The window's icon set, from the same picture as the installed theme icons,
// so the desk shows its icon also when started from a build folder.
#include "window_icon.h"

#include <gtk/gtk.h>

extern "C" GResource* vantlap_icons_get_resource(void);

namespace vl::shell {

void set_window_icons() {
  g_resources_register(vantlap_icons_get_resource());
  GList* icons = nullptr;
  // Up to 256: the window keeps every decoded picture for its whole life (the
  // 512 one alone is 1 MB), and desktops take larger sizes from the theme
  // icons the package installs.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    std::string path = "/vantlap/icons/" + std::to_string(size) + ".png";
    if (GdkPixbuf* p = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, p);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vl::shell
