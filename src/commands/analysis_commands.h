#pragma once
// Commands that read and restart the content analysis.
#include "commands/command_call.h"

namespace ondara::commands {

CommandAnswer get_track_analysis(CommandCall& call);
CommandAnswer get_source_analysis(CommandCall& call);
CommandAnswer reset_track_analysis(CommandCall& call);
CommandAnswer get_content_tags(CommandCall& call);

}  // namespace ondara::commands
