#pragma once
// The spatial stage's commands: upmix mode, width, depth and meters, and the
// listener's spatial profile.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer set_upmix_mode(CommandCall& call);
CommandAnswer set_upmix_width(CommandCall& call);
CommandAnswer set_upmix_depth(CommandCall& call);
CommandAnswer get_upmix_info(CommandCall& call);
CommandAnswer set_spatial_profile(CommandCall& call);

}  // namespace ondara::commands
