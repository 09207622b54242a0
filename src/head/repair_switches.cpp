#include "head/repair_switches.h"

#include <string_view>

#include "head/repair.h"
#include "util/log.h"

namespace ondara::head {

std::optional<int> run_head_repair_switch(int argc, char** argv) {
  auto given = [&](std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
      if (argv[i] && wanted == argv[i]) return true;
    return false;
  };
  const bool bind = given("--bind-generic-hid");
  if (!bind && !given("--install-head-repair")) return std::nullopt;
  log_start();
  const RepairSystem system = real_repair_system();
  const int code = bind ? bind_generic_hid(system, write_head_repair_log)
                        : install_head_repair(system, write_head_repair_log);
  log_flush();
  return code;
}

}  // namespace ondara::head
