#pragma once
// How a phone on the local network can reach this computer: its private
// IPv4 addresses (else its other network addresses), the primary one first,
// and the computer's name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondara::remote {

// True for dotted IPv4 text in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4(std::string_view dotted);

// True for dotted IPv4 text of an address another machine can reach: not
// 0.0.0.0/8, loopback, link-local (169.254.0.0/16), multicast or reserved.
bool is_network_ipv4(std::string_view dotted);

// Appends `address` unless `hosts` already holds an equal text.
void push_unique_host(std::vector<std::string>& hosts, const std::string& address);

// The local address the system would send from to `ip`:`port`, found by
// connecting a UDP socket without sending anything; none when that fails.
std::optional<std::string> udp_local_address(const std::string& ip, unsigned short port);

// Where the host list's addresses come from; tests replace both.
struct HostSources {
  // The primary address (the real one connects a UDP socket towards a
  // public address).
  std::function<std::optional<std::string>()> primary;
  // Every IPv4 address of every adapter, in the system's order.
  std::function<std::vector<std::string>()> adapters;
};
HostSources system_host_sources();

// The private IPv4 addresses: the primary one, then the adapters' in order,
// each once; when there is none, the other network addresses
// (`is_network_ipv4`) in the same order; ["127.0.0.1"] when there is none
// of those either.
std::vector<std::string> lan_host_list(const HostSources& sources);

// The computer's name: gethostname(), else $COMPUTERNAME, else $HOSTNAME
// (each used when non-empty and valid UTF-8), else "This PC".
std::string remote_host_name();

// {"host":…,"hosts":[…],"port":…,"token":…} in that order; host is the
// first entry of hosts, "127.0.0.1" when hosts is empty.
std::string write_remote_info(const std::vector<std::string>& hosts, unsigned short port,
                              const std::string& token);

}  // namespace ondara::remote
