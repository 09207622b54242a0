#include "desktop/exit_hand_back.h"

namespace ondara {

void hand_back_at_exit(AudioEngine& engine) { engine.stop_passthrough(); }

}  // namespace ondara
