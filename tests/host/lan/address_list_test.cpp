// The LAN address list rule over made-up adapter lists.
#include "lan/address_list.h"

#include <gtest/gtest.h>

namespace vl::lan {
namespace {

// Gives every adapter the same name, so the cases differ in their addresses alone.
platform::Adapter adapter(std::vector<std::string> ipv4) {
  platform::Adapter a;
  a.name = "if";
  a.ipv4 = std::move(ipv4);
  return a;
}

struct AddressCase {
  const char* what;
  // nullopt means that the list could not be read; an empty vector means that it was read and held
  // no adapter. Both lead to the route probe.
  std::optional<std::vector<platform::Adapter>> adapters;
  std::optional<std::string> probe;
  std::vector<std::string> expected;
  // Whether the probe has to be called: it is the fallback for when no usable address is left, as
  // with an adapter list of loopback and link-local addresses.
  bool probe_asked;
};

TEST(LanAddressList, Rules) {
  using V = std::vector<std::string>;
  const AddressCase cases[] = {
      {"private first, system order otherwise",
       std::vector{adapter({"100.64.0.2"}), adapter({"192.168.1.5"})}, std::nullopt, V{"192.168.1.5", "100.64.0.2"}, false},
      {"all private ranges, stable",
       std::vector{adapter({"8.8.4.4", "172.16.0.1", "172.15.0.1", "172.31.9.9", "172.32.0.1"}),
                   adapter({"10.1.2.3", "192.169.0.1", "192.168.0.9"})},
       std::nullopt, V{"172.16.0.1", "172.31.9.9", "10.1.2.3", "192.168.0.9", "8.8.4.4", "172.15.0.1", "172.32.0.1", "192.169.0.1"},
       false},
      {"loopback and link-local skipped, duplicates once",
       std::vector{adapter({"127.0.0.1", "169.254.3.4", "10.0.0.2"}), adapter({"10.0.0.2", "127.5.5.5", "169.253.1.1"})},
       std::nullopt, V{"10.0.0.2", "169.253.1.1"}, false},
      {"only loopback and link-local: route probe", std::vector{adapter({"127.0.0.1"}), adapter({"169.254.10.1"})},
       "192.168.8.20", V{"192.168.8.20"}, true},
      {"unreadable list: route probe", std::nullopt, "10.9.8.7", V{"10.9.8.7"}, true},
      {"no network at all", std::vector<platform::Adapter>{}, std::nullopt, V{}, true},
      {"probe answering loopback is not taken", std::vector<platform::Adapter>{}, "127.0.0.1", V{}, true},
      {"text that is not an address is skipped", std::vector{adapter({"fe80::1", "", "300.1.1.1", "192.168.2.2"})},
       std::nullopt, V{"192.168.2.2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    auto probe = [&]() -> std::optional<std::string> {
      asked = true;
      return c.probe;
    };
    EXPECT_EQ(lan_addresses(c.adapters, probe), c.expected);
    EXPECT_EQ(asked, c.probe_asked);
  }
}

TEST(LanAddressList, RouteProbeNeverAnswersLoopback) {
  auto a = route_probe_address();
  // A machine without a route may give no address, which is fine here. rfind with position 0 tests
  // just the start of the text.
  if (a) EXPECT_NE(a->rfind("127.", 0), 0u);
}

}  // namespace
}  // namespace vl::lan
