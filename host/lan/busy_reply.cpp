/*
 * Builds the 503 answer and, for a connection whose request was not read, delivers it. run()
 * starts the write and the read side by side, and the connection closes once both have finished,
 * the write fails, or cut() is called. A BusyReply must be owned by a shared_ptr, because its
 * pending handlers keep it alive.
 */
#include "lan/busy_reply.h"

#include <chrono>
#include <random>
#include <sstream>
#include <utility>

namespace vl::lan {
namespace {

constexpr auto kLinger = std::chrono::seconds(2);

}  // namespace

// Both bounds are included. Each thread has its own generator, so no lock is needed.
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
  std::ostringstream out;
  out << busy_response(11, kTooManyConnections);
  // Kept as a member because the asynchronous write refers to this text until it completes.
  text_ = out.str();
}

void BusyReply::run() {
  // Set once and not renewed by later reads, so a peer sending its head slowly gains no extra
  // time.
  stream_.expires_after(kLinger);
  net::async_write(stream_, net::buffer(text_), beast::bind_front_handler(&BusyReply::on_written, shared_from_this()));
  read_head();
}

void BusyReply::cut() {
  // The flags have no lock, so the close is handed to the stream's executor.
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void BusyReply::on_written(beast::error_code ec, std::size_t) {
  written_ = true;
  if (ec) return close();
  end_if_done();
}

// Until the blank line that ends the request head, the end of the stream,
// or the linger time.
void BusyReply::read_head() {
  stream_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec) {
      self->read_ = true;
      return self->end_if_done();
    }
    self->head_.append(self->chunk_, n);
    if (self->head_.find("\r\n\r\n") != std::string::npos) {
      self->read_ = true;
      return self->end_if_done();
    }
    // The blank line is four bytes long and may be split between reads. Keeping three is enough:
    // "\r\n\r" followed by "\n" is still found, and the buffer stays small.
    if (self->head_.size() > 3) self->head_.erase(0, self->head_.size() - 3);
    self->read_head();
  });
}

void BusyReply::end_if_done() {
  if (written_ && read_) close();
}

// Not on destruction: that happens only when the runtime ends, when nobody
// waits for the count any more.
void BusyReply::close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  if (auto done = std::exchange(done_, nullptr)) done();
}

}  // namespace vl::lan
