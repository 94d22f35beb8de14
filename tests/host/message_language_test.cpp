// GTK's own texts (its translations as Debian installs them) follow the
// desk's language whatever language the system was set to.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace vl {
namespace {

using test::ScopedEnv;

// Puts the process's locale back as the other tests expect it.
struct KeepLocale {
  std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::string messages = std::setlocale(LC_MESSAGES, nullptr);
  ~KeepLocale() {
    std::setlocale(LC_CTYPE, ctype.c_str());
    std::setlocale(LC_MESSAGES, messages.c_str());
  }
};

TEST(MessageLanguage, GtkTextsFollowTheDeskWhateverTheSystemSays) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/locale/zh_CN/LC_MESSAGES/gtk30.mo"))
      << "GTK's Chinese translations are missing: scripts/setup-deps.sh installs libgtk-3-common";
  struct Case {
    const char* what;
    const char* locale;                       // as the system start left it
    std::optional<std::string> language;      // the user's LANGUAGE list
  };
  for (const Case& c : {Case{"a bare C system", "C", std::nullopt},
                        Case{"POSIX with an English list", "POSIX", "en_US:en"},
                        Case{"C.UTF-8 with a German list", "C.UTF-8", "de_DE:de"}}) {
    SCOPED_TRACE(c.what);
    KeepLocale keep;
    ScopedEnv language("LANGUAGE", c.language);
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
    ASSERT_NE(std::setlocale(LC_MESSAGES, c.locale), nullptr);
    platform::use_message_language("zh_CN");
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_STREQ(dgettext("gtk30", "_Cancel"), "取消(_C)");
    EXPECT_STREQ(dgettext("gtk30", "Recent"), "最近使用");
    EXPECT_EQ(platform::env("LANGUAGE"), "zh_CN:zh");
  }
}

}  // namespace
}  // namespace vl
