#include "lan/websocket_session.h"

namespace vl::lan {

WebSocketSession::WebSocketSession(tcp::socket&& socket, std::unique_ptr<SessionHandler> handler,
                                   ConnectionTicket ticket, std::chrono::milliseconds idle)
    : ws_(std::move(socket)),
      handler_(std::move(handler)),
      outbox_(std::make_shared<Outbox>()),
      ticket_(std::move(ticket)),
      idle_(idle) {}

WebSocketSession::~WebSocketSession() { end(); }

void WebSocketSession::run(http::request<http::string_body> request) {
  // Until the queue is attached, the service's stop reaches the session
  // (still in its handshake) through its connection entry.
  ticket_.on_close(ws_.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->shut();
  });
  // A terminal may sit silent for a whole race: silence alone never ends a
  // session, an unanswered ping does (see the header).
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);  // also bounds our closing handshake
  timeouts.idle_timeout = idle_;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(kMaxMessageBytes);
  ws_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::on_accept(beast::error_code ec) {
  if (ec) return fail(ec, "accept");
  if (ended_) return;  // stopped while the handshake finished
  std::weak_ptr<WebSocketSession> weak = weak_from_this();
  auto executor = ws_.get_executor();
  outbox_->attach(
      [weak, executor] {
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->pump();
        });
      },
      [weak, executor] {
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->shut();
        });
      });
  opening_ = handler_->open(outbox_);
  ws_.text(true);
  write_opening();
}

void WebSocketSession::write_opening() {
  if (opening_sent_ == opening_.size()) {
    opening_.clear();
    serving_ = true;
    handler_->opened();
    read();
    pump();
    return;
  }
  ws_.async_write(net::buffer(opening_[opening_sent_]),
                  beast::bind_front_handler(&WebSocketSession::on_opening_written, shared_from_this()));
}

void WebSocketSession::on_opening_written(beast::error_code ec, std::size_t) {
  if (ec) {
    end();
    return fail(ec, "welcome");
  }
  ++opening_sent_;
  write_opening();
}

void WebSocketSession::read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    // The peer closed, vanished or stopped answering pings: nothing to tell it.
    closing_ = true;
    end();
    drop();
    return fail(ec, "read");
  }
  if (ws_.got_text()) handler_->text(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  if (!ended_) read();
}

void WebSocketSession::pump() {
  if (close_pending_) return send_close();
  if (!serving_ || ended_ || writing_ || closing_) return;
  writing_ = outbox_->pop();
  if (!writing_) return;
  ws_.async_write(net::buffer(*writing_), beast::bind_front_handler(&WebSocketSession::on_write, shared_from_this()));
}

void WebSocketSession::on_write(beast::error_code ec, std::size_t) {
  writing_.reset();
  if (ec) {
    closing_ = true;
    end();
    drop();
    return fail(ec, "write");
  }
  if (outbox_->finished()) return close_after_last();
  pump();
}

// The last text (a refusal) is out: the session ends now, and the WebSocket
// is closed properly so the peer reads that text before the connection goes
// (a peer that never answers the close is cut off by the handshake timeout).
void WebSocketSession::close_after_last() {
  closing_ = true;
  end();
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->drop(); });
}

void WebSocketSession::end() {
  if (ended_) return;
  ended_ = true;
  ticket_.end_session();
  handler_->closed();
  outbox_->close();
}

// The queue closed: the session fell too far behind (the outgoing queue is
// bounded, unlike a queue that grows until the socket fails: a phone that
// stops reading must not take the desk's memory with it), or the service
// stops. End now and tell the peer why with a close frame before the TCP
// connection goes.
void WebSocketSession::shut() {
  if (closing_ || close_pending_) return;
  if (outbox_->overflowed() && !ended_) std::cerr << "局域网终端积压过多，已断开" << std::endl;
  end();
  if (!serving_) {  // still in the handshake or the opening: nothing to say yet
    closing_ = true;
    return drop();
  }
  close_pending_ = true;
  send_close();
}

void WebSocketSession::send_close() {
  if (writing_ || closing_) return;  // on_write comes back here through pump()
  close_pending_ = false;
  closing_ = true;
  websocket::close_reason reason = outbox_->overflowed()
                                       ? websocket::close_reason(websocket::close_code::try_again_later, "积压过多，已断开")
                                       : websocket::close_reason(websocket::close_code::going_away, "计时主机已停止服务");
  ws_.async_close(reason, [self = shared_from_this()](beast::error_code) { self->drop(); });
}

void WebSocketSession::drop() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
}

}  // namespace vl::lan
