#pragma once
// Commands of the personal EQ: the main EQ and its tolerance limits, the ear,
// tone and notch layers, the linear-phase switch, the bass enhancer, the
// loudness-compensation bands and the preference variants.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer apply_eq(CommandCall& call);
CommandAnswer set_tolerance_limits(CommandCall& call);
CommandAnswer set_ear_balance(CommandCall& call);
CommandAnswer set_tone_layer(CommandCall& call);
CommandAnswer set_ear_eq(CommandCall& call);
CommandAnswer set_tinnitus_notch(CommandCall& call);
CommandAnswer set_linear_phase_eq(CommandCall& call);
CommandAnswer set_bass_enhance(CommandCall& call);
CommandAnswer loudness_compensation_bands(CommandCall& call);
CommandAnswer play_preference_variant(CommandCall& call);

}  // namespace ondara::commands
