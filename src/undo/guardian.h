#pragma once
// The guardian: a second process, the program's own executable started with
// a hidden switch, that outlives a crash of the program and then replays the
// undo journal. It starts on the first journal write, in a session of its
// own, ignoring SIGINT, SIGTERM and SIGHUP (a terminal's Ctrl+C or the
// session's hang-up reach the program, not it). The program sends it every
// journal version over a socket; "done" at a clean exit ends it quietly, and
// the end of the stream without "done" (the program died) makes it replay.
#include <filesystem>
#include <functional>
#include <string>

#include "undo/undo_journal.h"

namespace ondara {

inline constexpr const char* kGuardianSwitch = "--undo-guardian";

// A link that starts `exe kGuardianSwitch FOLDER` on its first message (the
// guardian reads the messages from its standard input) and sends each message
// to it. A guardian that cannot be started or has gone is logged once; the
// files still let a later start replay.
GuardianLink start_guardian_link(std::filesystem::path exe, std::filesystem::path folder);

// The guardian's main: reads messages from `input` until "done" or the end,
// then replays what is left when no "done" came. Answers the exit code.
int run_guardian(int input, const std::filesystem::path& folder, const UndoSections& sections);

// For the programs' main: when argv asks for the guardian, runs it with the
// sections `make_sections` gives (made only then) and answers its exit code;
// otherwise answers -1 and the program goes on.
int run_guardian_if_asked(int argc, char** argv,
                          const std::function<UndoSections()>& make_sections);

}  // namespace ondara
