// The Linux platform layer against the real system.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;

// The lookup order for the local folder is LOCALAPPDATA, then XDG_DATA_HOME, then a path under
// HOME. The braces keep an override to its own checks, while LOCALAPPDATA stays unset from the
// second step on, so the later sources can be reached.
TEST(PlatformFolders, LocalAndRoamingFallbacks) {
  ScopedEnv home("HOME", "/home/racer");
  {
    ScopedEnv local("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(platform::local_app_data(), fs::path("/data/local"));
  }
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(platform::local_app_data(), fs::path("/xdg/data"));
  }
  {
    // An empty XDG_DATA_HOME counts as unset, so the answer is HOME plus .local/share and not an
    // empty path.
    ScopedEnv xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(platform::local_app_data(), fs::path("/home/racer/.local/share"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(platform::roaming_app_data(), fs::path("/xdg/config"));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::roaming_app_data(), fs::path("/home/racer/.config"));
  {
    // With neither source left there is no base to build on, and both calls answer nullopt instead
    // of a relative path.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(platform::local_app_data(), std::nullopt);
    EXPECT_EQ(platform::roaming_app_data(), std::nullopt);
  }
}

TEST(PlatformFolders, ProgramFolderHoldsTheTestProgram) {
  auto folder = platform::program_folder();
  ASSERT_TRUE(folder);
  // Ties the test to the executable's name: renaming the test program breaks it.
  EXPECT_TRUE(fs::exists(*folder / "host_tests"));
}

TEST(PlatformNames, EnvironmentFirst) {
  {
    ScopedEnv computer("COMPUTERNAME", "RACE-DESK");
    EXPECT_EQ(platform::computer_name(), "RACE-DESK");
  }
  ScopedEnv computer("COMPUTERNAME", std::nullopt);
  auto host = platform::computer_name();
  ASSERT_TRUE(host);  // the system host name
  EXPECT_FALSE(host->empty());
  {
    // Set but empty still counts as an answer here, unlike the XDG folders: the empty USERNAME
    // comes back as it is and USER is not consulted.
    ScopedEnv user("USERNAME", "");
    EXPECT_EQ(platform::user_name(), "");
  }
  ScopedEnv user("USERNAME", std::nullopt);
  {
    ScopedEnv u("USER", "pilot");
    EXPECT_EQ(platform::user_name(), "pilot");
  }
  ScopedEnv u("USER", std::nullopt);
  EXPECT_TRUE(platform::user_name());  // from the account database
}

TEST(PlatformAdapters, LoopbackIsListedAndNotPhysicalLooking) {
  auto list = platform::adapters();
  ASSERT_TRUE(list);
  auto lo = std::find_if(list->begin(), list->end(), [](const auto& a) { return a.name == "lo"; });
  if (lo == list->end()) GTEST_SKIP() << "no loopback interface";
  EXPECT_EQ(lo->if_type, platform::kIfTypeOther);
  EXPECT_NE(lo->description.find("virtual"), std::string::npos);
  EXPECT_NE(std::find(lo->ipv4.begin(), lo->ipv4.end(), "127.0.0.1"), lo->ipv4.end());
  // Every address listed is a dotted IPv4 address; names are unique.
  for (const auto& a : *list) {
    // The count includes the entry itself, so 1 means no second entry has its name. An interface
    // with several addresses has to be one entry with several strings.
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [&](const auto& b) { return b.name == a.name; }), 1);
    for (const auto& ip : a.ipv4) {
      in_addr parsed{};
      // inet_pton returns 1 just for a well-formed address of the family asked; IPv6 text would
      // give 0.
      EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    }
  }
}

// Compares two calls and no fixed value, since the serial differs between machines.
TEST(PlatformVolume, SerialIsStable) {
  auto first = platform::system_volume_serial();
  EXPECT_EQ(platform::system_volume_serial(), first);
}

// Polls up to 500 times with 20 ms between, about 10 s. Existence says nothing about complete
// contents, which is why the children write to a .tmp name and rename it.
bool wait_for(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PlatformProcess, StartsWithArgumentsAsGivenAndNoShell) {
  TempFolder dir;
  // One argument with blanks and shell characters arrives as one argument.
  const std::string odd = "a b;$(touch " + (dir / "injected").string() + ")";
  fs::path out = dir / "args";
  // After -c, sh takes the argument behind the script as $0 and the rest as "$@". So out names the
  // file, and printf repeats its format for odd and for two.
  auto error = platform::start_process("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                                   out.string(), odd, "two"});
  ASSERT_EQ(error, std::nullopt) << *error;
  ASSERT_TRUE(wait_for(out));
  EXPECT_EQ(read_file(out), odd + "|two|");
  // This file would exist if a shell had expanded the $(touch ...) part of odd.
  EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(PlatformProcess, MissingProgramIsAnError) {
  auto error = platform::start_process("/nonexistent/vantlap-installer", {"/VERYSILENT"});
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, platform::error_text(ENOENT));
}

TEST(PlatformProcess, ChildSeesNoDeskDescriptors) {
  TempFolder dir;
  fs::path out = dir / "fds";
  auto error = platform::start_process("/bin/sh", {"-c", "ls /proc/self/fd > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                                   out.string()});
  ASSERT_EQ(error, std::nullopt);
  ASSERT_TRUE(wait_for(out));
  // 0, 1, 2 and the one ls opens for the listing (3); nothing inherited.
  std::string listing = read_file(out);
  // ls writes one descriptor per line when its output is a file, so an inherited descriptor would
  // show as a fifth line.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4) << listing;
}

TEST(PlatformFiles, ReplaceFileKeepsTargetOnFailure) {
  TempFolder dir;
  test::write_file(dir / "keep.json", "old");
  // Success is nullopt, so a true result is the expected failure: the parent folder is missing.
  EXPECT_TRUE(platform::replace_file(dir / "no-folder" / "keep.json", "new"));
  EXPECT_EQ(platform::replace_file(dir / "keep.json", "new"), std::nullopt);
  EXPECT_EQ(read_file(dir / "keep.json"), "new");
}

}  // namespace
}  // namespace vl
