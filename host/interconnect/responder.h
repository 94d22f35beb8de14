#pragma once
// The announcement responder: one operating-system thread with its own UDP
// socket on the first free discovery port. It answers the probe with a reply
// prepared at start and nothing else, and sends nothing unasked.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vl::interconnect {

class Responder {
 public:
  // Binds 0.0.0.0 on the first free port of first…last and starts answering
  // with `reply`; nullptr when no port binds.
  static std::unique_ptr<Responder> start(std::string reply, std::uint16_t first, std::uint16_t last);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::uint16_t port() const { return port_; }
  // Sets the stop flag and joins the thread, which sees it within one
  // receive time-out. Safe to call twice.
  void stop();

 private:
  Responder(std::unique_ptr<boost::asio::io_context> io, boost::asio::ip::udp::socket socket, std::string reply);
  void serve();

  std::unique_ptr<boost::asio::io_context> io_;
  boost::asio::ip::udp::socket socket_;
  std::string reply_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vl::interconnect
