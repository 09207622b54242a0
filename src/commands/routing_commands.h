#pragma once
// Commands on the render endpoints: listing them, the default output and its
// switching, the exit-time restore, and the endpoint volume.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer list_render_endpoints(CommandCall& call);
CommandAnswer get_default_output(CommandCall& call);
CommandAnswer find_virtual_device(CommandCall& call);
CommandAnswer arm_restore(CommandCall& call);
CommandAnswer set_default_output(CommandCall& call);

CommandAnswer set_output_volume(CommandCall& call);
CommandAnswer get_output_volume(CommandCall& call);
CommandAnswer get_output_level(CommandCall& call);

}  // namespace ondara::commands
