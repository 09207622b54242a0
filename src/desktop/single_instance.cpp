/*
 * Decides by a file lock which launch is the running instance and carries later launches'
 * arguments to it over a Unix socket. The winner takes the lock, replaces the socket file and
 * starts a thread running serve; a loser gets a null pointer and can pass its message with
 * hand_over_to_primary. The sender writes one encoded message, closes its writing side and waits
 * for the acknowledgement, which serve writes only after the callback returns. The destructor
 * stops the thread before closing what it uses and gives up the lock last.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/app_dirs.h"

namespace ondara {
namespace {

constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr const char* kAck = "ok\n";

std::filesystem::path lock_path(const std::filesystem::path& dir) { return dir / "ondara.lock"; }
std::filesystem::path socket_path(const std::filesystem::path& dir) { return dir / "ondara.sock"; }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // sun_path must also hold the terminating NUL, so a path exactly as long as the array is already
  // refused.
  if (p.size() >= sizeof addr.sun_path) return make_error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Each field ends in a NUL, which neither a path nor a command-line argument can contain: folder
// "/tmp" with arguments "a" and "b" becomes "/tmp\0a\0b\0".
std::string encode(const InstanceMessage& message) {
  std::string out = message.working_dir;
  out += '\0';
  for (const auto& arg : message.args) {
    out += arg;
    out += '\0';
  }
  return out;
}

// The first field is the folder, empty or not, and the rest are arguments. After the final NUL
// start equals the size, so no extra argument appears, while an empty field between two NULs is
// kept.
InstanceMessage decode(const std::string& bytes) {
  InstanceMessage message;
  size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    std::string part = bytes.substr(start, end - start);
    if (first) message.working_dir = std::move(part);
    else message.args.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
  return message;
}

// The kernel supplies the peer's user id; a failed query counts as another user.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

// Reads one message (until the peer shuts down its side), at most 2 s.
bool read_message(int fd, std::string& bytes) {
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    // Worked out afresh for each poll, so a peer sending a byte at a time cannot stretch the
    // total. It must be positive, since a negative timeout makes poll wait forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxMessageBytes) return false;
  }
}

void serve(int listen_fd, int wake_fd, std::function<void(const InstanceMessage&)> on_message) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so stopping wins over a waiting launch.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string bytes;
    if (peer_is_this_user(client) && read_message(client, bytes)) {
      // Runs on the listener thread, so a slow callback delays later launches and uses up this
      // sender's timeout.
      on_message(decode(bytes));
      (void)!::write(client, kAck, std::strlen(kAck));
    }
    ::close(client);
  }
}

}  // namespace

// Works on a half-built instance too, as each member is checked. The join waits for a launch being
// served, so this must not run on the listener thread.
PrimaryInstance::~PrimaryInstance() {
  if (wake_fd >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  if (listener.joinable()) listener.join();
  // The socket file goes while the lock is still held; after releasing it, the unlink could delete
  // the socket of a new instance.
  if (listen_fd >= 0) {
    ::unlink(socket_path.c_str());
    ::close(listen_fd);
  }
  if (wake_fd >= 0) ::close(wake_fd);
  if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
}

Result<std::unique_ptr<PrimaryInstance>> become_primary_instance(
    const std::filesystem::path& runtime_dir,
    std::function<void(const InstanceMessage&)> on_message) {
  if (Result<void> made = ensure_private_dir(runtime_dir); !made) return made.error();
  auto primary = std::make_unique<PrimaryInstance>();
  // Close-on-exec keeps started programs from inheriting the lock, which would outlive this
  // process in them. The file itself is left in place: deleting it could let two launches lock
  // different files under one name.
  primary->lock_fd = ::open(lock_path(runtime_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (primary->lock_fd < 0) {
    return make_error("cannot open the instance lock: " + std::string(std::strerror(errno)));
  }
  if (::flock(primary->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<PrimaryInstance>();
    return make_error("cannot take the instance lock: " + std::string(std::strerror(errno)));
  }
  // Holding the lock, any socket file left behind is stale.
  primary->socket_path = socket_path(runtime_dir);
  ::unlink(primary->socket_path.c_str());
  Result<sockaddr_un> addr = socket_address(primary->socket_path);
  if (!addr) return addr.error();
  primary->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (primary->listen_fd < 0 ||
      ::bind(primary->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(primary->listen_fd, 8) != 0) {
    return make_error("cannot listen for later launches: " + std::string(std::strerror(errno)));
  }
  primary->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (primary->wake_fd < 0) return make_error("cannot create the instance wake-up");
  primary->listener =
      std::thread(serve, primary->listen_fd, primary->wake_fd, std::move(on_message));
  return primary;
}

Result<void> hand_over_to_primary(const std::filesystem::path& runtime_dir,
                                  const InstanceMessage& message,
                                  std::chrono::milliseconds timeout) {
  Result<sockaddr_un> addr = socket_address(socket_path(runtime_dir));
  if (!addr) return addr.error();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The running instance may still be setting up its socket: retry briefly.
  int fd = -1;
  for (;;) {
    // Each try gets a fresh socket, as one whose connect failed cannot be relied on for another.
    // The deadline is checked after the try, so even a zero timeout gets one attempt.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error("cannot create a socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return make_error("the running instance does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string bytes = encode(message);
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return make_error("the running instance closed the connection");
    }
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The half-close above is the end of input that read_message waits for. Connecting and this wait
  // share one deadline.
  std::string answer;
  char buffer[16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // A callback that outlasts the timeout also ends here, although its message arrived.
  if (answer != kAck) return make_error("the running instance does not answer");
  return {};
}

}  // namespace ondara
