#pragma once
// Two or more machines on one: network namespaces joined by veth pairs, for
// the cases loopback cannot show (replies from 127.x are dropped by design).
// Needs root and `ip netns`; a test skips with the reason otherwise. The
// namespaces are deleted when the test ends, failed or not, and those a
// killed test run left behind are deleted by the next one.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace vl::interconnect::testing {

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!sh("ip netns list")) GTEST_SKIP() << "`ip netns` is not available";
    remove_leftovers();
    std::string probe = name("probe");
    if (!sh("ip netns add " + probe)) GTEST_SKIP() << "`ip netns add` is refused here";
    made_.push_back(probe);
  }
  void TearDown() override {
    for (const auto& ns : made_) sh("ip netns del " + ns);
  }

  // A new namespace with its loopback up; answers its name.
  std::string add_namespace(const std::string& tag) {
    std::string ns = name(tag);
    EXPECT_TRUE(sh("ip netns add " + ns)) << ns;
    made_.push_back(ns);
    EXPECT_TRUE(sh("ip -n " + ns + " link set lo up"));
    return ns;
  }

  struct Link {
    std::string a_device, b_device;
  };
  // A veth pair between `a` and `b` with one /24 address on each end, each
  // end its namespace's default route (so limited broadcasts leave by it).
  Link link(const std::string& a, const std::string& a_address, const std::string& b, const std::string& b_address) {
    Link l{"vi" + std::to_string(::getpid()) + "a" + std::to_string(links_),
           "vi" + std::to_string(::getpid()) + "b" + std::to_string(links_)};
    ++links_;
    EXPECT_TRUE(sh("ip link add " + l.a_device + " netns " + a + " type veth peer name " + l.b_device + " netns " + b));
    for (auto [ns, dev, address] : {std::tuple{a, l.a_device, a_address}, std::tuple{b, l.b_device, b_address}}) {
      EXPECT_TRUE(sh("ip -n " + ns + " addr add " + address + "/24 dev " + dev)) << address;
      EXPECT_TRUE(sh("ip -n " + ns + " link set " + dev + " up"));
      EXPECT_TRUE(sh("ip -n " + ns + " route add default dev " + dev));
    }
    return l;
  }
  // One more address on `device` in `ns`.
  void add_address(const std::string& ns, const std::string& device, const std::string& address) {
    EXPECT_TRUE(sh("ip -n " + ns + " addr add " + address + "/24 dev " + device)) << address;
  }

  // Runs `body` on a thread inside `ns`; sockets it opens stay there.
  void in(const std::string& ns, const std::function<void()>& body) {
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter " << ns;
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      body();
    });
    t.join();
  }

 private:
  static bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static std::string prefix() { return "vlic" + std::to_string(::getpid()) + "-"; }
  std::string name(const std::string& tag) const { return prefix() + tag; }

  // Namespaces named for a test process that is gone.
  static void remove_leftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
      std::string n = entry.path().filename().string();
      if (!n.starts_with("vlic")) continue;
      auto dash = n.find('-');
      if (dash == std::string::npos) continue;
      pid_t pid = static_cast<pid_t>(std::atol(n.substr(4, dash - 4).c_str()));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) sh("ip netns del " + n);
    }
  }

  std::vector<std::string> made_;
  int links_ = 0;
};

}  // namespace vl::interconnect::testing
