#pragma once
// The virtual room's commands: the room as a whole, one surface's material,
// the room's sources, the reverb amount and the room's summary and paths.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer set_virtual_room(CommandCall& call);
CommandAnswer set_room_material(CommandCall& call);
CommandAnswer set_source_position(CommandCall& call);
CommandAnswer set_source_target_position(CommandCall& call);
CommandAnswer set_reverb_amount(CommandCall& call);
CommandAnswer get_reverb_amount(CommandCall& call);
CommandAnswer get_room_acoustics(CommandCall& call);
CommandAnswer get_reflection_paths(CommandCall& call);

}  // namespace ondara::commands
