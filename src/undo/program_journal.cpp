/*
 * Ties the undo journal to its two sections, the state folder and the guardian. The start-up
 * replay and the guardian get their sections from the same function, so they undo the same things
 * in the same order.
 */
#include "undo/program_journal.h"

#include "capture/hand_back.h"
#include "platform/capture/pulse_capture_layer.h"
#include "platform/routing/pulse_routing_layer.h"
#include "routing/default_output_journal.h"
#include "undo/guardian.h"
#include "util/log.h"
#include "util/paths.h"

namespace ondara {

UndoSections program_undo_sections(std::shared_ptr<const platform::RoutingLayer> routing) {
  return {default_output_undo_section(std::move(routing)),
          capture_undo_section(std::make_shared<const platform::CaptureLayer>(
              platform::make_pulse_capture_layer()))};
}

Result<std::shared_ptr<UndoJournal>> open_program_journal() {
  auto folder = app_state_dir();
  if (!folder) return folder.error();
  // The forked child resolves this link to the running program's file, even if that file has since
  // been moved or replaced on disk.
  return std::make_shared<UndoJournal>(*folder, start_guardian_link("/proc/self/exe", *folder));
}

void replay_left_program_journal(std::shared_ptr<const platform::RoutingLayer> routing) {
  auto folder = app_state_dir();
  if (!folder) {
    log_line("[ondara] undo journal not read: " + folder.error_text());
    return;
  }
  replay_left_undo_journal(*folder, program_undo_sections(std::move(routing)));
}

int run_program_guardian_if_asked(int argc, char** argv) {
  // The routing layer is made inside the closure, so an ordinary start does not create one here.
  return run_guardian_if_asked(argc, argv, [] {
    return program_undo_sections(
        std::make_shared<const platform::RoutingLayer>(platform::make_pulse_routing_layer()));
  });
}

}  // namespace ondara
