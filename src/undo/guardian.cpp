/*
 * Holds both ends of the undo guardian: the link through which the program sends, and the loop in
 * which the guardian process reads. The first message makes LinkState create a socket pair and
 * start the guardian with one end as its input. The kernel closes the program's end when it dies,
 * so the guardian sees the end of the stream even after a crash. Once the link has failed, later
 * messages are dropped.
 */
#include "undo/guardian.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace ondara {

namespace {

void ignore_stop_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &ignore, nullptr);
}

// Starts the guardian detached (a grandchild in its own session, so it is
// nobody's zombie and no terminal signal reaches it) with `input` as its
// standard input. Between fork and exec only async-signal-safe calls run.
bool spawn_guardian(const std::string& exe, const std::string& folder, int input) {
  // Built before the fork, because allocating memory in the child of a threaded program could
  // deadlock.
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(kGuardianSwitch),
                             const_cast<char*>(folder.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // Ignored signals stay ignored across exec, so the guardian is covered before its own main
    // runs.
    ignore_stop_signals();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copy on descriptor 0 has no close-on-exec flag, so it survives the exec although the
    // socket pair was made with that flag.
    if (::dup2(input, 0) < 0) ::_exit(127);
    ::close_range(3, ~0U, 0);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Zero says only that the middle process ended normally; an exec that fails shows up later as a
  // send error.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct LinkState {
  std::mutex mutex;
  std::string exe, folder;
  int fd = -1;
  bool failed = false;  // logged once; no more tries

  void fail(const std::string& why) {
    if (!failed) log_line("[ondara] undo guardian unavailable: " + why);
    failed = true;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Called by send() with the mutex held.
  bool start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      fail(std::strerror(errno));
      return false;
    }
    const bool started = spawn_guardian(exe, folder, pair[1]);
    ::close(pair[1]);
    fd = pair[0];
    if (!started) fail("cannot start " + exe);
    return started;
  }

  void send(std::string_view message) {
    std::lock_guard lock(mutex);
    if (failed || (fd < 0 && !start())) return;
    while (!message.empty()) {
      // MSG_NOSIGNAL turns a dead guardian into an error return; otherwise SIGPIPE could kill the
      // program. A send may take only part of the message, hence the loop.
      const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(std::string("guardian gone: ") + std::strerror(errno));
        return;
      }
      message.remove_prefix(static_cast<size_t>(n));
    }
  }

  ~LinkState() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

GuardianLink start_guardian_link(std::filesystem::path exe, std::filesystem::path folder) {
  // Owned by the closure, so the socket stays open as long as a copy of the link exists.
  auto state = std::make_shared<LinkState>();
  state->exe = exe.string();
  state->folder = folder.string();
  return {[state](std::string_view message) { state->send(message); }};
}

int run_guardian(int input, const std::filesystem::path& folder, const UndoSections& sections) {
  UndoMessageReader reader;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(input, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After a broken message the loop still reads on, so the replay waits for the program's end
    // and uses the versions understood until then.
    if (!reader.broken) reader.feed(std::string_view(buffer, static_cast<size_t>(n)));
    if (reader.done) return 0;
  }
  // The program ended without saying goodbye.
  replay_undo_versions(folder, sections, reader.versions);
  return 0;
}

int run_guardian_if_asked(int argc, char** argv,
                          const std::function<UndoSections()>& make_sections) {
  if (argc != 3 || std::string_view(argv[1]) != kGuardianSwitch) return -1;
  ignore_stop_signals();  // also when started by hand
  log_start();
  const int code = run_guardian(0, argv[2], make_sections());
  log_flush();
  return code;
}

}  // namespace ondara
