// The HTTP routes over a real socket: statuses, headers and bodies.
#include "lan/routes.h"

#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// Sends requests to a running service on its own port and checks what comes back. A table fixes
// the status, three headers and the body for each path, and the tests after it cover what a single
// GET cannot show: HEAD, other methods, a reused connection, oversized headers and a plain request
// to the socket path. Bodies are compared with the page and logo functions themselves, so their
// content can change without touching the table.
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kNoStore = "no-store, must-revalidate";

// One request and its whole expected answer. The header fields are compared even when empty, so a
// header that appears unexpectedly fails the row. The body value picks the comparison in the
// switch below.
struct RouteCase {
  const char* target;
  unsigned status;
  const char* content_type;   // "" = no header
  const char* cache_control;  // "" = no header
  const char* location;       // "" = no header
  enum { Empty, Page, LivePage, NotFoundPage, AnyText, Logo } body;
};

TEST(LanRoutes, TableOfPaths) {
  LanService lan;
  // A lane is parsed first and range checked second. 18446744073709551615 is the largest unsigned
  // 64-bit number, so it parses and gets 404 as a lane outside 1 to 4; one more does not fit and
  // gets 400, like "x" and "-1". The escape %33 decodes to "3", and a query string changes
  // nothing: "/?lane=3" still redirects to lane 1. Case and trailing slashes do matter.
  const RouteCase cases[] = {
      {"/", 307, "", "", "/t/1", RouteCase::Empty},
      {"/?lane=3", 307, "", "", "/t/1", RouteCase::Empty},
      {"/t/1", 200, kHtml, kNoStore, "", RouteCase::Page},
      {"/t/4", 200, kHtml, kNoStore, "", RouteCase::Page},
      {"/t/2?x=1", 200, kHtml, kNoStore, "", RouteCase::Page},
      {"/t/%33", 200, kHtml, kNoStore, "", RouteCase::Page},
      {"/t/0", 404, kHtml, "", "", RouteCase::NotFoundPage},
      {"/t/5", 404, kHtml, "", "", RouteCase::NotFoundPage},
      {"/t/18446744073709551615", 404, kHtml, "", "", RouteCase::NotFoundPage},
      {"/t/x", 400, "text/plain; charset=utf-8", "", "", RouteCase::AnyText},
      {"/t/-1", 400, "text/plain; charset=utf-8", "", "", RouteCase::AnyText},
      {"/t/18446744073709551616", 400, "text/plain; charset=utf-8", "", "", RouteCase::AnyText},
      {"/t/", 404, "", "", "", RouteCase::Empty},
      {"/t/1/more", 404, "", "", "", RouteCase::Empty},
      {"/t", 404, "", "", "", RouteCase::Empty},
      {"/index.html", 404, "", "", "", RouteCase::Empty},
      {"/T/1", 404, "", "", "", RouteCase::Empty},
      {"/live", 200, kHtml, kNoStore, "", RouteCase::LivePage},
      {"/live?overlay=1", 200, kHtml, kNoStore, "", RouteCase::LivePage},
      {"/live/", 404, "", "", "", RouteCase::Empty},
      {"/live/1", 404, "", "", "", RouteCase::Empty},
      {"/favicon.ico", 200, "image/png", "max-age=86400", "", RouteCase::Logo},
      {"/favicon.ico?v=2", 200, "image/png", "max-age=86400", "", RouteCase::Logo},
      {"/favicon.png", 404, "", "", "", RouteCase::Empty},
  };
  for (const auto& c : cases) {
    // Names the path in a failure, as the checks below are shared by all rows.
    SCOPED_TRACE(c.target);
    auto r = http_get(lan.port_number(), c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header(http::field::content_type), c.content_type);
    EXPECT_EQ(r.header(http::field::cache_control), c.cache_control);
    EXPECT_EQ(r.header(http::field::location), c.location);
    switch (c.body) {
      case RouteCase::Empty:
        EXPECT_EQ(r.body, "");
        break;
      case RouteCase::Page:
        EXPECT_EQ(r.body, terminal_page());
        break;
      case RouteCase::LivePage:
        EXPECT_EQ(r.body, live_page());
        break;
      case RouteCase::NotFoundPage:
        // Only a numeric lane out of range gets this page; other unknown paths get 404 with an
        // empty body.
        EXPECT_EQ(r.body, "<h1>赛道不存在</h1><p>赛道编号范围是 1~4。</p>");
        break;
      case RouteCase::AnyText:
        EXPECT_FALSE(r.body.empty());
        break;
      case RouteCase::Logo:
        EXPECT_EQ(r.body, logo_png());
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // eight-byte PNG signature as a prefix.
        EXPECT_EQ(r.body.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
        break;
    }
  }
}

TEST(LanRoutes, PagesAreCompleteSelfContainedHtmlDocuments) {
  for (auto page : {terminal_page(), live_page()}) {
    EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(page.find("</html>"), std::string_view::npos);
    EXPECT_NE(page.find("charset=\"utf-8\""), std::string_view::npos);
    // Every inline marker was replaced: nothing is fetched from elsewhere.
    EXPECT_EQ(page.find("/*@"), std::string_view::npos);
    EXPECT_NE(page.find("data:image/png;base64,"), std::string_view::npos);
  }
}

TEST(LanRoutes, HeadAnswersLikeGetWithoutBody) {
  LanService lan;
  auto r = http_get(lan.port_number(), "/t/2", http::verb::head);
  EXPECT_EQ(r.status, 200u);
  // HEAD must announce the length a GET would send, although no body follows.
  EXPECT_EQ(r.header(http::field::content_length), std::to_string(terminal_page().size()));
  EXPECT_EQ(r.body, "");
}

TEST(LanRoutes, OtherMethodsOnPagesAreNotAllowed) {
  LanService lan;
  auto r = http_get(lan.port_number(), "/t/1", http::verb::post);
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(http_get(lan.port_number(), "/live", http::verb::post).status, 405u);
  // The path is judged before the method: an unknown path stays 404, while a known one answers
  // 405.
  EXPECT_EQ(http_get(lan.port_number(), "/elsewhere", http::verb::post).status, 404u);
}

TEST(LanRoutes, KeepAliveServesSeveralRequestsOnOneConnection) {
  LanService lan;
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), lan.port_number()));
  // Kept outside the loop because a read may take in more bytes than one response needs, and the
  // next read must find them.
  beast::flat_buffer buffer;
  // A redirect, a page, a missing lane and an unknown path in turn: an error status must not end
  // the connection either, or the next round would fail.
  for (const char* target : {"/", "/t/3", "/t/9", "/missing"}) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "x");
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_TRUE(res.keep_alive()) << target;
  }
}

TEST(LanRoutes, OversizedRequestHeadersAreRefused) {
  LanService lan;
  // One 40000-byte header is enough to pass the limit, and the client must still receive a 431
  // rather than just a closed connection.
  auto r = http_get(lan.port_number(), "/t/1", http::verb::get, {{"X-Filler", std::string(40000, 'a')}});
  EXPECT_EQ(r.status, 431u);
  // The service goes on serving.
  EXPECT_EQ(http_get(lan.port_number(), "/t/1").status, 200u);
}

TEST(LanRoutes, PlainRequestToTheWebSocketPathIsRefused) {
  LanService lan;
  // This GET carries no upgrade headers, so it gets 400 and must not leave a client registered.
  auto r = http_get(lan.port_number(), "/ws");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(lan.ok("lan_clients"), json::array());
}

}  // namespace
}  // namespace vl::lan::testing
