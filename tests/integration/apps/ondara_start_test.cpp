// The program's start: the engine comes up on the default output, or the
// process ends with the fatal start-up text.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/pulse_server.h"

namespace ondara {
namespace {

struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard error and standard output
};

// Runs the program (stopped with SIGTERM after `seconds`) against the test's
// server, which PULSE_SERVER points at.
ProgramRun run_program(int seconds, const std::string& prefix = "") {
  const std::string command = prefix + "timeout --preserve-status -s TERM " +
                              std::to_string(seconds) + " " + ONDARA_PROGRAM + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

using ProgramStart = test::PulseServerTest;

TEST_F(ProgramStart, WithoutAnOutputDeviceTheProcessFailsWithTheEngineText) {
  const ProgramRun run = run_program(10);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.output, "failed to initialise audio engine: no default output device\n");
}

// The engine comes up before the desktop shell: with an output device and no
// display, the start gets past the engine and stops at the display.
TEST_F(ProgramStart, WithAnOutputDeviceTheEngineStartsBeforeTheShell) {
  ASSERT_TRUE(test::load_null_sink(*server, "speakers", "Speakers").ok());
  const ProgramRun run = run_program(10, "env -u DISPLAY -u WAYLAND_DISPLAY ");
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.output.find("failed to initialise audio engine"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[ondara] cannot open the display"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ondara
