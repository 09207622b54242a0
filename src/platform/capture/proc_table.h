#pragma once
// The process table as /proc shows it.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture/capture_layer.h"

namespace ondara::platform {

// Every readable /proc/PID/stat: pid → parent pid.
ProcessSnapshot read_process_table();
// The chain of /proc/PID/stat parent links above `pid` (ancestors_in of the
// whole table, reading only those).
ProcessSnapshot read_process_ancestors(uint32_t pid);
// readlink /proc/PID/exe, lower-cased, " (deleted)" cut; none when unreadable.
std::optional<std::string> read_process_image_path(uint32_t pid);
// The parent pid named by one /proc/PID/stat text; none when it does not parse
// (the command name may hold spaces and parentheses: the last ')' ends it).
std::optional<uint32_t> parent_from_stat(const std::string& stat);

}  // namespace ondara::platform
