/*
 * Gives one user access to the Sony head-tracker node they cannot open, and installs the udev rule
 * for later connections. The repair keeps the tracker collections whose hidraw node is absent or
 * closed to the caller and goes on only when exactly one is left: an existing node gets an ACL
 * entry, a missing one is bound to hid-generic. relaunch_elevated starts the helper through
 * pkexec, and real_repair_system reads from PKEXEC_UID whom the repair is for.
 */
#include "head/repair.h"

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>

#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace ondara::head {
namespace fs = std::filesystem;
namespace {

bool acl_grants(const fs::path& node, uid_t uid) {
  acl_t acl = acl_get_file(node.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return false;
  bool granted = false;
  acl_entry_t entry;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    // Named-user entries alone matter here; user_can_use judges the owner and everyone else from
    // the mode bits.
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER) continue;
    auto* q = static_cast<uid_t*>(acl_get_qualifier(entry));
    acl_permset_t perms;
    if (q && *q == uid && acl_get_permset(entry, &perms) == 0)
      granted = acl_get_perm(perms, ACL_READ) == 1 && acl_get_perm(perms, ACL_WRITE) == 1;
    // The qualifier is an allocated copy, to be freed apart from the ACL itself.
    if (q) acl_free(q);
    if (granted) break;
  }
  acl_free(acl);
  return granted;
}

// Whether `uid` can read and write the node: as its owner, as anyone, or by
// an ACL entry of its own.
bool user_can_use(const fs::path& node, uid_t uid) {
  struct stat st {};
  // A node that cannot be examined counts as unusable, which keeps it a candidate for repair.
  if (::stat(node.c_str(), &st) != 0) return false;
  if (st.st_uid == uid && (st.st_mode & 0600) == 0600) return true;
  if ((st.st_mode & 0006) == 0006) return true;
  return acl_grants(node, uid);
}

Result<void> grant_acl(const fs::path& node, uid_t uid) {
  acl_t acl = acl_get_file(node.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return make_error(std::strerror(errno));
  acl_entry_t entry;
  acl_permset_t perms;
  // Takes the ACL's address because adding an entry may move it. From here each step runs only if
  // the one before succeeded.
  int r = acl_create_entry(&acl, &entry);
  if (r == 0) r = acl_set_tag_type(entry, ACL_USER);
  if (r == 0) r = acl_set_qualifier(entry, &uid);
  if (r == 0) r = acl_get_permset(entry, &perms);
  if (r == 0) r = acl_clear_perms(perms);
  if (r == 0) r = acl_add_perm(perms, ACL_READ);
  if (r == 0) r = acl_add_perm(perms, ACL_WRITE);
  // An ACL with a named user must have a mask, and the mask caps that user's rights. On a 0600
  // node the new rw entry makes it rw.
  if (r == 0) r = acl_calc_mask(&acl);
  if (r == 0) r = acl_set_file(node.c_str(), ACL_TYPE_ACCESS, acl);
  // Saved first, since acl_free may change errno.
  const int saved = errno;
  acl_free(acl);
  if (r != 0) return make_error(std::strerror(saved));
  return {};
}

// A file or folder only root may change.
bool root_only(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself rather than its target, so a symbolic link is refused.
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
         !S_ISLNK(st.st_mode);
}

bool trusted_helper(const fs::path& helper) {
  if (!helper.is_absolute() || !root_only(helper)) return false;
  // Write access to a folder is enough to replace what lies in it, so every parent is checked: for
  // /usr/local/libexec/ondara/x that is ondara, libexec, local, usr and finally the root, where
  // the walk ends.
  for (fs::path p = helper.parent_path(); ; p = p.parent_path()) {
    if (!root_only(p)) return false;
    if (p == p.root_path()) return true;
  }
}

}  // namespace

RepairSystem real_repair_system() {
  RepairSystem s;
  s.grant_access = grant_acl;
  if (const char* uid = std::getenv("PKEXEC_UID")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(uid, &end, 10);
    // The number must reach the end of the text: "1000" is taken, while "1000x" and an empty value
    // leave caller unset, and the repair then refuses.
    if (end && *end == '\0' && end != uid) s.caller = uid_t(v);
  }
  return s;
}

fs::path udev_rule_path(const RepairSystem& system) { return system.rules_dir / "70-ondara-head-tracker.rules"; }

Result<std::string> repair_head_tracker_node(const RepairSystem& system) {
  if (!system.caller) return make_error("no user to repair the head tracker for (run through pkexec)");
  // A node the caller can already read and write is no candidate, so with two trackers and one of
  // them usable, the other is repaired. Running again after a successful grant finds nothing to
  // repair and returns an error.
  std::vector<SonyHidNode> failed;
  for (auto& node : list_sony_hid_nodes(system.paths))
    if (node.tracker_collection && !(node.hidraw && user_can_use(*node.hidraw, *system.caller)))
      failed.push_back(std::move(node));
  if (failed.empty())
    return make_error(
        "no failed Sony head-tracker node to repair (is the headset connected, and listed in /sys/bus/hid/devices?)");
  if (failed.size() > 1)
    return make_error("expected one failed head-tracker node, found " + std::to_string(failed.size()) +
                      "; refusing to guess");
  const SonyHidNode& node = failed.front();
  if (node.hidraw && fs::exists(*node.hidraw)) {
    if (auto granted = system.grant_access(*node.hidraw, *system.caller); !granted) return granted.error();
    return "granted uid " + std::to_string(*system.caller) + " access to " + node.hidraw->string() + " (" +
           node.name + ")";
  }
  // Reached when no hidraw node exists. A collection with no driver, or already listed under
  // hid-generic, goes on to the bind.
  if (node.driver && *node.driver != "hid-generic")
    return make_error("the head tracker " + node.name + " is held by the " + *node.driver + " driver; not changed");
  std::ofstream bind(system.paths.sys / "bus/hid/drivers/hid-generic/bind");
  bind << node.name;
  // The name sits in the stream's buffer until flushed, so a refusal by the kernel shows only
  // after this. A bind file that failed to open is caught by the same test.
  bind.flush();
  if (!bind) return make_error("bind " + node.name + " to hid-generic: " + std::strerror(errno));
  return "rebound " + node.name + " to hid-generic";
}

Result<std::string> install_udev_rule(const RepairSystem& system) {
  const fs::path rule = udev_rule_path(system);
  // Written beside the rule so that the rename stays on one file system and swaps the whole file
  // at once; udev ignores names that do not end in .rules.
  const fs::path temp = rule.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kUdevRule;
    out.flush();
    if (!out) return make_error("write udev rule: " + std::string(std::strerror(errno)));
  }
  std::error_code ec;
  // Sets the mode whatever the umask, so repair_task_installed can read the rule without root. If
  // this fails the rename is skipped and the temporary file removed.
  fs::permissions(temp, fs::perms(0644), ec);
  if (!ec) fs::rename(temp, rule, ec);
  if (ec) {
    fs::remove(temp);
    return make_error("write udev rule: " + ec.message());
  }
  std::string output;
  // The reload must come first: the trigger then replays events for nodes already connected under
  // the new rule.
  for (const auto& argv : {std::vector<std::string>{"udevadm", "control", "--reload"},
                           std::vector<std::string>{"udevadm", "trigger", "--action=change", "--subsystem-match=hidraw"}}) {
    auto ran = system.run(argv);
    if (!ran) return make_error("udevadm: " + ran.error_text());
    const std::string text(trim_whitespace(ran->out + ran->err));
    if (ran->exit_code != 0) return make_error("udevadm failed: " + text);
    if (!text.empty()) output += (output.empty() ? "" : "; ") + text;
  }
  return "installed udev rule " + rule.string() + " (" + output + ")";
}

bool repair_task_installed(const RepairSystem& system) {
  std::ifstream in(udev_rule_path(system), std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact match, so an edited rule counts as not installed.
  return text == kUdevRule;
}

int bind_generic_hid(const RepairSystem& system, const std::function<void(const std::string&)>& log) {
  auto repaired = repair_head_tracker_node(system);
  if (repaired) {
    log(*repaired);
    return 0;
  }
  log("repair failed: " + repaired.error_text());
  return 1;
}

int install_head_repair(const RepairSystem& system, const std::function<void(const std::string&)>& log) {
  auto installed = install_udev_rule(system);
  // The exit code tells of the rule alone. The repair below is tried either way and its failure is
  // just logged, as no headset need be connected when the rule is installed.
  const int code = installed ? 0 : 1;
  log(installed ? *installed : "task install failed: " + installed.error_text());
  auto repaired = repair_head_tracker_node(system);
  log(repaired ? *repaired : "rebind now: " + repaired.error_text());
  return code;
}

Result<void> relaunch_elevated(const RepairSystem& system, const std::string& switch_arg, std::string& helper_output) {
  if (!trusted_helper(system.helper))
    return make_error(std::string(kDeclinedText) + " (the repair helper " + system.helper.string() +
                      " is missing or not root's alone)");
  auto ran = system.run({"pkexec", system.helper.string(), switch_arg});
  // pkexec itself exits with 126 or 127 when authorisation is dismissed, denied or fails. Any
  // other code is the helper's own and counts as success here, even 1, so the caller must read
  // helper_output to learn how the repair went.
  if (!ran || ran->exit_code == 126 || ran->exit_code == 127) return make_error(std::string(kDeclinedText));
  helper_output = ran->err;
  return {};
}

void write_head_repair_log(const std::string& message) {
  log_line("[ondara/head] " + message);
  if (::geteuid() == 0) return;  // root leaves the user's folders alone
  auto dir = app_state_dir();
  // Without a state folder only the file entry is lost; the line has already gone to log_line.
  if (!dir) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  std::ofstream out(*dir / "head-repair.log", std::ios::app);
  out << secs << ' ' << message << '\n';
}

}  // namespace ondara::head
