#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater tests. Each path gets
// a canned response; a response can leave out its length (the body then ends
// when the connection closes), break off after some bytes, redirect, state a
// length of its own, trickle its body out byte by byte, or never answer.
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vl::test {

struct CannedResponse {
  int status = 200;
  std::string body;
  bool state_length = true;         // send Content-Length
  std::optional<size_t> cut_after;  // close after this many body bytes
  std::string location;             // for redirects
  std::optional<std::uint64_t> declared_length;  // Content-Length to state instead
  std::chrono::milliseconds trickle{0};           // one body byte per interval
  bool stall = false;                             // read the request, answer nothing
};

class HttpFixture {
 public:
  HttpFixture() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpFixture() {
    stopping_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with one last connection.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  void route(const std::string& path, CannedResponse r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) break;
      answer(s);
    }
  }

  void answer(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    boost::asio::streambuf buf;
    boost::asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
    auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    CannedResponse r{404, "not found"};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    if (r.stall) return wait_for_close(s);
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
    if (r.declared_length)
      out += "Content-Length: " + std::to_string(*r.declared_length) + "\r\n";
    else if (r.state_length)
      out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "\r\n";
    std::string body = r.cut_after ? r.body.substr(0, *r.cut_after) : r.body;
    if (r.trickle.count() == 0) {
      out += body;
      boost::asio::write(s, boost::asio::buffer(out), ec);
    } else {
      boost::asio::write(s, boost::asio::buffer(out), ec);
      // Until the client hangs up (a write then fails) or the fixture ends.
      for (size_t i = 0; i < body.size() && !ec && !stopping_; ++i) {
        boost::asio::write(s, boost::asio::buffer(&body[i], 1), ec);
        std::this_thread::sleep_for(r.trickle);
      }
    }
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  void wait_for_close(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    s.non_blocking(true, ec);
    char byte;
    while (!stopping_) {
      s.read_some(boost::asio::buffer(&byte, 1), ec);
      if (ec && ec != boost::asio::error::would_block) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, CannedResponse> routes_;
  std::vector<std::string> requests_;
};

}  // namespace vl::test
