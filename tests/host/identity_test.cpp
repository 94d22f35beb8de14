// Device identity: the physical-adapter rule, the hardware list, the digest
// layout and the "client.id" file.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/command_registry.h"
#include "identity.h"
#include "local_commands.h"
#include "temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using platform::Adapter;
using platform::kIfTypeEthernet;
using platform::kIfTypeOther;
using platform::kIfTypeWireless;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// Follows a device identity from network adapters to the stored id. The physical-adapter rule
// decides which adapters count for the local address and the hardware list; that list is joined
// with the volume serial, hashed, and laid out as the client id kept in "client.id". Most steps
// are tested on adapters built by hand, so exact digests can be expected, while the last test runs
// the registered command on the real machine. The defaults here describe an Ethernet adapter that
// is up, with a usable MAC and no IPv4 address, so a case spells out just what matters to it.
Adapter adapter(std::string name, std::string description, int type = kIfTypeEthernet,
                std::vector<std::uint8_t> mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, bool up = true,
                std::vector<std::string> ipv4 = {}) {
  Adapter a;
  a.name = std::move(name);
  a.description = std::move(description);
  a.if_type = type;
  a.hardware = std::move(mac);
  a.up = up;
  a.ipv4 = std::move(ipv4);
  return a;
}

// One row of the filter table. MAC and up state keep their defaults, so a verdict can depend only
// on name, description and type.
struct FilterCase {
  const char* name;
  const char* description;
  int type;
  bool physical;
};

TEST(AdapterFilter, Table) {
  // Name and description both count. "Metapod LAN" and "Fortune" share a harmless description and
  // are excluded for "tap" and "tun" in their names, while "Corp" is excluded for its description.
  // In the last row neither text is suspicious, and the type alone excludes it.
  const FilterCase cases[] = {
      {"eth0", "e1000e", kIfTypeEthernet, true},
      {"wlan0", "iwlwifi", kIfTypeWireless, true},
      {"enp0s3", "virtio_net", kIfTypeEthernet, true},
      {"lo", "virtual network device", kIfTypeOther, false},
      {"ppp0", "ppp", kIfTypeOther, false},
      {"docker0", "virtual network device", kIfTypeEthernet, false},
      {"vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", kIfTypeEthernet, false},
      {"Ethernet 2", "VMware Virtual Ethernet Adapter", kIfTypeEthernet, false},
      {"Ethernet 3", "VirtualBox Host-Only Ethernet Adapter", kIfTypeEthernet, false},
      {"Corp", "Cisco AnyConnect VPN", kIfTypeEthernet, false},
      {"Ethernet 4", "TAP-Windows Adapter V9", kIfTypeEthernet, false},
      {"Ethernet 5", "WireGuard Tunnel", kIfTypeEthernet, false},
      {"Ethernet 6", "WFP Native MAC Layer LightWeight Filter", kIfTypeEthernet, false},
      {"Ethernet 7", "QoS Packet Scheduler", kIfTypeEthernet, false},
      {"Ethernet 8", "Microsoft LLDP Protocol Driver", kIfTypeEthernet, false},
      {"Ethernet 9", "Deterministic Network Enhancer", kIfTypeEthernet, false},
      {"Local Area Connection* 1", "Microsoft Wi-Fi Direct Virtual Adapter", kIfTypeWireless, false},
      {"Bluetooth Network Connection", "Bluetooth Device (PAN)", kIfTypeEthernet, false},
      {"Ethernet 10", "Microsoft Kernel Debug Network Adapter", kIfTypeEthernet, false},
      // A plain substring test: "tap" or "tun" inside a longer word excludes too.
      {"Metapod LAN", "Realtek PCIe GbE", kIfTypeEthernet, false},
      {"Fortune", "Realtek PCIe GbE", kIfTypeEthernet, false},
      {"eth1", "Intel(R) Ethernet", kIfTypeOther, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(physical(adapter(c.name, c.description, c.type)), c.physical) << c.name << " / " << c.description;
}

TEST(AdapterFilter, LocalIpTakesFirstUpPhysicalAdapterWithIpv4) {
  // Each adapter before wlan0 fails for its own reason: lo has the wrong type, docker0 is virtual,
  // eth0 is down and eth1 has no address. Of wlan0's two addresses the first one wins.
  std::vector<Adapter> list = {
      adapter("lo", "virtual network device", kIfTypeOther, {}, true, {"127.0.0.1"}),
      adapter("docker0", "virtual network device", kIfTypeEthernet, {1, 2, 3, 4, 5, 6}, true, {"172.17.0.1"}),
      adapter("eth0", "e1000e", kIfTypeEthernet, {1, 2, 3, 4, 5, 7}, false, {"10.0.0.5"}),
      adapter("eth1", "e1000e", kIfTypeEthernet, {1, 2, 3, 4, 5, 8}, true, {}),
      adapter("wlan0", "iwlwifi", kIfTypeWireless, {1, 2, 3, 4, 5, 9}, true, {"169.254.3.4", "192.168.1.20"}),
  };
  // Link-local addresses are not skipped.
  EXPECT_EQ(local_ip(list), "169.254.3.4");
}

TEST(AdapterFilter, OnlyVirtualAdaptersGiveNoAddressAndNoMac) {
  // Both adapters are up and have an address and a nonzero six-byte MAC, so nothing but the
  // physical-adapter rule can reject them.
  std::vector<Adapter> list = {
      adapter("vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", kIfTypeEthernet,
              {0x00, 0x15, 0x5D, 1, 2, 3}, true, {"172.20.0.1"}),
      adapter("Corp", "Contoso VPN Client", kIfTypeEthernet, {0x02, 0, 0, 0, 0, 1}, true, {"10.8.0.2"}),
  };
  EXPECT_EQ(local_ip(list), std::nullopt);
  // The list falls back to a fixed word, so the first part of the hashed material is not left
  // empty.
  EXPECT_EQ(hardware_list(list), "no-physical-mac");
}

TEST(IdentityHardwareList, SortedDedupedAndIndependentOfOrder) {
  std::vector<Adapter> list = {
      adapter("wlan0", "iwlwifi", kIfTypeWireless, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, false),
      adapter("eth0", "e1000e", kIfTypeEthernet, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
      adapter("eth1", "e1000e", kIfTypeEthernet, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
      adapter("eth2", "e1000e", kIfTypeEthernet, {0, 0, 0, 0, 0, 0}),          // all zero: left out
      adapter("ib0", "mlx", kIfTypeEthernet, std::vector<std::uint8_t>(20, 1)),  // not 6 bytes
      adapter("veth1", "virtual network device", kIfTypeEthernet, {0x01, 0, 0, 0, 0, 0}),
  };
  // wlan0 and eth1 share one MAC, which appears once. With eth0 that leaves two entries, written
  // as uppercase hex without separators, sorted and joined by a comma.
  const std::string expected = "001122334455,0A1B2C3D4E5F";
  EXPECT_EQ(hardware_list(list), expected);
  // The order in which adapters are listed must not matter, or the same machine could get a
  // different id.
  std::reverse(list.begin(), list.end());
  EXPECT_EQ(hardware_list(list), expected);
  EXPECT_EQ(hardware_list({}), "no-physical-mac");
}

// The id uses the first 16 of the digest's 32 bytes. The first three groups are byte-reversed, so
// 63bbcdf2 becomes f2cdbb63, b039 becomes 39b0 and 48a7 becomes a748; the last two groups keep
// their order. No UUID version or variant bits are forced in. With no adapters and no serial, the
// fixed words for both still give a definite id.
TEST(IdentityDigest, ByteOrderAndGrouping) {
  // SHA-256("0A1B2C3D4E5F|1A2B3C4D|Vantlap") =
  //   63bbcdf2 b039 48a7 4cd4 61e82e4f3669 f82f...
  // written b3 b2 b1 b0 - b5 b4 - b7 b6 - b8 b9 - b10..b15.
  EXPECT_EQ(client_id_from_material("0A1B2C3D4E5F|1A2B3C4D|Vantlap"), "f2cdbb63-39b0-a748-4cd4-61e82e4f3669");
  // SHA-256("no-physical-mac|no-vol|Vantlap") = 0bfc148e 937b 7aec 3827 9590209ef3de...
  EXPECT_EQ(identity_from({}, std::nullopt), "8e14fc0b-7b93-ec7a-3827-9590209ef3de");
}

TEST(IdentityDigest, MaterialFromAdaptersAndSerial) {
  std::vector<Adapter> list = {
      adapter("eth1", "e1000e", kIfTypeEthernet, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
      adapter("eth0", "e1000e", kIfTypeEthernet, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
  };
  // eth1 is listed first, yet the smaller MAC leads. The serial is padded to eight hex digits, so
  // 0xABCD becomes 0000ABCD.
  EXPECT_EQ(identity_material(list, 0xABCDu), "001122334455,0A1B2C3D4E5F|0000ABCD|Vantlap");
  // SHA-256 of that material = 8c9deea2 01a2 a591 948b e9a00c46b640...
  EXPECT_EQ(identity_from(list, 0xABCDu), "a2ee9d8c-a201-91a5-948b-e9a00c46b640");
  EXPECT_EQ(volume_text(0x1A2B3C4Du), "1A2B3C4D");
  EXPECT_EQ(volume_text(std::nullopt), "no-vol");
}

// White space around the text is trimmed first; what remains must be valid UTF-8, 36 bytes long
// and contain exactly four dashes.
TEST(IdentityFile, AcceptedContents) {
  const std::string id = "f2cdbb63-39b0-a748-4cd4-61e82e4f3669";
  EXPECT_EQ(accepted_client_id(id), id);
  EXPECT_EQ(accepted_client_id(id + "\r\n"), id);
  EXPECT_EQ(accepted_client_id("  \t" + id + "\n"), id);
  // These spaces take three bytes and two bytes in UTF-8, so trimming has to work on whole
  // characters.
  EXPECT_EQ(accepted_client_id("\u3000" + id + "\u00A0"), id);  // Unicode white space
  EXPECT_EQ(accepted_client_id(id.substr(0, 35)), std::nullopt);
  EXPECT_EQ(accepted_client_id(id + "0"), std::nullopt);
  // This text and the next are both 36 bytes long, so only the dash count can reject them.
  EXPECT_EQ(accepted_client_id("f2cdbb63039b00a74804cd4061e82e4f3669"), std::nullopt);  // no dashes
  EXPECT_EQ(accepted_client_id("f2cdbb63-39b0-a748-4cd4-61e8-2e4f366"), std::nullopt);  // five dashes
  EXPECT_EQ(accepted_client_id(""), std::nullopt);
  // Length and dash count are right here, but the byte FF cannot occur in UTF-8.
  EXPECT_EQ(accepted_client_id(std::string("\xFF") + id.substr(1)), std::nullopt);
  // Any 36 bytes with four dashes are kept as they are.
  EXPECT_EQ(accepted_client_id("ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ"), "ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ");
}

TEST(IdentityFile, KeptReplacedOrCreated) {
  TempFolder dir;
  fs::path file = dir / "client.id";
  // Counts the calls to compute, which tells an id read from the file apart from one worked out
  // again.
  int computed = 0;
  auto compute = [&] {
    ++computed;
    return std::string("8e14fc0b-7b93-ec7a-3827-9590209ef3de");
  };

  // Missing: computed and written without a line end.
  EXPECT_EQ(client_id_at(file, compute), "8e14fc0b-7b93-ec7a-3827-9590209ef3de");
  EXPECT_EQ(read_file(file), "8e14fc0b-7b93-ec7a-3827-9590209ef3de");
  EXPECT_EQ(computed, 1);

  // A stored id with a line end is kept, even if the hardware changed since.
  write_file(file, "11111111-2222-3333-4444-555555555555\n");
  EXPECT_EQ(client_id_at(file, compute), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(computed, 1);
  // The returned id is trimmed, but the file keeps its line end: accepting an id does not rewrite
  // it.
  EXPECT_EQ(read_file(file), "11111111-2222-3333-4444-555555555555\n");

  // 35 characters: replaced by a fresh one.
  write_file(file, "11111111-2222-3333-4444-55555555555");
  EXPECT_EQ(client_id_at(file, compute), "8e14fc0b-7b93-ec7a-3827-9590209ef3de");
  EXPECT_EQ(read_file(file), "8e14fc0b-7b93-ec7a-3827-9590209ef3de");
  // The count rises from 1 to 2, as the short id made compute run once more.
  EXPECT_EQ(computed, 2);
}

TEST(IdentityFile, WriteFailureIsReported) {
  TempFolder dir;
  // The parent folder does not exist, so the id can be computed but not written. The caller must
  // get an error and not an id that was never stored.
  fs::path file = dir / "missing-folder" / "client.id";
  try {
    client_id_at(file, [] { return std::string("8e14fc0b-7b93-ec7a-3827-9590209ef3de"); });
    // Without this line the test would pass when nothing is thrown. FAIL records the failure and
    // returns; it throws no CommandError for the handler below to catch.
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("写入客户端身份失败：")) << e.what();
  }
}

// The first argument wins if usable, then the second, then the fixed name.
TEST(IdentityDeviceName, FallbackOrder) {
  EXPECT_EQ(device_name("DESK-1", "anna"), "DESK-1");
  EXPECT_EQ(device_name(std::nullopt, "anna"), "anna");
  EXPECT_EQ(device_name(std::nullopt, ""), "");  // an empty value counts as set
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  EXPECT_EQ(device_name(std::string("\xC3\x28"), "anna"), "anna");  // not UTF-8: as if unset
  EXPECT_EQ(device_name(std::nullopt, std::nullopt), "Vantlap");
}

TEST(IdentityCommand, StableAndStoredInTheDataFolder) {
  TempFolder root;
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  // Set before the command runs, so the device name expected below does not depend on the real
  // machine.
  ScopedEnv computer("COMPUTERNAME", "RACE-DESK");
  CommandRegistry commands;
  register_local_commands(commands);
  Answer first = commands.call("rt_client_identity", json::object());
  ASSERT_TRUE(first.ok) << first.error;
  const std::string id = first.value["clientId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 4);
  EXPECT_EQ(first.value["deviceName"], "RACE-DESK");
  EXPECT_EQ(first.value["deviceType"], "Vantlap");
  fs::path file = root / "Skyvell/Vantlap/client.id";
  // The file holds exactly the id that was answered, with no line end.
  EXPECT_EQ(read_file(file), id);

  // Deleting the file gives the same id again on the same machine.
  fs::remove(file);
  // With the file gone the id must be derived afresh, so equality shows it depends on neither
  // chance nor time.
  Answer again = commands.call("rt_client_identity", json::object());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["clientId"], id);
}

}  // namespace
}  // namespace vl
