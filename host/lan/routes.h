#pragma once
// The HTTP routes of the LAN service as a pure function of the request, so
// the route table can be checked without a socket.
#include <optional>
#include <string>
#include <string_view>

#include "lan/net.h"

namespace vl::lan {

inline constexpr const char* kLaneNotFoundPage = "<h1>赛道不存在</h1><p>赛道编号范围是 1~4。</p>";

struct Target {
  std::string_view path;
  std::string_view query;  // without the '?'
};
Target split_target(std::string_view target);
inline std::string_view target_of(const http::request<http::string_body>& req) {
  auto t = req.target();
  return {t.data(), t.size()};
}

// Whether the request goes to the WebSocket endpoint.
bool is_websocket_path(std::string_view path);
// Whether the request opens a spectator session of the live page.
bool is_spectator_path(std::string_view path);

// The response to any request that is not for "/ws".
http::response<http::string_body> route(const http::request<http::string_body>& request);

// A plain-text refusal (400 replies of the endpoint).
http::response<http::string_body> plain_response(http::status status, unsigned version, bool keep_alive,
                                                 std::string body);

// The terminal page compiled into the program.
std::string_view terminal_page();
// The live results page ("/live", "/live?overlay=1"), compiled in likewise.
std::string_view live_page();
// The logo as PNG, served as "/favicon.ico".
std::string_view logo_png();

}  // namespace vl::lan
