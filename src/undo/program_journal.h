#pragma once
// The program's own undo journal: which sections it has, where it lives (the
// state folder) and its guardian (this executable with the hidden switch).
// Both programs (the desktop program and the console) and the guardian they
// start use these, so a section added here is written, guarded and replayed
// everywhere.
#include <memory>

#include "platform/routing/routing_layer.h"
#include "undo/undo_journal.h"
#include "util/result.h"

namespace ondara {

// Every section, in replay order.
UndoSections program_undo_sections(std::shared_ptr<const platform::RoutingLayer> routing);

// The journal in the state folder with a guardian that starts on the first
// write. Fails when the state folder cannot be made.
Result<std::shared_ptr<UndoJournal>> open_program_journal();

// At start-up, after the single-instance check and before anything routes:
// replays what a dead run left in the state folder.
void replay_left_program_journal(std::shared_ptr<const platform::RoutingLayer> routing);

// The guardian's entry for the programs' main: -1 when argv does not ask for
// it (see run_guardian_if_asked), else its exit code.
int run_program_guardian_if_asked(int argc, char** argv);

}  // namespace ondara
