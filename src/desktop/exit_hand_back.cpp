#include "desktop/exit_hand_back.h"

#include <string>

#include "capture/hand_back.h"
#include "util/log.h"

namespace ondara {

void hand_back_at_exit(AudioEngine& engine) {
  // The running capture hands back the applications it holds.
  engine.stop_passthrough();
  // Then whatever is still on a private sink (an earlier run's, missed by the
  // start-up sweep because it appeared later).
  if (!engine.capture_layer) return;
  const unsigned restored = restore_app_volumes(
      *engine.capture_layer, capture_journal_file(engine.undo_journal.get()));
  if (restored > 0) {
    log_line("[ondara] exit: restored " + std::to_string(restored) + " app volume(s)");
  }
}

}  // namespace ondara
