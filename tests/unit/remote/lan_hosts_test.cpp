// The addresses and name a phone is given, and the pairing answer's form.
#include "remote/lan_hosts.h"

#include <gtest/gtest.h>

namespace ondara::remote {
namespace {

TEST(LanHosts, PrivateRanges) {
  // The second block runs from 172.16 to 172.31, so 172.15 and 172.32 in the next list are its
  // nearest outsiders.
  for (const char* yes :
       {"10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.1", "192.168.1.20"})
    EXPECT_TRUE(is_private_ipv4(yes)) << yes;
  for (const char* no : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "127.0.0.1", "8.8.8.8",
                         "169.254.1.1", "fe80::1", "10.0.0", "10.0.0.1.5", ""})
    EXPECT_FALSE(is_private_ipv4(no)) << no;
  for (const char* yes : {"192.0.2.2", "8.8.8.8", "100.64.0.1", "10.0.0.1", "223.255.255.1"})
    EXPECT_TRUE(is_network_ipv4(yes)) << yes;
  for (const char* no : {"127.0.0.1", "127.1.2.3", "0.0.0.0", "169.254.1.1", "224.0.0.1",
                         "255.255.255.255", "fe80::1", "10.0.0", ""})
    EXPECT_FALSE(is_network_ipv4(no)) << no;
}

TEST(LanHosts, PrimaryFirstThenAdaptersOncePrivateBeforeOthers) {
  struct Case {
    std::optional<std::string> primary;
    std::vector<std::string> adapters;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"192.168.1.5",
       {"127.0.0.1", "10.0.0.2", "192.168.1.5", "10.0.0.2"},
       {"192.168.1.5", "10.0.0.2"}},
      {"203.0.113.9", {"203.0.113.9", "172.20.1.1"}, {"172.20.1.1"}},
      {std::nullopt, {"127.0.0.1"}, {"127.0.0.1"}},
      {"127.0.0.1", {}, {"127.0.0.1"}},
      // No private address: the network's own, primary first, before loopback.
      {"192.0.2.2", {"127.0.0.1", "169.254.7.7", "198.51.100.4", "192.0.2.2"}, {"192.0.2.2", "198.51.100.4"}},
      {std::nullopt, {"127.0.0.1", "169.254.7.7"}, {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    HostSources s;
    s.primary = [&] { return c.primary; };
    s.adapters = [&] { return c.adapters; };
    EXPECT_EQ(lan_host_list(s), c.hosts);
  }
}

TEST(LanHosts, ProbeOnLoopbackSendsNothingAndNamesTheSource) {
  // Connecting a UDP socket only makes the system choose a route and source address, so nobody has
  // to listen on the port.
  EXPECT_EQ(udp_local_address("127.0.0.1", 9), "127.0.0.1");
  EXPECT_EQ(udp_local_address("not an address", 9), std::nullopt);
}

TEST(LanHosts, InfoAnswer) {
  // host repeats the first entry of hosts. The text is compared whole, so key order and the
  // absence of spaces are fixed as well.
  EXPECT_EQ(
      write_remote_info({"192.168.1.5", "10.0.0.2"}, 47216, "ab"),
      R"({"host":"192.168.1.5","hosts":["192.168.1.5","10.0.0.2"],"port":47216,"token":"ab"})");
  // Without addresses host falls back to loopback, while hosts stays empty.
  EXPECT_EQ(write_remote_info({}, 47215, "ab"),
            R"({"host":"127.0.0.1","hosts":[],"port":47215,"token":"ab"})");
}

TEST(LanHosts, HostNameIsNeverEmpty) { EXPECT_FALSE(remote_host_name().empty()); }

}  // namespace
}  // namespace ondara::remote
