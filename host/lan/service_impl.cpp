#include "lan/service_api.h"

#include "lan/host_clock.h"
#include "lan/service_impl.h"

namespace vl::lan {

Service::Service(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, ServiceOptions options)
    : state_(std::make_shared<SharedState>(options.events, std::move(options.results_file),
                                           std::move(options.limits), options.idle_timeout)) {
  // Thousands of terminals coming or going must not become thousands of
  // lists for the page: one per interval, the newest.
  state_->merge_client_lists(boost::asio::make_strand(io));
  state_->set_clock(std::move(options.clock));
  state_->set_timers(io.get_executor(), options.hello_timeout);
  boost::system::error_code ec;
  port_ = acceptor.local_endpoint(ec).port();
  listener_ = std::make_shared<Listener>(io, std::move(acceptor), state_);
  listener_->run();
  host_clock_ms();  // fixes the clock's origin at start-up
}

Service::~Service() { stop(); }

void Service::stop() {
  if (stopped_) return;
  stopped_ = true;
  listener_->stop();
  state_->close_all();
  state_->connections().close_all();
}

std::shared_ptr<Service> start(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor,
                               ServiceOptions options) {
  return std::make_shared<Service>(io, std::move(acceptor), std::move(options));
}

std::uint16_t port(const Service& service) { return service.port(); }

void stop(Service& service) { service.stop(); }

}  // namespace vl::lan
