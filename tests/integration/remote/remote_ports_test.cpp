// The remote server on its own ports (47215–47218) on this machine, and
// clients that send too slowly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "remote/remote_state.h"
#include "support/loopback_client.h"
#include "util/json/reader.h"
#include "util/paths.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;

// Listening IPv4 sockets on `port`, as /proc/net/tcp lists them.
int listeners_on(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state;
    s >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(wanted)) ++count;
  }
  return count;
}

int bind_port(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // These ports lie in the ephemeral range, so other programs' clients may
  // hold them on 127.0.0.1; a listener on 127.0.0.2 still blocks the
  // server's 0.0.0.0.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RemotePorts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    dir = *d;
    state = std::make_unique<RemoteState>();
    state->hosts.primary = [] { return remote::udp_local_address("127.0.0.1", 9); };
    deps.data_dir = dir / "data";
  }
  void TearDown() override {
    state.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<RemoteState> state;
  RemoteDeps deps;
};

TEST_F(RemotePorts, FirstFreePortOneListenerAndATokenFile) {
  auto first = remote_start(*state, deps);
  ASSERT_TRUE(first.ok()) << first.error_text();
  auto info = json_parse_value(*first);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->find("port")->unsigned_integer, 47215u);
  const std::string token = info->find("token")->string;
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const fs::path file = dir / "data" / "remote_token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, token);

  auto second = remote_start(*state, deps);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(listeners_on(47215), 1);
  EXPECT_EQ(remote_stop(*state).value(), "null");
  EXPECT_EQ(listeners_on(47215), 0);

  // With the first two taken, the third.
  const int a = bind_port(47215), b = bind_port(47216);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto third = remote_start(*state, deps);
  ASSERT_TRUE(third.ok()) << third.error_text();
  EXPECT_EQ(json_parse_value(*third)->find("port")->unsigned_integer, 47217u);
  EXPECT_EQ(json_parse_value(*third)->find("token")->string, token);
  (void)remote_stop(*state);

  // With all four taken, none.
  const int c = bind_port(47217), d = bind_port(47218);
  ASSERT_GE(c, 0);
  ASSERT_GE(d, 0);
  EXPECT_EQ(remote_start(*state, deps).error_text(), "no free port for the remote server");
  EXPECT_EQ(remote_info(*state).value(), "null");
  for (int fd : {a, b, c, d}) ::close(fd);
}

// Concurrent starts leave exactly one listener, and one stop ends it.
TEST_F(RemotePorts, OverlappingStartsLeaveOneListener) {
  std::vector<std::thread> starters;
  std::vector<std::string> answers(8);
  for (size_t i = 0; i < answers.size(); ++i)
    starters.emplace_back([&, i] { answers[i] = remote_start(*state, deps).value(); });
  for (auto& t : starters) t.join();
  for (const std::string& a : answers) EXPECT_EQ(a, answers.front());
  EXPECT_EQ(listeners_on(47215) + listeners_on(47216) + listeners_on(47217) + listeners_on(47218),
            1);
  (void)remote_stop(*state);
  EXPECT_EQ(listeners_on(47215) + listeners_on(47216) + listeners_on(47217) + listeners_on(47218),
            0);
}

// A body shorter than its length is taken as it is once a read waits 5 s;
// a head dripping in one byte every 4 s is cut off at the request's 10 s.
TEST_F(RemotePorts, SlowClientsMeetTheirDeadlines) {
  state->ports = {0};
  auto started = remote_start(*state, deps);
  ASSERT_TRUE(started.ok());
  auto info = json_parse_value(*started);
  const auto port = static_cast<uint16_t>(info->find("port")->unsigned_integer);
  const std::string token = info->find("token")->string;

  std::string short_body_answer;
  std::thread short_body([&] {
    const int fd = test::connect_loopback(port);
    const std::string r = "POST /cmd HTTP/1.1\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Length: 50\r\n\r\n[1, 2";
    ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    short_body_answer = test::read_until_closed(fd);
    ::close(fd);
  });

  const int drip = test::connect_loopback(port);
  ASSERT_GE(drip, 0);
  const std::string head = "GET /ping HTTP/1.1\r\n\r\n";
  size_t sent = 0;
  std::string answer;
  for (; sent < head.size(); ++sent) {
    if (::send(drip, head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{drip, POLLIN, 0};
    if (::poll(&p, 1, 4000) > 0) {  // closed (or answered) before the next byte
      answer = test::read_until_closed(drip);
      break;
    }
  }
  ::close(drip);
  short_body.join();
  EXPECT_LT(sent, head.size());
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(short_body_answer.ends_with("\r\n\r\n{\"error\":\"bad json\"}")) << short_body_answer;
}

}  // namespace
}  // namespace ondara
