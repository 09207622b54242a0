#pragma once
// Runs a program with an argument list (never through a shell), waits for
// it and captures what it writes.
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara {

struct ProgramOutcome {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH. Fails with the system's text when the
// program cannot be started.
Result<ProgramOutcome> run_program(const std::vector<std::string>& argv);

}  // namespace ondara
