#pragma once
// The LAN service itself, behind the functions of lan/service_api.h: the
// shared state and the listener serving it. Only the LAN code includes this.
#include <memory>

#include "lan/service_api.h"
#include "lan/listener.h"
#include "lan/shared_state.h"

namespace vl::lan {

class Service {
 public:
  Service(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::uint16_t port() const { return port_; }
  SharedState& state() { return *state_; }
  void stop();

 private:
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<Listener> listener_;
  std::uint16_t port_;
  bool stopped_ = false;
};

}  // namespace vl::lan
