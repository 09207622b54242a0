#pragma once
// Handing the head tracker back to the user when the system keeps its hidraw
// node for root: once now (an access grant on the node, or binding the
// collection to hid-generic), or on every connection (a udev rule that tags
// the node for the seated user). The root work runs in a small root-owned
// helper started through pkexec; everything here takes its paths and program
// runner as parameters so tests can use a tree of their own.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "head/node_probe.h"
#include "util/result.h"
#include "util/run_program.h"

namespace ondara::head {

inline constexpr std::string_view kUdevRule =
    "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:054C:*\", TAG+=\"uaccess\"\n";
inline constexpr std::string_view kDeclinedText = "the administrator prompt was declined or could not be shown";

struct RepairSystem {
  SystemPaths paths;
  std::filesystem::path rules_dir = "/etc/udev/rules.d";
  // The root-owned helper that pkexec starts.
  std::filesystem::path helper = "/usr/local/libexec/ondara/ondara-head-repair";
  // The user the repair is for (pkexec's PKEXEC_UID); none: refuse.
  std::optional<uid_t> caller;
  std::function<Result<ProgramOutcome>(const std::vector<std::string>&)> run = run_program;
  // Gives `uid` read and write on `node` (a POSIX ACL entry).
  std::function<Result<void>(const std::filesystem::path& node, uid_t uid)> grant_access;
};

RepairSystem real_repair_system();

std::filesystem::path udev_rule_path(const RepairSystem& system);

// The three outcomes of a repair, or why none was possible.
Result<std::string> repair_head_tracker_node(const RepairSystem& system);
// Writes the rule and has udev apply it.
Result<std::string> install_udev_rule(const RepairSystem& system);
bool repair_task_installed(const RepairSystem& system);

// The two switch flows; each answers the process's exit code. `log` gets
// every message (without the tag).
int bind_generic_hid(const RepairSystem& system, const std::function<void(const std::string&)>& log);
int install_head_repair(const RepairSystem& system, const std::function<void(const std::string&)>& log);

// Runs the helper with one switch through pkexec and waits for it; what the
// helper wrote goes to `helper_output`. Fails with kDeclinedText when the
// prompt was declined or could not be shown, or when the helper cannot be
// trusted.
Result<void> relaunch_elevated(const RepairSystem& system, const std::string& switch_arg, std::string& helper_output);

// "[ondara/head] message" on standard error, and "SECONDS message" appended
// to head-repair.log in the state folder (only when not running as root).
void write_head_repair_log(const std::string& message);

}  // namespace ondara::head
