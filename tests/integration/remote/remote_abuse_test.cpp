// Abuse on loopback: floods of connections, slow heads, wrong tokens and
// random bytes. The server keeps answering the client with the token, the
// commands keep working, and every descriptor and thread comes back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "remote/remote_state.h"
#include "support/loopback_client.h"
#include "util/json/reader.h"
#include "util/paths.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;

size_t count_entries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Resident memory in KiB, for the record.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(256, '\n');
  }
  return 0;
}

class RemoteAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    dir = *d;
    state = std::make_unique<RemoteState>();
    state->ports = {0};
    state->hosts.primary = [] { return remote::udp_local_address("127.0.0.1", 9); };
    state->hosts.adapters = [] { return std::vector<std::string>{}; };
    auto started = remote_start(*state, {dir, nullptr, nullptr});
    ASSERT_TRUE(started.ok()) << started.error_text();
    auto info = json_parse_value(*started);
    port = static_cast<uint16_t>(info->find("port")->unsigned_integer);
    token = info->find("token")->string;
  }
  void TearDown() override {
    state.reset();
    fs::remove_all(dir);
  }

  // The client with the token: its answer and how long it took.
  std::string ping(double* ms = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    auto raw = test::http_exchange(port, test::http_request("GET", "/ping", token));
    if (ms)
      *ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return raw.ok() ? raw->substr(0, 15) : raw.error_text();
  }

  fs::path dir;
  std::unique_ptr<RemoteState> state;
  uint16_t port = 0;
  std::string token;
};

TEST_F(RemoteAbuse, KeepsServingAndGivesEverythingBack) {
  const size_t fds_before = count_entries("/proc/self/fd");
  const size_t threads_before = count_entries("/proc/self/task");
  ASSERT_EQ(ping(), "HTTP/1.1 200 OK");
  const long rss_before = resident_kib();
  double worst_ms = 0;
  auto ping_during = [&](const char* phase) {
    double ms = 0;
    EXPECT_EQ(ping(&ms), "HTTP/1.1 200 OK") << phase;
    worst_ms = std::max(worst_ms, ms);
    EXPECT_EQ(remote_info(*state).ok(), true) << phase;
  };

  // 1000 connections at once, left silent, then 200 that send part of a head.
  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) {
    const int fd = test::connect_loopback(port);
    if (fd >= 0) held.push_back(fd);
  }
  ping_during("1000 idle connections");
  for (int i = 0; i < 200; ++i) {
    const int fd = test::connect_loopback(port);
    if (fd < 0) continue;
    ::send(fd, "GET /ping HTTP/1.1\r\nHost: x", 27, MSG_NOSIGNAL);
    held.push_back(fd);
  }
  ping_during("200 slow heads");

  // 10,000 requests with wrong tokens from 8 threads, and random bytes.
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 1250; ++i) {
        std::string wrong = token;
        wrong[static_cast<size_t>(i) % wrong.size()] ^= 1;
        auto raw = test::http_exchange(port, test::http_request("GET", "/state", wrong));
        if (raw.ok() && raw->starts_with("HTTP/1.1 401 Unauthorized\r\n")) ++refused;
      }
      for (int i = 0; i < 25; ++i) {
        std::string noise(rng() % 20000, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        (void)test::http_exchange(port, noise);
      }
    });
  ping_during("wrong tokens and noise");
  for (auto& c : clients) c.join();
  EXPECT_EQ(refused.load(), 10000);
  ping_during("after the floods");

  for (int fd : held) ::close(fd);
  // The server sees each close as its peer's end; wait until it has let go
  // of every descriptor.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count_entries("/proc/self/fd") != fds_before && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_EQ(count_entries("/proc/self/fd"), fds_before);
  EXPECT_EQ(count_entries("/proc/self/task"), threads_before);
  EXPECT_EQ(ping(), "HTTP/1.1 200 OK");
  std::printf("slowest /ping under abuse: %.1f ms; resident memory %ld KiB before, %ld after\n",
              worst_ms, rss_before, resident_kib());
}

// The token holder pings every 10 ms on its own thread while `abuse` runs:
// every ping must be answered, and the slowest answer is reported.
struct PingWatch {
  std::atomic<bool> stop{false};
  std::atomic<int> pings{0};
  std::atomic<int> unanswered{0};
  double worst_ms = 0;  // written by the thread, read after join
};

template <typename Ping, typename Abuse>
void ping_throughout(const char* phase, Ping ping, Abuse abuse) {
  PingWatch watch;
  std::thread pinger([&] {
    while (!watch.stop) {
      double ms = 0;
      if (ping(&ms) != "HTTP/1.1 200 OK") ++watch.unanswered;
      ++watch.pings;
      watch.worst_ms = std::max(watch.worst_ms, ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  abuse();
  watch.stop = true;
  pinger.join();
  EXPECT_GT(watch.pings.load(), 2) << phase;
  EXPECT_EQ(watch.unanswered.load(), 0) << phase;
  EXPECT_LT(watch.worst_ms, 1000.0) << phase;
  std::printf("%s: %d pings with the token, slowest %.1f ms\n", phase, watch.pings.load(),
              watch.worst_ms);
}

// Clients without the token that hold on: 40 that read their 401 and then
// drip a byte every 100 ms, 2,000 wrong-token requests whose clients never
// close, 300 that send their heads a byte at a time. None of them keeps the
// phone with the token from its answer, and a connection that has had its
// answer is closed within 2 s however the peer goes on.
TEST_F(RemoteAbuse, TokenlessClientsCannotLockThePhoneOut) {
  const std::string wrong = test::http_request("GET", "/ping", std::string(64, 'f'));
  const auto pinger = [this](double* ms) { return ping(ms); };
  constexpr int kTicks = 40;  // of 100 ms each, per phase

  // Drippers: a slot reconnects whenever the server has closed its connection.
  struct Dripper {
    int fd = -1;
    bool answered = false;
    std::string received;
    std::chrono::steady_clock::time_point answered_at;
    int closed_by_server = 0;
  };
  std::vector<Dripper> drippers(40);
  double longest_after_answer_ms = 0;
  ping_throughout("40 dripping tokenless clients", pinger, [&] {
    for (int tick = 0; tick < kTicks; ++tick) {
      for (Dripper& d : drippers) {
        if (d.fd < 0) {
          d.fd = test::connect_loopback(port);
          if (d.fd < 0) continue;
          ::send(d.fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
          d.answered = false;
          d.received.clear();
          continue;
        }
        if (!d.answered) {
          char buffer[512];
          const ssize_t n = ::recv(d.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) d.received.append(buffer, static_cast<size_t>(n));
          if (n == 0 && !d.received.starts_with("HTTP/1.1 401 Unauthorized\r\n")) {
            ::close(d.fd);  // turned away at the door: try again
            d.fd = -1;
          } else if (n == 0) {  // the whole answer, then the server's end of sending
            d.answered = true;
            d.answered_at = std::chrono::steady_clock::now();
          }
          continue;
        }
        if (::send(d.fd, "x", 1, MSG_NOSIGNAL) != 1) {  // closed by the server
          longest_after_answer_ms = std::max(
              longest_after_answer_ms, std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - d.answered_at)
                                           .count());
          ++d.closed_by_server;
          ::close(d.fd);
          d.fd = -1;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (const Dripper& d : drippers) {
    EXPECT_GE(d.closed_by_server, 1) << "a dripping connection was kept";
    if (d.fd >= 0) ::close(d.fd);
  }
  EXPECT_LT(longest_after_answer_ms, 3000.0);
  std::printf("a dripping connection was closed at most %.0f ms after its answer\n",
              longest_after_answer_ms);

  // 2,000 wrong-token requests from 8 threads; each client reads its 401 and
  // keeps its connection open.
  std::atomic<int> refused{0};
  std::vector<int> kept;
  std::mutex kept_mutex;
  ping_throughout("2,000 wrong-token requests", pinger, [&] {
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
      clients.emplace_back([&] {
        for (int i = 0; i < 250; ++i) {
          const int fd = test::connect_loopback(port);
          if (fd < 0) continue;
          ::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
          if (test::read_until_closed(fd).starts_with("HTTP/1.1 401 Unauthorized\r\n")) ++refused;
          std::lock_guard lock(kept_mutex);
          kept.push_back(fd);
        }
      });
    for (auto& c : clients) c.join();
  });
  EXPECT_EQ(refused.load(), 2000);
  for (int fd : kept) ::close(fd);

  // 300 clients sending their heads a byte every 100 ms; a displaced one
  // connects again.
  const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer x\r\n";
  std::vector<std::pair<int, size_t>> slow(300, {-1, 0});
  int displaced = 0;
  ping_throughout("300 slow-head clients", pinger, [&] {
    for (int tick = 0; tick < kTicks; ++tick) {
      for (auto& [fd, sent] : slow) {
        if (fd < 0) {
          fd = test::connect_loopback(port);
          sent = 0;
          continue;
        }
        if (::send(fd, head.data() + sent % head.size(), 1, MSG_NOSIGNAL) != 1) {
          ++displaced;
          ::close(fd);
          fd = -1;
          continue;
        }
        ++sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_GT(displaced, 0);
  for (auto& [fd, sent] : slow)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(ping(), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace ondara
