// The head tracker's repair in a tree of our own: which node it acts on and
// how (an access grant, binding to hid-generic, or refusing), the udev rule's
// bytes and mode, the switch flows' exit codes and lines, and elevation.
#include "head/repair.h"
#include "head/repair_switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/head_tracker_fixture.h"
#include "util/paths.h"

namespace ondara::head {
namespace {

namespace fs = std::filesystem;

// Returns the bytes unchanged, line ends included. A missing file reads as empty, so a comparison
// with the expected text fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private tree standing for sysfs, /dev and the udev rules folder, with hooks that record access
// grants and program runs instead of carrying them out.
struct RepairRig {
  fs::path root = make_private_temp_dir().value();
  std::vector<std::pair<fs::path, uid_t>> grants;
  std::vector<std::vector<std::string>> runs;
  int udevadm_code = 0;
  RepairSystem system;

  RepairRig() {
    system.paths = {root / "sys", root / "dev"};
    system.rules_dir = root / "rules.d";
    fs::create_directories(system.rules_dir);
    // The driver's folder is made beforehand but its bind file is not, so that file exists only
    // once a repair has written to it.
    fs::create_directories(root / "sys/bus/hid/drivers/hid-generic");
    // The user the access grant must name.
    system.caller = 1000;
    system.grant_access = [this](const fs::path& node, uid_t uid) -> Result<void> {
      grants.emplace_back(node, uid);
      return {};
    };
    system.run = [this](const std::vector<std::string>& argv) -> Result<ProgramOutcome> {
      runs.push_back(argv);
      // The same outcome answers each command. A non-zero code comes with error text, which the
      // install is expected to quote.
      return ProgramOutcome{udevadm_code, "", udevadm_code ? "Failed to send reload request" : ""};
    };
  }
  ~RepairRig() { fs::remove_all(root); }

  // `shown` false: the descriptor reads empty, as the kernel shows an unbound device's.
  void node(const std::string& name, std::optional<std::string> hidraw, std::optional<std::string> driver = {},
            bool shown = true) {
    const fs::path dir = root / "sys/bus/hid/devices" / name;
    fs::create_directories(dir);
    const auto d = shown ? test::tracker_descriptor() : std::vector<uint8_t>{};
    std::ofstream(dir / "report_descriptor", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
    if (hidraw) {
      fs::create_directories(dir / "hidraw" / *hidraw);
      fs::create_directories(root / "dev");
      std::ofstream(root / "dev" / *hidraw);
      ::chmod((root / "dev" / *hidraw).c_str(), 0600);
    }
    if (driver) {
      fs::create_directories(root / "drivers" / *driver);
      // As in sysfs, the driver is a link, and the last part of its target is the driver's name.
      // Without the link the device counts as unbound.
      fs::create_directory_symlink(root / "drivers" / *driver, dir / "driver");
    }
  }
};

TEST(HeadRepair, ActsOnExactlyOneFailedNode) {
  {
    RepairRig rig;
    // Bound and with a node: only access is missing, so the repair grants it to the caller and has
    // no need to rebind.
    rig.node("0005:054C:0E80.0001", "hidraw3", "hid-generic");
    auto done = repair_head_tracker_node(rig.system);
    ASSERT_TRUE(done.ok()) << done.error_text();
    EXPECT_EQ(*done, "granted uid 1000 access to " + (rig.root / "dev/hidraw3").string() + " (0005:054C:0E80.0001)");
    ASSERT_EQ(rig.grants.size(), 1u);
  }
  {
    RepairRig rig;
    rig.node("0005:054C:0E80.0002", std::nullopt);
    EXPECT_EQ(*repair_head_tracker_node(rig.system), "rebound 0005:054C:0E80.0002 to hid-generic");
    // Binding means writing the device's name, without a line end, to the driver's bind file.
    EXPECT_EQ(read_file(rig.root / "sys/bus/hid/drivers/hid-generic/bind"), "0005:054C:0E80.0002");
  }
  {
    RepairRig rig;  // unbound: no descriptor to read, yet the one to bind
    rig.node("0005:054C:0E80.0003", std::nullopt, std::nullopt, /*shown=*/false);
    EXPECT_EQ(probe_tracker_nodes(rig.system.paths).failed_node, "0005:054C:0E80.0003");
    EXPECT_EQ(*repair_head_tracker_node(rig.system), "rebound 0005:054C:0E80.0003 to hid-generic");
  }
  {
    RepairRig rig;
    // A device that another driver holds is reported and left as it is, not taken away from that
    // driver.
    rig.node("0005:054C:0E80.0002", std::nullopt, "hid-sensor-hub");
    EXPECT_EQ(repair_head_tracker_node(rig.system).error_text(),
              "the head tracker 0005:054C:0E80.0002 is held by the hid-sensor-hub driver; not changed");
  }
  {
    RepairRig rig;
    EXPECT_EQ(repair_head_tracker_node(rig.system).error_text(),
              "no failed Sony head-tracker node to repair (is the headset connected, and listed in /sys/bus/hid/devices?)");
    // Two candidates are as much a refusal as none, because the repair would have to choose
    // between them.
    rig.node("0005:054C:0E80.0001", std::nullopt);
    rig.node("0005:054C:0E80.0002", std::nullopt);
    EXPECT_EQ(repair_head_tracker_node(rig.system).error_text(),
              "expected one failed head-tracker node, found 2; refusing to guess");
  }
}

TEST(HeadRepair, InstallWritesTheRuleAndStillRepairsWhenUdevFails) {
  RepairRig rig;
  rig.node("0005:054C:0E80.0002", std::nullopt);
  std::vector<std::string> lines;
  auto log = [&](const std::string& m) { lines.push_back(m); };
  EXPECT_FALSE(repair_task_installed(rig.system));  // no rule yet
  EXPECT_EQ(install_head_repair(rig.system, log), 0);
  EXPECT_EQ(read_file(rig.root / "rules.d/70-ondara-head-tracker.rules"),
            "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:054C:*\", TAG+=\"uaccess\"\n");
  struct stat st {};
  ASSERT_EQ(::stat((rig.root / "rules.d/70-ondara-head-tracker.rules").c_str(), &st), 0);
  // The rule must be readable by everyone and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(repair_task_installed(rig.system));
  // The order matters: udev has to reload its rules before the trigger, or the nodes already
  // present would be handled by the old ones.
  EXPECT_EQ(rig.runs, (std::vector<std::vector<std::string>>{
                          {"udevadm", "control", "--reload"},
                          {"udevadm", "trigger", "--action=change", "--subsystem-match=hidraw"}}));
  ASSERT_EQ(lines.size(), 2u);
  // The brackets at the end are empty because the simulated udevadm prints nothing.
  EXPECT_EQ(lines[0], "installed udev rule " + (rig.root / "rules.d/70-ondara-head-tracker.rules").string() + " ()");
  EXPECT_EQ(lines[1], "rebound 0005:054C:0E80.0002 to hid-generic");

  RepairRig failing;
  failing.udevadm_code = 1;
  lines.clear();
  // This rig has no node either, but that alone would leave the code at 0, as the switch test
  // shows; the 1 comes from udevadm. The second line proves the node repair was still tried.
  EXPECT_EQ(install_head_repair(failing.system, log), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "task install failed: udevadm failed: Failed to send reload request",
                       "rebind now: no failed Sony head-tracker node to repair (is the headset connected, and listed "
                       "in /sys/bus/hid/devices?)"}));
  // A file with the right name but other contents does not count as installed.
  std::ofstream(failing.root / "rules.d/70-ondara-head-tracker.rules") << "something else\n";
  EXPECT_FALSE(repair_task_installed(failing.system));
}

TEST(HeadRepair, SwitchFlowsExitCodesAndLines) {
  const std::string no_node =
      "no failed Sony head-tracker node to repair (is the headset connected, and listed in /sys/bus/hid/devices?)";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool node;
    // Empty when no switch is given, which tells the program to go on with its normal start.
    std::optional<int> code;
    std::vector<std::string> lines;  // "RULE" stands for the rule's installed line
    bool rule_written;
  };
  const Case cases[] = {
      {"no switch: a normal launch", {"ondara", "--minimized"}, true, std::nullopt, {}, false},
      {"bind without a candidate", {"ondara", "--bind-generic-hid"}, false, 1, {"repair failed: " + no_node}, false},
      {"bind with one", {"ondara", "--bind-generic-hid"}, true, 0, {"rebound 0005:054C:0E80.0002 to hid-generic"}, false},
      {"both switches: only the bind",
       {"ondara", "--install-head-repair", "--bind-generic-hid"}, true, 0,
       {"rebound 0005:054C:0E80.0002 to hid-generic"}, false},
      {"install without a candidate still succeeds", {"ondara", "--install-head-repair"}, false, 0,
       {"RULE", "rebind now: " + no_node}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, so a rule written by one cannot satisfy or spoil the next.
    RepairRig rig;
    if (c.node) rig.node("0005:054C:0E80.0002", std::nullopt);
    // A copy, because argv needs writable characters and the cases are const. It must live until
    // the call is over, since argv only points into it.
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    // Taken by reference; pointers into a copy made for each round would dangle.
    for (std::string& a : args) argv.push_back(a.data());
    std::vector<std::string> lines;
    const auto code = run_head_repair_switch(static_cast<int>(argv.size()), argv.data(), rig.system,
                                             [&](const std::string& m) { lines.push_back(m); });
    EXPECT_EQ(code, c.code);
    const fs::path rule = rig.root / "rules.d/70-ondara-head-tracker.rules";
    std::vector<std::string> expected = c.lines;
    // The rule's path depends on this case's folder, so its line can only be filled in here.
    for (std::string& l : expected)
      if (l == "RULE") l = "installed udev rule " + rule.string() + " ()";
    EXPECT_EQ(lines, expected);
    // With both switches the bind wins and no rule may be written.
    EXPECT_EQ(fs::exists(rule), c.rule_written);
  }
}

TEST(HeadRepair, ElevationRefusesAnUntrustedHelperAndReportsADeclinedPrompt) {
  RepairRig rig;
  std::string output;
  rig.system.helper = rig.root / "ondara-head-repair";  // in a folder anyone may write
  std::ofstream(rig.system.helper) << "#!/bin/sh\n";
  // A result of 0 from rfind at position 0 means the text starts with kDeclinedText; more may
  // follow it.
  EXPECT_EQ(relaunch_elevated(rig.system, "--bind-generic-hid", output).error_text().rfind(kDeclinedText, 0), 0u);
  // The helper is turned down before pkexec is started, so no prompt appears.
  EXPECT_TRUE(rig.runs.empty());

  rig.system.helper = "/usr/bin/env";  // root's alone
  // pkexec dismissed (126), refused (127) or missing: declined; the helper's own 0 or 1: done.
  for (const std::optional<int> code : {std::optional<int>(126), std::optional<int>(127), std::optional<int>()}) {
    rig.system.run = [&](const std::vector<std::string>& argv) -> Result<ProgramOutcome> {
      rig.runs.push_back(argv);
      // With no code the run itself fails, as it does when pkexec is not installed.
      if (!code) return make_error("No such file or directory");
      return ProgramOutcome{*code, "", ""};
    };
    // Here the whole text must match, with nothing added.
    EXPECT_EQ(relaunch_elevated(rig.system, "--bind-generic-hid", output).error_text(), kDeclinedText);
    EXPECT_EQ(rig.runs.back(), (std::vector<std::string>{"pkexec", "/usr/bin/env", "--bind-generic-hid"}));
  }
  // Exit code 1 also counts as done: the helper did run, and its own message tells what went
  // wrong.
  for (const int code : {0, 1}) {
    rig.system.run = [&](const std::vector<std::string>&) -> Result<ProgramOutcome> {
      return ProgramOutcome{code, "", "repair failed: something\n"};
    };
    output.clear();
    EXPECT_TRUE(relaunch_elevated(rig.system, "--install-head-repair", output).ok());
    // The program's standard output is empty in this case, so the text shows that its error output
    // is passed on.
    EXPECT_EQ(output, "repair failed: something\n");
  }
}

}  // namespace
}  // namespace ondara::head
