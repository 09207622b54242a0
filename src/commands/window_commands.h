#pragma once
// Commands that bring the windows forward, and the commands of features that
// belong to another operating system, which answer fixed values here so the
// shared interface code finds every command it may call.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer show_main(CommandCall& call);
CommandAnswer toggle_mini(CommandCall& call);

CommandAnswer start_mac_tap(CommandCall& call);
CommandAnswer stop_mac_tap(CommandCall& call);
CommandAnswer mac_tap_status(CommandCall& call);
CommandAnswer mac_tap_supported(CommandCall& call);
CommandAnswer mac_request_capture_permission(CommandCall& call);
CommandAnswer mac_capture_permission(CommandCall& call);
CommandAnswer mac_open_capture_settings(CommandCall& call);
CommandAnswer login_item_status(CommandCall& call);
CommandAnswer login_item_set(CommandCall& call);

}  // namespace ondara::commands
