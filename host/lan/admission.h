#pragma once
// Reading the "/ws" connection query and deciding who a connection is, before
// any session exists. Pure functions: nothing here touches sockets or state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vl::lan {

struct ConnectionQuery {
  std::optional<std::uint64_t> lane;
  std::optional<std::string> name;
  std::optional<std::uint8_t> viewer;
  std::optional<std::uint8_t> judge;
  std::optional<std::string> client_key;
};

// Reads a URL query ("lane=2&name=%E7%94%B2"). Unknown keys are ignored; a
// value that does not read as its type (a number that is not a plain
// decimal in range, text that is not UTF-8) or a repeated key is refused with
// a short text for the 400 reply.
std::variant<ConnectionQuery, std::string> parse_connection_query(std::string_view query);

// Reads an unsigned decimal number that fits `max`; digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

// Percent-decoding of one query or path component ('+' is a space only in
// queries). A '%' that does not start an escape stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

enum class Role { Phone, PcTerminal, Judge };

struct Admission {
  Role role = Role::Phone;
  std::uint64_t lane = 1;  // clamped to 1..4 (judges are registered with 0)
  std::string name;
  std::string client_key;
};

struct Refusal {
  unsigned status = 400;
  std::string body;
};

inline constexpr const char* kJudgeViewerRefusal = "判定器不能与只读镜像身份同时使用";

// Reads an environment variable; nullopt when unset.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// Role, lane clamp and display name of a connection.
std::variant<Admission, Refusal> admit(const ConnectionQuery& query, const EnvReader& env);

}  // namespace vl::lan
