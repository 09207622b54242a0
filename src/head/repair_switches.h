#pragma once
// The two command-line switches that make a launch a short repair run:
// "--bind-generic-hid" (wins when both are given) and
// "--install-head-repair". Answers the exit code, or none when neither
// switch is present.
#include <optional>

namespace ondara::head {

std::optional<int> run_head_repair_switch(int argc, char** argv);

}  // namespace ondara::head
