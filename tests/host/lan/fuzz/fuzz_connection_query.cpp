// Feeds arbitrary query strings to the connection query reader and checks
// what admission makes of the ones it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan/admission.h"
#include "lan/text.h"

// Reads the input as a connection query and passes an accepted one to admit. It traps if an
// admission has a lane outside 1 to 4 or a name that is empty, not UTF-8 or over 16 scalars, and
// if a query is refused without both judge and viewer being 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  auto parsed = vl::lan::parse_connection_query(query);
  auto* q = std::get_if<vl::lan::ConnectionQuery>(&parsed);
  if (!q) return 0;
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "COMPUTERNAME") return std::string(" \u3000DESK\u00A0");
    return std::nullopt;
  };
  auto admitted = vl::lan::admit(*q, env);
  if (auto* a = std::get_if<vl::lan::Admission>(&admitted)) {
    if (a->lane < 1 || a->lane > 4) __builtin_trap();
    if (a->name.empty() || !vl::lan::is_valid_utf8(a->name)) __builtin_trap();
    if (vl::lan::first_scalars(a->name, 16) != a->name) __builtin_trap();
  } else if (!(q->judge == 1 && q->viewer == 1)) {
    __builtin_trap();
  }
  return 0;
}
