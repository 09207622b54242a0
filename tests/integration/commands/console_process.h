#pragma once
// ondara-console as a child process for integration tests: one JSON line in,
// its answer line out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondara::test {

// The console as a child process with its standard input and output on pipes.
struct Console {
  pid_t pid = -1;
  int to_console = -1;
  int from_console = -1;
  std::string pending;

  ~Console() {
    if (to_console >= 0) ::close(to_console);  // end of input: the console exits
    if (pid > 0) {
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        ::usleep(50'000);
      }
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
    if (from_console >= 0) ::close(from_console);
  }

  std::vector<std::string> events;  // event lines met while waiting for answers

  // Sends one line and gives the answer line ("" when none comes in 10 s).
  // Event lines met on the way are kept in `events`.
  std::string call(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(to_console, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "";
    for (;;) {
      std::string next = read_line(10'000);
      if (!next.starts_with("{\"event\":")) return next;
      events.push_back(std::move(next));
    }
  }

  // The next event line, kept or new ("" when none comes in `timeout_ms`).
  std::string next_event(int timeout_ms = 10'000) {
    if (!events.empty()) {
      std::string first = std::move(events.front());
      events.erase(events.begin());
      return first;
    }
    return read_line(timeout_ms);
  }

  // The next output line ("" when none comes in `timeout_ms`).
  std::string read_line(int timeout_ms) {
    for (;;) {
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        return answer;
      }
      pollfd p{from_console, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return "";
      char buffer[4096];
      const ssize_t n = ::read(from_console, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<size_t>(n));
    }
  }
};

// `extra_env` ("NAME=value") is added to this process's environment,
// replacing a variable of the same name; `simulated` passes --simulated.
// With `stderr_file` the console's standard error goes to that file instead
// of this process's.
inline std::unique_ptr<Console> start_console(const std::vector<std::string>& extra_env = {},
                                              bool simulated = false,
                                              const std::string& stderr_file = "") {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extra_env) replaced = replaced || extra.starts_with(name);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char simulated_switch[] = "--simulated";
  char* argv[] = {const_cast<char*>(ONDARA_CONSOLE_PROGRAM), simulated ? simulated_switch : nullptr,
                  nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (!stderr_file.empty()) {
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0) ::_exit(127);
      ::dup2(err, 2);
    }
    ::execve(ONDARA_CONSOLE_PROGRAM, argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  auto console = std::make_unique<Console>();
  console->pid = pid;
  console->to_console = in[1];
  console->from_console = out[0];
  return console;
}

}  // namespace ondara::test
