/*
 * Runs helper programs for tests through posix_spawnp, signals and waitpid. A caller prepares an
 * environment, passes it with the descriptors the child should use, and later gives the returned
 * pid to end_process. The descriptors passed in remain the caller's to close.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace ondara::test {

std::vector<std::string> environment_without(std::initializer_list<const char*> names) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    for (const char* name : names) {
      const size_t n = std::strlen(name);
      // Requiring '=' right after the name makes the match exact: HOME drops HOME=/x but keeps
      // HOMEPAGE=1.
      if (entry.size() > n && entry.substr(0, n) == name && entry[n] == '=') drop = true;
    }
    if (!drop) env.emplace_back(entry);
  }
  return env;
}

Result<pid_t> spawn_process(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int in, int out, int err) {
  if (argv.empty()) return Error{"nothing to start"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose close-on-exec, so descriptors opened with O_CLOEXEC still reach the child
  // under the standard numbers.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return Error{"cannot start " + argv[0] + ": " + std::strerror(rc)};
  return pid;
}

void end_process(pid_t pid, std::chrono::milliseconds grace) {
  // kill treats 0 and negative values as process groups or broadcasts, so they must not get
  // through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int null_fd() {
  // Opened once and shared by later callers, who must not close it.
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

}  // namespace ondara::test
