#pragma once
// Child processes for tests: start with a chosen environment and standard
// descriptors, end by pid.
#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara::test {

// This process's environment less the variables named.
std::vector<std::string> environment_without(std::initializer_list<const char*> names);

// Starts `argv` (looked up on PATH) with `env`; `in`, `out` and `err`, when
// not -1, become its standard input, output and error.
Result<pid_t> spawn_process(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int in = -1, int out = -1,
                            int err = -1);

// Sends SIGTERM, waits up to `grace`, then SIGKILL; always reaps the child.
void end_process(pid_t pid, std::chrono::milliseconds grace);

// A shared write descriptor on /dev/null, for a child's chatter.
int null_fd();

}  // namespace ondara::test
