// The remote server on 127.0.0.1 (any free port): every route's exact
// answer, the token, the state record and the commands' rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media_session/simulated_media_session.h"
#include "remote/remote_http.h"
#include "remote/remote_state.h"
#include "support/loopback_client.h"
#include "util/json/reader.h"
#include "util/paths.h"

namespace ondara {
namespace {

namespace fs = std::filesystem;
using test::http_exchange;
using test::http_request;

// The events the server emits, for tests to wait on.
struct EventLog {
  // Guards events: emit takes it to append, and a test must hold it while reading the list.
  std::mutex mutex;
  std::condition_variable changed;
  // Each entry is the event's name followed by its payload, in the order emitted.
  std::vector<std::pair<std::string, std::string>> events;
};

struct Answer {
  std::string status;
  std::string body;
};

Answer split(const std::string& raw) {
  const size_t line_end = raw.find("\r\n");
  const size_t head_end = raw.find("\r\n\r\n");
  // Without a complete head the raw text becomes the status, so a failed comparison prints what
  // really arrived.
  if (line_end == std::string::npos || head_end == std::string::npos) return {raw, ""};
  // Skips the 9 characters of "HTTP/1.1 ": in "HTTP/1.1 200 OK" the line ends at 15, so 6
  // characters, "200 OK", are taken.
  return {raw.substr(9, line_end - 9), raw.substr(head_end + 4)};
}

// Gives each test its own folder, state and simulated player. SetUp only prepares them; no server
// runs until the test calls start, which fills in token and port for ask. That lets a test change
// the ports or look at the stopped state first.
class RemoteServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = make_private_temp_dir();
    ASSERT_TRUE(d.ok()) << d.error_text();
    dir = *d;
    state = std::make_unique<RemoteState>();
    // Port 0 lets the kernel pick a free port, so the real one has to be read from the start
    // answer.
    state->ports = {0};
    state->hosts.primary = [] { return remote::udp_local_address("127.0.0.1", 9); };
    // With no adapters, the host list in the info answer holds just the primary address.
    state->hosts.adapters = [] { return std::vector<std::string>{}; };
    auto app = std::make_shared<AppHandle>();
    // The lambda keeps its own shared pointer to the log, so an emit that outlasts the fixture
    // still has a live log to write to.
    app->emit = [log = events](const std::string& name, const std::string& payload) {
      std::lock_guard lock(log->mutex);
      log->events.emplace_back(name, payload);
      log->changed.notify_all();
      return Result<void>();
    };
    deps = {dir, app,
            std::make_shared<const platform::MediaSessionLayer>(
                platform::make_simulated_media_session(media))};
  }
  void TearDown() override {
    // The state is released before the folder it was working with is deleted.
    state.reset();
    fs::remove_all(dir);
  }

  // Starts the server; the token and port from its answer.
  void start() {
    auto info = remote_start(*state, deps);
    ASSERT_TRUE(info.ok()) << info.error_text();
    auto value = json_parse_value(*info);
    ASSERT_TRUE(value.ok());
    token = value->find("token")->string;
    port = static_cast<uint16_t>(value->find("port")->unsigned_integer);
  }

  // Opens a new connection for each request, as every answer closes its own. A failed exchange is
  // reported here and yields an empty status and body.
  Answer ask(const std::string& request) {
    auto raw = http_exchange(port, request);
    EXPECT_TRUE(raw.ok()) << raw.error_text();
    return split(raw.ok() ? *raw : "");
  }

  fs::path dir;
  std::unique_ptr<RemoteState> state;
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  // Shared with the layer in deps, so a test can set the current player and read the counters
  // while the server uses the same object.
  std::shared_ptr<platform::SimulatedMediaSession> media =
      std::make_shared<platform::SimulatedMediaSession>();
  RemoteDeps deps;
  std::string token;
  uint16_t port = 0;
};

TEST_F(RemoteServer, PingAnswerIsExact) {
  start();
  auto raw = http_exchange(port, http_request("GET", "/ping", token));
  ASSERT_TRUE(raw.ok());
  // The keys come in alphabetical order. The host name differs between machines, so the length is
  // computed and not written out.
  const std::string body =
      R"({"app":"ondara","name":")" + remote::remote_host_name() + R"(","ok":true})";
  EXPECT_EQ(*raw, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(RemoteServer, TokenIsCheckedBeforeAnyRoute) {
  start();
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  };
  const std::string bad = R"({"error":"bad token"})";
  const std::string missing = R"({"error":"not found"})";
  // The unknown path and the POST to /cmd without a token get 401, not 404 or 200, which shows the
  // order of the checks. The 404 rows carry the right token. The first row sends the token in
  // upper case and must pass.
  const Case cases[] = {
      {"GET /ping HTTP/1.1\r\nAUTHORIZATION: BEARER " + upper + "\r\n\r\n", "200 OK", ""},
      {"GET /ping HTTP/1.1\r\nAuthorization: Bearer\r\n\r\n", "401 Unauthorized", bad},
      {"GET /ping HTTP/1.1\r\nAuthorization: Basic " + token + "\r\n\r\n", "401 Unauthorized", bad},
      {"GET /ping HTTP/1.1\r\nAuthorization: Bearer " + token + "x\r\n\r\n", "401 Unauthorized",
       bad},
      {http_request("GET", "/nowhere", ""), "401 Unauthorized", bad},
      {http_request("POST", "/cmd", "", R"({"action":"next"})"), "401 Unauthorized", bad},
      {"GET /ping\xff HTTP/1.1\r\nAuthorization: Bearer \xfe\xfe\r\n\r\n", "401 Unauthorized", bad},
      {http_request("POST", "/ping", token), "404 Not Found", missing},
      {http_request("GET", "/cmd", token), "404 Not Found", missing},
      {http_request("GET", "/ping?x=1", token), "404 Not Found", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer a = ask(c.request);
    EXPECT_EQ(a.status, c.status);
    // An empty expected body means that only the status is compared; the ping body has its own
    // test.
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  EXPECT_EQ(media->nexts.load(), 0);
}

TEST_F(RemoteServer, StateIsServedSorted) {
  start();
  EXPECT_EQ(ask(http_request("GET", "/state", token)).body, R"({"ok":true,"state":null})");
  // Stored with b before a, and served below with a before b.
  ASSERT_TRUE(set_remote_state(*state, R"({"b":1,"a":2})").ok());
  EXPECT_EQ(ask(http_request("GET", "/state", token)).body, R"({"ok":true,"state":{"a":2,"b":1}})");
}

TEST_F(RemoteServer, StateBlobLimitsAndErrors) {
  // The two quotes count towards the limit, so the limit minus 2 letters make a JSON string of
  // exactly the allowed size.
  const std::string exact = "\"" + std::string(kRemoteStateLimit - 2, 'x') + "\"";
  EXPECT_TRUE(set_remote_state(*state, exact).ok());
  // The added space is valid JSON but makes the text one byte too long, so the size is measured on
  // the raw text.
  EXPECT_EQ(set_remote_state(*state, exact + " ").error_text(), "remote state blob too large");
  EXPECT_EQ(set_remote_state(*state, "").error_text(),
            "EOF while parsing a value at line 1 column 0");
  // The column is the number of characters read before the text ran out: 3 for "[1,", and 0 for
  // the empty text above.
  EXPECT_EQ(set_remote_state(*state, "[1,").error_text(),
            "EOF while parsing a value at line 1 column 3");
  // A refused blob leaves the last one in place.
  EXPECT_EQ(*state->shared->state_text(), exact);
}

TEST_F(RemoteServer, CommandsGoToTheMediaSessionOrTheInterface) {
  start();
  const std::string ok = R"({"ok":true})";
  // No player: still ok.
  EXPECT_EQ(ask(http_request("POST", "/cmd", token, R"({"action":"next"})")).body, ok);
  // From here on there is a player, so the three actions reach it and are counted.
  media->current = platform::MediaSession{};
  for (const char* action : {"play_pause", "next", "prev"})
    EXPECT_EQ(
        ask(http_request("POST", "/cmd", token, std::string(R"({"action":")") + action + "\"}"))
            .body,
        ok);
  EXPECT_EQ(media->play_pauses.load(), 1);
  // Two next commands were sent, but the first came before there was a player, so just one is
  // counted.
  EXPECT_EQ(media->nexts.load(), 1);
  EXPECT_EQ(media->previouses.load(), 1);

  // Valid JSON that is not one of the three player actions goes to the interface: an unknown
  // action, an array, an object without an action and an action that is not a string.
  const std::string emitted[] = {R"({"action":"apply_room","id":"x"})", "[1,2]", R"({"id":3})",
                                 R"({"action":7})"};
  for (const std::string& body : emitted)
    EXPECT_EQ(ask(http_request("POST", "/cmd", token, "  " + body + "\n")).body, ok);
  // Nothing waits for the events here, so the test relies on each one being logged before its
  // answer is sent.
  std::unique_lock lock(events->mutex);
  // Stops the test on a wrong count, as the loop below would otherwise index past the end of the
  // list.
  ASSERT_EQ(events->events.size(), std::size(emitted));
  for (size_t i = 0; i < std::size(emitted); ++i) {
    EXPECT_EQ(events->events[i].first, "remote-cmd");
    EXPECT_EQ(events->events[i].second, emitted[i]);
  }
}

TEST_F(RemoteServer, BodyLimitsAndBadBodies) {
  start();
  // Ends after one header line without the blank line, so that each case can add its own length
  // header and finish the head.
  const std::string head = "POST /cmd HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  // 8190 spaces plus the two brackets make a body of 8192 bytes, the largest accepted; 8193 is
  // refused from the header alone, with no body sent.
  const std::string big(8192 - 2, ' ');
  // Bytes that arrive together with the head belong to the body even beyond the declared length.
  // So "[]" is accepted where the length counts as 0, and {"a":1}, exactly 7 bytes, is spoiled by
  // the " extra" behind it. With no bytes at all, the empty body is bad JSON.
  const Case cases[] = {
      {head + "Content-Length: 8193\r\n\r\n", "413 Payload Too Large"},
      {head + "Content-Length: 99999999999999999999999\r\n\r\n[]", "200 OK"},  // counts as 0
      {head + "Content-Length: 8192\r\n\r\n[" + big + "]", "200 OK"},
      {head + "Content-Length: +2\r\n\r\n[]", "200 OK"},
      {head + "Content-Length: 7\r\n\r\n{\"a\":1} extra", "400 Bad Request"},
      {head + "Content-Length: -5\r\n\r\n", "400 Bad Request"},
      {head + "\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    // Traces just the part after the common head, cut to 60 characters because one body is 8 KB
    // long.
    SCOPED_TRACE(c.request.substr(head.size(), 60));
    const Answer a = ask(c.request);
    EXPECT_EQ(a.status, c.status);
    if (c.status.starts_with("413")) {
      EXPECT_EQ(a.body, R"({"error":"body too large"})");
    } else if (c.status.starts_with("400")) {
      EXPECT_EQ(a.body, R"({"error":"bad json"})");
    }
  }
}

TEST_F(RemoteServer, ShortBodyIsTakenAsItArrivesWhenThePeerStopsSending) {
  start();
  const int fd = test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Announces 100 bytes but sends 3. Shutting down the sending side tells the server that no more
  // will come, while the answer can still be read.
  const std::string request =
      "POST /cmd HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 100\r\n\r\n[1]";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
  // test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(split(test::read_until_closed(fd)).body, R"({"ok":true})");
  ::close(fd);
}

TEST_F(RemoteServer, HeadWithoutEndIsRefusedPastItsLimit) {
  start();
  // One byte over the limit with no blank line in it, so the server answers without waiting for
  // the head to end.
  const Answer a = ask(std::string(remote::kHeadLimit + 1, 'a'));
  EXPECT_EQ(a.status, "431 Request Header Fields Too Large");
  EXPECT_EQ(a.body, R"({"error":"head too large"})");
  // Exactly at the limit the server keeps reading: closing ends it without an answer.
  const int fd = test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string at_limit(remote::kHeadLimit, 'a');
  ASSERT_EQ(::send(fd, at_limit.data(), at_limit.size(), MSG_NOSIGNAL), ssize_t(at_limit.size()));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(test::read_until_closed(fd), "");
  ::close(fd);
}

TEST_F(RemoteServer, StartTwiceRegenerateAndStop) {
  EXPECT_EQ(*remote_info(*state), "null");
  start();
  const uint16_t first_port = port;
  const std::string first_token = token;
  // Starting a running server must hand back the same port and token. As the port is chosen by the
  // kernel, a second bind would be expected to show up as a different number.
  start();
  EXPECT_EQ(port, first_port);
  EXPECT_EQ(token, first_token);
  EXPECT_EQ(*remote_info(*state), R"({"host":"127.0.0.1","hosts":["127.0.0.1"],"port":)" +
                                      std::to_string(port) + R"(,"token":")" + token + "\"}");

  // Replaces the token of the running server in place: the requests below still use the same port,
  // the old token fails and the new one passes.
  auto regenerated = remote_regenerate(*state, dir);
  ASSERT_TRUE(regenerated.ok()) << regenerated.error_text();
  const std::string fresh = json_parse_value(*regenerated)->find("token")->string;
  EXPECT_NE(fresh, first_token);
  EXPECT_EQ(ask(http_request("GET", "/ping", first_token)).status, "401 Unauthorized");
  EXPECT_EQ(ask(http_request("GET", "/ping", fresh)).status, "200 OK");

  // A client whose request is being carried out when the server stops
  // still gets its answer; new connections are refused at once.
  media->current = platform::MediaSession{};
  // Holding the player's mutex keeps the next command stuck inside the player, so the server can
  // be stopped in the middle of a request.
  std::unique_lock hold(media->mutex);  // the simulated player waits for it
  const int held = test::connect_loopback(port);
  ASSERT_GE(held, 0);
  const std::string request = http_request("POST", "/cmd", fresh, R"({"action":"next"})");
  ASSERT_EQ(::send(held, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  while (media->waiting.load() == 0) std::this_thread::yield();
  // Runs only once the player reports a waiting command. Stop has to return while that command is
  // still blocked, because this thread holds the mutex it needs; waiting for it here would
  // deadlock.
  EXPECT_EQ(*remote_stop(*state), "null");
  EXPECT_EQ(test::connect_loopback(port), -1);
  // Must follow the failed connect directly, before another call can change errno.
  EXPECT_EQ(errno, ECONNREFUSED);
  // Lets the blocked command finish, so its answer arrives after the server has stopped.
  hold.unlock();
  EXPECT_EQ(split(test::read_until_closed(held)).body, R"({"ok":true})");
  EXPECT_EQ(media->nexts.load(), 1);
  ::close(held);

  EXPECT_EQ(*remote_info(*state), "null");
  // Stopping a stopped server is no error and gives the same answer.
  EXPECT_EQ(*remote_stop(*state), "null");
  // Stopped, regenerate answers the first port of the range.
  auto stopped = remote_regenerate(*state, dir);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(json_parse_value(*stopped)->find("port")->unsigned_integer, kRemoteDefaultPort);
  EXPECT_EQ(*remote_info(*state), "null");
}

// When the listening socket fails under the accept loop, the server no
// longer counts as running, and a start binds afresh.
TEST_F(RemoteServer, AcceptLoopEndingByItselfClearsThePort) {
  start();
  // The test finds the server's listening socket by going through the process's own open
  // descriptors.
  int listening = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int accepting = 0;
    socklen_t len = sizeof accepting;
    sockaddr_in at{};
    socklen_t at_len = sizeof at;
    // Descriptors that are not sockets fail the first call and are passed over. Of the listening
    // sockets, the one bound to the server's port is taken.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &at_len) == 0 &&
        ntohs(at.sin_port) == port)
      listening = fd;
  }
  ASSERT_GE(listening, 0);
  ::shutdown(listening, SHUT_RDWR);  // the pending accept fails with EINVAL
  // The accept loop ends on its own time, so the port is polled, for at most ten seconds to keep a
  // failure from hanging the run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*remote_info(*state) != "null" && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_EQ(*remote_info(*state), "null");
  start();
  EXPECT_EQ(ask(http_request("GET", "/ping", token)).status, "200 OK");
}

TEST_F(RemoteServer, NoFreePort) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // Port 0 on every address: the kernel picks a free port, and the server then finds it occupied
  // whichever address it binds.
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // A listening socket holds its port even against a bind with SO_REUSEADDR.
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof at;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &len);
  // Narrows the candidates to the occupied port, so there is nothing else to try.
  state->ports = {ntohs(at.sin_port)};
  EXPECT_EQ(remote_start(*state, deps).error_text(), "no free port for the remote server");
  EXPECT_EQ(*remote_info(*state), "null");
  EXPECT_TRUE(state->shared->token().has_value());  // the loaded token stays
  ::close(taken);
}

}  // namespace
}  // namespace ondara
