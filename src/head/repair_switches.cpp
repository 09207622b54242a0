/*
 * Looks for the two repair switches among the arguments and runs the matching flow, handing back
 * its exit code. The short overload sets up logging and the real system around the long one, but
 * only once it has seen a switch, so an ordinary launch returns at once.
 */
#include "head/repair_switches.h"

#include <string_view>

#include "util/log.h"

namespace ondara::head {
namespace {

enum class RepairSwitch { None, BindGenericHid, InstallHeadRepair };

RepairSwitch chosen_switch(int argc, char** argv) {
  auto given = [&](std::string_view wanted) {
    // Starts after the program's own name. The whole argument must match, so
    // "--bind-generic-hid=1" is not taken.
    for (int i = 1; i < argc; ++i)
      if (argv[i] && wanted == argv[i]) return true;
    return false;
  };
  if (given("--bind-generic-hid")) return RepairSwitch::BindGenericHid;
  if (given("--install-head-repair")) return RepairSwitch::InstallHeadRepair;
  return RepairSwitch::None;
}

}  // namespace

std::optional<int> run_head_repair_switch(int argc, char** argv, const RepairSystem& system,
                                          const std::function<void(const std::string&)>& log) {
  switch (chosen_switch(argc, argv)) {
    case RepairSwitch::BindGenericHid: return bind_generic_hid(system, log);
    case RepairSwitch::InstallHeadRepair: return install_head_repair(system, log);
    case RepairSwitch::None: break;
  }
  return std::nullopt;
}

std::optional<int> run_head_repair_switch(int argc, char** argv) {
  if (chosen_switch(argc, argv) == RepairSwitch::None) return std::nullopt;
  log_start();
  const std::optional<int> code =
      run_head_repair_switch(argc, argv, real_repair_system(), write_head_repair_log);
  log_flush();
  return code;
}

}  // namespace ondara::head
