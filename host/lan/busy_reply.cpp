#include "lan/busy_reply.h"

#include <chrono>
#include <random>
#include <sstream>
#include <utility>

namespace vl::lan {
namespace {

constexpr auto kLinger = std::chrono::seconds(2);

}  // namespace

unsigned retry_after_seconds() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(kRetryAfterMin, kRetryAfterMax)(random);
}

http::response<http::string_body> busy_response(unsigned version, std::string body) {
  http::response<http::string_body> res{http::status::service_unavailable, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::retry_after, std::to_string(retry_after_seconds()));
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

BusyReply::BusyReply(tcp::socket&& socket, std::function<void()> done)
    : stream_(std::move(socket)), done_(std::move(done)) {
  auto res = busy_response(11, kTooManyConnections);
  std::ostringstream out;
  out << res;
  text_ = out.str();
}

// Not on destruction: that happens only when the runtime ends, when nobody
// waits for the count any more.
void BusyReply::finish() {
  if (auto done = std::exchange(done_, nullptr)) done();
}

void BusyReply::run() {
  stream_.expires_after(kLinger);
  net::async_write(stream_, net::buffer(text_), beast::bind_front_handler(&BusyReply::on_written, shared_from_this()));
}

void BusyReply::on_written(beast::error_code ec, std::size_t) {
  if (ec) return finish();
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  drain();
}

void BusyReply::drain() {
  stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (!ec) return self->drain();  // until the peer closes or the linger time is up
    beast::error_code ignored;
    self->stream_.socket().close(ignored);
    self->finish();
  });
}

}  // namespace vl::lan
