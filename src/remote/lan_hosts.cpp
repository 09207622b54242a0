/*
 * Chooses the IPv4 addresses under which a phone could reach this computer and writes them with
 * the port and token as JSON. The addresses come through the two closures of HostSources, which
 * keeps the choice apart from the system calls. The choice is made in up to two passes, private
 * addresses first and then other network ones, and each pass asks the sources afresh.
 */
#include "remote/lan_hosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "util/json/writer.h"
#include "util/utf8.h"

namespace ondara::remote {

namespace {

std::optional<uint32_t> parse_ipv4(std::string_view dotted) {
  in_addr addr{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(dotted);
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

}  // namespace

bool is_private_ipv4(std::string_view dotted) {
  const auto a = parse_ipv4(dotted);
  if (!a) return false;
  const unsigned first = *a >> 24;
  const unsigned second = (*a >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

bool is_network_ipv4(std::string_view dotted) {
  const auto a = parse_ipv4(dotted);
  if (!a) return false;
  const unsigned first = *a >> 24;
  const unsigned second = (*a >> 16) & 0xff;
  // Private addresses pass here too; lan_host_list uses this test only after finding none of them.
  return first != 0 && first != 127 && first < 224 && !(first == 169 && second == 254);
}

void push_unique_host(std::vector<std::string>& hosts, const std::string& address) {
  if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(address);
}

std::optional<std::string> udp_local_address(const std::string& ip, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // Connecting a datagram socket only fixes its peer and makes the kernel choose a source address,
  // which getsockname reads back. A failure at any step leaves the result empty and still reaches
  // the close below.
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
    out = text;
  ::close(fd);
  return out;
}

HostSources system_host_sources() {
  HostSources s;
  // A public address: nothing is sent, the routing table alone answers.
  s.primary = [] { return udp_local_address("1.1.1.1", 53); };
  s.adapters = [] {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, and the cast below holds only for
      // AF_INET entries.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
  };
  return s;
}

namespace {

std::vector<std::string> hosts_where(const HostSources& sources, bool (*keep)(std::string_view)) {
  std::vector<std::string> hosts;
  if (sources.primary) {
    const auto primary = sources.primary();
    if (primary && keep(*primary)) push_unique_host(hosts, *primary);
  }
  if (sources.adapters)
    for (const std::string& a : sources.adapters())
      if (keep(a)) push_unique_host(hosts, a);
  return hosts;
}

}  // namespace

std::vector<std::string> lan_host_list(const HostSources& sources) {
  std::vector<std::string> hosts = hosts_where(sources, is_private_ipv4);
  // A network numbered outside the private ranges is still the one the
  // phone shares: its addresses beat a loopback no phone can reach.
  if (hosts.empty()) hosts = hosts_where(sources, is_network_ipv4);
  if (hosts.empty()) hosts.emplace_back("127.0.0.1");
  return hosts;
}

std::string remote_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of the call so that a cut-off name still ends in a zero.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] && valid_utf8(name)) return name;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(var);
    if (value && value[0] && valid_utf8(value)) return value;
  }
  return "This PC";
}

std::string write_remote_info(const std::vector<std::string>& hosts, unsigned short port,
                              const std::string& token) {
  JsonOut out;
  out.begin_object();
  out.key("host");
  out.string(hosts.empty() ? std::string("127.0.0.1") : hosts.front());
  out.key("hosts");
  out.begin_array();
  for (const std::string& h : hosts) out.string(h);
  out.end_array();
  out.key("port");
  out.u64(port);
  out.key("token");
  out.string(token);
  out.end_object();
  // A member is not moved implicitly on return, so this spares a copy of the text.
  return std::move(out.text);
}

}  // namespace ondara::remote
