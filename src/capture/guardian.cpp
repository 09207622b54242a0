/*
 * Keeps a copy of the undo journal in a second process, which can replay it when the program dies.
 * The program's side starts that process with one end of a socket pair and sends length-prefixed
 * messages over the other; the guardian's side holds the latest text and acts on it once the
 * socket ends. The program's end lives in one link guarded by a mutex, and a start succeeds only
 * after allow_capture_guardian.
 */
#include "capture/guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "capture/capture_journal.h"
#include "capture/hand_back.h"
#include "platform/capture/pulse_capture_layer.h"

namespace ondara {

namespace {

constexpr std::string_view kDone = "done";

struct GuardianLink {
  std::mutex mutex;
  int fd = -1;
  bool allowed = false;
  // Set before the first attempt, so a failed start is not tried again.
  bool tried = false;
};
GuardianLink& link() {
  static GuardianLink l;
  return l;
}

bool send_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a guardian that has gone into an error here; a SIGPIPE could end the
    // program.
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One message: a 4-byte length, then the text.
void send_message(std::string_view text) {
  std::lock_guard lock(link().mutex);
  if (link().fd < 0) return;
  const uint32_t size = static_cast<uint32_t>(text.size());
  if (!send_all(link().fd, &size, sizeof size) || !send_all(link().fd, text.data(), text.size())) {
    ::close(link().fd);
    // After a partial send the reader could no longer tell a length from text, so the link is
    // given up; `tried` keeps it from being reopened.
    link().fd = -1;
  }
}

}  // namespace

void allow_capture_guardian() {
  std::lock_guard lock(link().mutex);
  link().allowed = true;
}

bool start_capture_guardian() {
  std::lock_guard lock(link().mutex);
  if (!link().allowed) return false;
  if (link().tried) return link().fd >= 0;
  link().tried = true;
  // Close-on-exec keeps programs started from this process from holding pair[0] open, which would
  // hide the program's death from the guardian.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // Everything the child needs is made before the fork: other threads may
  // hold the allocator's locks.
  const std::string fd_text = std::to_string(pair[1]);
  const std::string flag(kGuardianSwitch);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  if (child == 0) {
    // A grandchild of ours, so nobody has to reap it and it outlives us.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    ::close(pair[0]);
    ::fcntl(pair[1], F_SETFD, 0);  // the guardian's end survives the exec
    ::execl("/proc/self/exe", "ondara-capture-guardian", flag.c_str(), fd_text.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pair[1]);
  // The first child exits right after its own fork, so this wait is short and leaves no zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
  link().fd = pair[0];
  return true;
}

void send_journal_to_guardian(const std::string& journal_text) { send_message(journal_text); }

void dismiss_capture_guardian() {
  send_message(kDone);
  std::lock_guard lock(link().mutex);
  if (link().fd >= 0) ::close(link().fd);
  link().fd = -1;
}

int run_capture_guardian(const char* fd_text) {
  const int fd = fd_text ? std::atoi(fd_text) : -1;
  if (fd < 0) return 2;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_IGN);
  std::string journal;
  for (;;) {
    uint32_t size = 0;
    if (!read_all(fd, &size, sizeof size)) break;
    // Checked before the text is allocated.
    if (size > kJournalLimit) return 1;
    std::string text(size, '\0');
    if (!read_all(fd, text.data(), size)) break;
    if (text == kDone) return 0;
    // Each message replaces the one before, so an empty one leaves nothing to replay.
    journal = std::move(text);
  }
  // The program is gone without saying goodbye.
  if (journal.empty()) return 0;
  auto parsed = parse_journal(journal);
  if (!parsed) return 1;
  const platform::CaptureLayer layer = platform::make_pulse_capture_layer();
  replay_journal(layer, *parsed);
  return 0;
}

}  // namespace ondara
