// The language of the toolkit's own texts on Linux, through gettext.
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace vl::platform {

namespace {
bool is_c_locale(const char* name) { return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0; }
}  // namespace

void use_message_language(const std::string& language) {
  // Chinese texts need a UTF-8 character set: under a plain "C" locale
  // (ASCII) GTK's folder chooser does not even open. C.UTF-8 keeps every
  // other rule of "C".
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 && is_c_locale(std::setlocale(LC_CTYPE, nullptr)))
    std::setlocale(LC_CTYPE, "C.UTF-8");
  // LANGUAGE picks the translation whatever the system's locale says, but
  // gettext ignores it while the messages locale is plain "C" (a bare
  // system, a service, a test machine). The language's own locale is used
  // when it was generated; else C.UTF-8, built into the C library, is enough.
  // Numbers, dates and sorting keep the system's rules.
  if (!std::setlocale(LC_MESSAGES, (language + ".UTF-8").c_str()) && is_c_locale(std::setlocale(LC_MESSAGES, nullptr)))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  std::string list = language;
  if (auto cut = language.find('_'); cut != std::string::npos) list += ":" + language.substr(0, cut);
  setenv("LANGUAGE", list.c_str(), 1);
}

}  // namespace vl::platform
