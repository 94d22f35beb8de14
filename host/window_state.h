#pragma once
// The main window's size and maximised state, kept between runs in a small
// JSON file of the data folder. Reading never fails: a missing, damaged or
// implausible file gives the defaults.
#include <filesystem>
#include <string>

namespace vl {

struct WindowState {
  int width = 1180;
  int height = 820;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

inline constexpr int kWindowMinWidth = 980;
inline constexpr int kWindowMinHeight = 700;

// Checks the text member by member; sizes are limited to the minimum window
// size and 16384 px, anything else takes the default.
WindowState parse_window_state(const std::string& text);
std::string serialise_window_state(const WindowState& state);

WindowState load_window_state(const std::filesystem::path& file);
// Replaces the file whole; answers false (and leaves the old one) on failure.
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace vl
