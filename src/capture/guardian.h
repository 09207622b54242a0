#pragma once
// The guardian: a small process of our own that outlives a crash. The
// program starts it once (this executable again, with a hidden switch, in a
// session of its own, deaf to SIGINT, SIGTERM and SIGHUP) and sends it every
// version of the undo journal. When its socket ends without "done" (the
// program died), it hands the journal's applications back itself.
#include <string>
#include <string_view>

namespace ondara {

inline constexpr std::string_view kGuardianSwitch = "--capture-guardian";

// Only a program that answers the switch may start one (tests link the
// capture code into binaries that do not): its main calls this first.
void allow_capture_guardian();
// In the program: starts the guardian the first time (later calls do
// nothing); false when it cannot be started. Safe from any thread.
bool start_capture_guardian();
// Sends the journal's text (empty: nothing to hand back). Without a guardian
// nothing happens.
void send_journal_to_guardian(const std::string& journal_text);
// At an orderly exit: the guardian ends without replaying.
void dismiss_capture_guardian();

// The guardian's own main, on the socket named by `fd_text`. Gives the exit code.
int run_capture_guardian(const char* fd_text);

}  // namespace ondara
