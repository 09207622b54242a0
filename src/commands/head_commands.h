#pragma once
// Commands of the head tracker: the watch switch, start and stop, status,
// recenter, pose shaping, and the sensor's repair (now, or on every
// connection through a udev rule).
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer head_tracking_watch(CommandCall& call);
CommandAnswer head_tracking_start(CommandCall& call);
CommandAnswer head_tracking_stop(CommandCall& call);
CommandAnswer head_tracking_status(CommandCall& call);
CommandAnswer head_tracking_recenter(CommandCall& call);
CommandAnswer head_tracking_set_shaping(CommandCall& call);
CommandAnswer head_tracking_repair_driver(CommandCall& call);
CommandAnswer head_tracking_install_repair(CommandCall& call);
CommandAnswer head_tracking_repair_installed(CommandCall& call);

}  // namespace ondara::commands
