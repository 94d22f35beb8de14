/*
 * Runs one connection as a chain of asynchronous steps: a read ends in a routed answer, an upgrade
 * or a spectator session, and a finished write either starts the next read or closes the sending
 * side. Each pending step holds a shared pointer to the session, so the session, and its ticket
 * with it, goes away once no step is outstanding. Upgrades leave the chain: the socket and ticket
 * move into a WebSocket session and nothing more is read here.
 */
#include "lan/http_session.h"

#include <chrono>

#include "lan/admission.h"
#include "lan/judge_session.h"
#include "lan/routes.h"
#include "lan/audience.h"
#include "lan/terminal_session.h"
#include "lan/websocket_session.h"
#include "platform/platform.h"

namespace vl::lan {
namespace {

// A request has this long to arrive in full; an idle keep-alive connection
// is dropped after it.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, std::shared_ptr<SharedState> state, ConnectionTicket ticket)
    : stream_(std::move(socket)), state_(std::move(state)), ticket_(std::move(ticket)) {
  // Messages are small and must go out at once, not wait for the peer's ACK.
  beast::error_code ignored;
  // The error-code overload keeps a socket that has already failed from throwing out of the
  // constructor.
  stream_.socket().set_option(tcp::no_delay(true), ignored);
}

void HttpSession::run() {
  // The closure is stored in the connection table while this session owns the ticket, so it holds
  // only a weak pointer; a shared one would keep the session and its entry alive for good.
  ticket_.on_close(stream_.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream_.close();
    }
  });
  // The first read is started on the stream's executor, the same one the close callback runs on,
  // so the two cannot touch the stream at once.
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::read, shared_from_this()));
}

void HttpSession::read() {
  // A parser serves one message only, so each request gets a new one. The buffer stays, since it
  // may already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(kMaxBodyBytes);
  // Set once per request: reading it and writing its answer share these 30 seconds, until the next
  // read sets a new deadline.
  stream_.expires_after(kRequestTimeout);
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  // The peer closed between requests. No further step is started, so the session ends here.
  if (ec == http::error::end_of_stream) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    return;
  }
  // The request was not read to its end, so its version is unknown and the next one cannot be
  // found in the stream: the answer assumes HTTP/1.1 and closes.
  if (ec == http::error::header_limit || ec == http::error::body_limit) {
    auto res = plain_response(http::status::request_header_fields_too_large, 11, false, "Request too large");
    if (ec == http::error::body_limit) res.result(http::status::payload_too_large);
    return respond(std::move(res));
  }
  if (ec) return fail(ec, "http read");
  auto request = parser_->release();
  auto path = split_target(target_of(request)).path;
  if (is_websocket_path(path)) return upgrade(std::move(request));
  if (is_spectator_path(path)) return watch(std::move(request));
  respond(route(request));
}

void HttpSession::upgrade(http::request<http::string_body> request) {
  auto parsed = parse_connection_query(split_target(target_of(request)).query);
  // Refusals up to become_session() leave the ticket pending, so the client may keep the
  // connection and ask again.
  if (auto* error = std::get_if<std::string>(&parsed))
    return respond(plain_response(http::status::bad_request, request.version(), request.keep_alive(), *error));
  auto admitted = admit(std::get<ConnectionQuery>(parsed), [](const char* name) { return platform::env(name); });
  if (auto* refusal = std::get_if<Refusal>(&admitted))
    return respond(plain_response(static_cast<http::status>(refusal->status), request.version(),
                                  request.keep_alive(), refusal->body));
  auto& a = std::get<Admission>(admitted);
  auto address = peer_address(stream_.socket());
  // A judge whose lanes wait for it may take the places kept for role holders.
  bool returning = a.role == Role::Judge && state_->grace_waits(a.client_key, address);
  // The place is taken before a handler exists, so a refused connection has nothing to undo.
  auto refused = ticket_.become_session(returning ? Standing::Returning : Standing::Roleless);
  if (refused != SessionRefusal::None) return busy(request.version(), refused);

  std::unique_ptr<SessionHandler> handler;
  if (a.role == Role::Judge)
    handler = std::make_unique<JudgeHandler>(state_, a.name, a.client_key, address, Place{ticket_.id(), returning});
  else
    handler = std::make_unique<TerminalHandler>(state_, a.lane, a.name, a.role == Role::PcTerminal, ticket_.id());
  serve(std::move(request), std::move(handler));
}

void HttpSession::busy(unsigned version, SessionRefusal why) {
  respond(busy_response(version, why == SessionRefusal::Crowded ? kTooManyFromAddress : kTooManyConnections));
}

// The live page's spectator session: no query, no admission, but a place
// under the session cap like any session (short of the places kept for
// terminals and judges).
void HttpSession::watch(http::request<http::string_body> request) {
  if (auto refused = ticket_.become_session(Standing::Spectator); refused != SessionRefusal::None)
    return busy(request.version(), refused);
  serve(std::move(request), std::make_unique<SpectatorHandler>(state_));
}

void HttpSession::serve(http::request<http::string_body> request, std::unique_ptr<SessionHandler> handler) {
  // The 30-second request deadline must not reach into the session, which gets its own idle
  // timeout.
  stream_.expires_never();
  std::make_shared<WebSocketSession>(stream_.release_socket(), std::move(handler), std::move(ticket_),
                                     state_->idle_timeout())
      ->run(std::move(request));
}

// One slot for the response is enough, because the next read starts only after on_write() has
// cleared it. keep_alive is read beforehand and bound to the handler for the same reason.
void HttpSession::respond(http::response<http::string_body> response) {
  auto res = std::make_shared<http::response<http::string_body>>(std::move(response));
  response_ = res;
  bool keep_alive = res->keep_alive();
  http::async_write(stream_, *res,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep_alive));
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
  response_.reset();
  if (ec) return fail(ec, "http write");
  // Closing only the sending side lets the peer still read the whole answer.
  if (!keep_alive) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    return;
  }
  read();
}

}  // namespace vl::lan
