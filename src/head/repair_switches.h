#pragma once
// The two command-line switches that make a launch a short repair run:
// "--bind-generic-hid" (wins when both are given) and
// "--install-head-repair". Answers the exit code, or none when neither
// switch is present.
#include <functional>
#include <optional>
#include <string>

#include "head/repair.h"

namespace ondara::head {

// On the real system, into the program's log and the head-repair log.
std::optional<int> run_head_repair_switch(int argc, char** argv);

// The same run on `system`, each line to `log`.
std::optional<int> run_head_repair_switch(int argc, char** argv, const RepairSystem& system,
                                          const std::function<void(const std::string&)>& log);

}  // namespace ondara::head
