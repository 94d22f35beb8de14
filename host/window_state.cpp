/*
 * Converts the window state to and from JSON text and moves that text to and from disk. Loading
 * goes through the parser, which starts from the defaults and overwrites just the members that
 * pass their check.
 */
#include "window_state.h"

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "platform/platform.h"

namespace vl {

namespace {
constexpr int kMaxSide = 16384;

int side(const json& v, int fallback, int minimum) {
  if (!v.is_number()) return fallback;
  double d = v.get<double>();
  // The negated test refuses NaN too, and checking before the cast keeps it in range: for a
  // minimum of 980, 979.9 falls back and 1200.7 becomes 1200.
  if (!(d >= minimum && d <= kMaxSide)) return fallback;
  return static_cast<int>(d);
}
}  // namespace

WindowState parse_window_state(const std::string& text) {
  WindowState s;
  // With exceptions off, unparsable text gives a discarded value, which is not an object.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return s;
  s.width = side(doc.value("width", json()), s.width, kWindowMinWidth);
  s.height = side(doc.value("height", json()), s.height, kWindowMinHeight);
  if (auto m = doc.find("maximized"); m != doc.end() && m->is_boolean()) s.maximized = m->get<bool>();
  return s;
}

std::string serialise_window_state(const WindowState& s) {
  json doc = {{"width", s.width}, {"height", s.height}, {"maximized", s.maximized}};
  return doc.dump(2);
}

WindowState load_window_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_state(text.str());
}

bool save_window_state(const std::filesystem::path& file, const WindowState& state) {
  return !platform::replace_file(file, serialise_window_state(state)).has_value();
}

}  // namespace vl
