/*
 * Answers plain HTTP requests from the path and method alone, keeping no state between calls.
 * route() splits the target, rejects wrong methods on known paths, then tries the paths one after
 * another; each answer leaves through `finish`, which sets the length and handles HEAD.
 */
#include "lan/routes.h"

#include "lan/admission.h"
#include "lan/lanes.h"

namespace vl::lan {

// Both parts are views into `target` and must not outlive it. "/live?overlay=1" gives "/live" and
// "overlay=1"; without a question mark the query is empty.
Target split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

bool is_websocket_path(std::string_view path) { return path == "/ws"; }

bool is_spectator_path(std::string_view path) { return path == "/live/ws"; }

http::response<http::string_body> plain_response(http::status status, unsigned version, bool keep_alive,
                                                 std::string body) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

http::response<http::string_body> route(const http::request<http::string_body>& req) {
  auto [path, query] = split_target(target_of(req));
  // Starts as 404, so a branch that sets no other status, or a path that matches nothing, ends as
  // not found.
  http::response<http::string_body> res{http::status::not_found, req.version()};
  res.keep_alive(req.keep_alive());
  bool head = req.method() == http::verb::head;

  auto finish = [&](http::response<http::string_body>& r) {
    // Must run before the body is cleared, since it derives Content-Length from the body.
    r.prepare_payload();
    if (head) r.body().clear();  // Content-Length stays that of the GET answer
    return std::move(r);
  };

  bool known = path == "/" || path == "/live" || path == "/favicon.ico" || path.rfind("/t/", 0) == 0;
  // An unknown path skips this check, so a POST to it gets 404 and not 405.
  if (known && req.method() != http::verb::get && !head) {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "GET,HEAD");
    return finish(res);
  }

  if (path == "/") {
    res.result(http::status::temporary_redirect);
    res.set(http::field::location, "/t/1");
    return finish(res);
  }
  if (path == "/live") {  // the page reads its own query (overlay=1)
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store, must-revalidate");
    res.body() = std::string(live_page());
    return finish(res);
  }
  if (path == "/favicon.ico") {  // what browsers ask for beside the pages
    res.result(http::status::ok);
    res.set(http::field::content_type, "image/png");
    res.set(http::field::cache_control, "max-age=86400");
    res.body() = std::string(logo_png());
    return finish(res);
  }
  if (path.rfind("/t/", 0) == 0) {
    std::string_view segment = path.substr(3);
    // "/t/" and "/t/1/x" get the bare 404 with an empty body.
    if (segment.empty() || segment.find('/') != std::string_view::npos) return finish(res);
    // Decoded only after the slash check, so a percent-encoded slash is not taken for a path
    // separator but goes to the number parser.
    auto lane = parse_unsigned(percent_decode(segment, false));
    if (!lane) {
      auto bad = plain_response(http::status::bad_request, req.version(), req.keep_alive(),
                                "Invalid URL: lane `" + std::string(segment) + "` is not an unsigned 64-bit number");
      return finish(bad);
    }
    res.set(http::field::content_type, "text/html; charset=utf-8");
    // A number outside the lanes is a well-formed address of nothing: "/t/4" gets the terminal
    // page, while "/t/5" keeps the 404 status and gets its own page.
    if (is_lane(*lane)) {
      res.result(http::status::ok);
      res.set(http::field::cache_control, "no-store, must-revalidate");
      res.body() = std::string(terminal_page());
    } else {
      res.body() = kLaneNotFoundPage;
    }
    return finish(res);
  }
  return finish(res);
}

}  // namespace vl::lan
