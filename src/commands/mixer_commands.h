/*
 * Declares the handlers that let the interface create sources, adjust them by id and move the
 * listener. They share one signature, taking the call and returning its answer, so argument names
 * and types are found in the definitions and not here.
 */
#pragma once
// The 3D mixer's commands (sources, their placement, EQ and sends, the
// mixer's settings) and the listener's.
#include "commands/command_call.h"

namespace ondara::commands {

// The id in this answer is what the commands with a sourceId expect.
CommandAnswer create_audio_source(CommandCall& call);
CommandAnswer delete_audio_source(CommandCall& call);
CommandAnswer get_all_sources(CommandCall& call);
CommandAnswer set_source_gain(CommandCall& call);
CommandAnswer set_source_mute(CommandCall& call);
CommandAnswer set_source_solo(CommandCall& call);
CommandAnswer set_source_directivity(CommandCall& call);
CommandAnswer set_source_world_position(CommandCall& call);
CommandAnswer set_source_3d_position(CommandCall& call);
CommandAnswer set_source_eq(CommandCall& call);
CommandAnswer get_source_eq(CommandCall& call);
// Equivalent to set_source_eq with four zeros.
CommandAnswer reset_source_eq(CommandCall& call);
CommandAnswer set_source_reverb_send(CommandCall& call);
CommandAnswer get_source_reverb_send(CommandCall& call);
CommandAnswer route_input_to_source(CommandCall& call);
CommandAnswer get_layout_scale(CommandCall& call);
CommandAnswer set_object_spread(CommandCall& call);
CommandAnswer set_spatial_cues(CommandCall& call);
CommandAnswer set_spatial_emphasis(CommandCall& call);
CommandAnswer set_channel_balance(CommandCall& call);
CommandAnswer set_listener_position(CommandCall& call);
// Takes the same x, y, z and azimuth as set_listener_position.
CommandAnswer set_listener_target_position(CommandCall& call);
CommandAnswer set_movement_smoothing(CommandCall& call);
CommandAnswer get_current_listener_position(CommandCall& call);

}  // namespace ondara::commands
