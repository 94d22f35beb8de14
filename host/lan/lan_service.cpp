/*
 * Wraps an already bound acceptor in a shared Service, which owns it and remembers its port
 * number.
 */
#include "lan/lan_service.h"

namespace vl::lan {

// Holds the bound listener until the routes are served.
class Service {
 public:
  Service(boost::asio::ip::tcp::acceptor acceptor, ServiceOptions options)
      : acceptor_(std::move(acceptor)), options_(std::move(options)), port_(acceptor_.local_endpoint().port()) {}
  std::uint16_t port() const { return port_; }

 private:
  // Must stay declared before port_: members initialise in declaration order, and port_ is read
  // from this member because the constructor's parameter has been moved from by then.
  boost::asio::ip::tcp::acceptor acceptor_;
  ServiceOptions options_;
  std::uint16_t port_;
};

std::shared_ptr<Service> start(boost::asio::io_context&, boost::asio::ip::tcp::acceptor acceptor,
                               ServiceOptions options) {
  return std::make_shared<Service>(std::move(acceptor), std::move(options));
}

std::uint16_t port(const Service& service) { return service.port(); }

void register_commands(CommandRegistry&, StateSlot<Service>&) {}

}  // namespace vl::lan
