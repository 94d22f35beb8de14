#pragma once
// What the updater remembers while the desk runs: the offers a check read
// over a trusted connection (a desk without a release key installs nothing
// else), and the one installation that may run, which the operator can stop.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vl::updater {

// https, or plain http to this machine itself (a local test server); the
// host part is read by the network library's own address parser.
bool trusted_transport(std::string_view url);
// http to another machine: what trusted_transport() refuses among the
// addresses the network client would speak at all.
bool plain_http(std::string_view url);

class Session {
 public:
  struct Offer {
    std::string version, url, sha256;
    bool operator==(const Offer&) const = default;
  };
  void remember(Offer offer);
  bool offered(const Offer& offer) const;

  // Marks the installation as running; false when one already runs.
  bool begin_install();
  void end_install();
  // Asks the running installation to stop; false when none runs.
  bool cancel();
  bool cancelled() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Offer> offers_;
  bool installing_ = false;
  bool cancelled_ = false;
};

}  // namespace vl::updater
