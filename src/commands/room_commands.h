#pragma once
// The virtual room's commands: the room as a whole, one surface's material
// and the reverb amount.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer set_virtual_room(CommandCall& call);
CommandAnswer set_room_material(CommandCall& call);
CommandAnswer set_reverb_amount(CommandCall& call);
CommandAnswer get_reverb_amount(CommandCall& call);

}  // namespace ondara::commands
