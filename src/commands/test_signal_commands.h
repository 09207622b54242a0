#pragma once
// Commands that play the engine's test signals: calibrated, pulsed, warbled,
// balance, band-complex and masker-probe tones, placed and moving test
// noises, and the live balance of a playing tone.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer play_calibration_tone(CommandCall& call);
CommandAnswer play_tone_at_db(CommandCall& call);
CommandAnswer play_balance_tone(CommandCall& call);
CommandAnswer play_band_complex(CommandCall& call);
CommandAnswer play_masker_probe(CommandCall& call);
CommandAnswer play_test_spatial_sound(CommandCall& call);
CommandAnswer play_test_spatial_motion(CommandCall& call);
CommandAnswer set_tone_balance(CommandCall& call);

}  // namespace ondara::commands
