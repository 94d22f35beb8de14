/*
 * Checks that window state read from text or a file falls back to defaults instead of failing, and
 * that a saved state loads back equal.
 */
#include "window_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.h"

namespace vl {
namespace {

TEST(WindowState, TextIsCheckedMemberByMember) {
  const WindowState d;
  // Each member falls back alone: a lone width of 1600 keeps the default height. 1280.7 is cut to
  // 1280, while 200 by 100 gives the defaults.
  struct Case {
    const char* text;
    WindowState want;
  } cases[] = {
      {R"({"width":1600,"height":1000,"maximized":true})", {1600, 1000, true}},
      {R"({"width":1600})", {1600, d.height, false}},
      {R"({"width":200,"height":100})", d},
      {R"({"width":99999,"height":"tall","maximized":"yes"})", d},
      {R"({"width":1280.7,"height":720})", {1280, 720, false}},
      {"[1,2]", d},
      {"not json", d},
      {"", d},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.want) << c.text;
}

TEST(WindowState, SavedFileIsReadBackAndAMissingOneGivesDefaults) {
  test::TempFolder dir;
  const auto file = dir.path() / "vantlap.window.json";
  EXPECT_EQ(load_window_state(file), WindowState{});
  const WindowState s{1444, 888, true};
  ASSERT_TRUE(save_window_state(file, s));
  EXPECT_EQ(load_window_state(file), s);
  // Saving does not create the parent folder; it reports false.
  EXPECT_FALSE(save_window_state(dir.path() / "missing" / "w.json", s));
}

}  // namespace
}  // namespace vl
