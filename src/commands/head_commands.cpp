/*
 * Drives the head tracker for command calls and starts the driver repair steps. The watch and
 * start commands give the tracker a pose target made from the engine and an emitter that turns its
 * status reports into head-pose events. The repair commands do not touch the tracker; they
 * relaunch with a switch or ask whether the repair task is installed.
 */
#include "commands/head_commands.h"

#include <sstream>

#include "head/engine_pose.h"
#include "head/head_tracker.h"
#include "head/repair.h"

namespace ondara::commands {
namespace {

// The returned function holds its own reference to the app, so it can still be called after the
// command has answered. A status is dropped when there is no app or no emit function, and the
// result of the emit is ignored.
head::HeadPoseEmitter emitter(const std::shared_ptr<const AppHandle>& app) {
  return [app](const head::HeadTrackerStatus& status) {
    if (app && app->emit) (void)app->emit("head-pose", head::write_head_tracker_status(status));
  };
}

CommandAnswer relaunch(const std::string& switch_arg) {
  std::string output;
  // The result is looked at only after the loop, so the output of a failed run reaches the log
  // too.
  auto done = head::relaunch_elevated(head::real_repair_system(), switch_arg, output);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view tag = "[ondara/head] ";
    // The tag is cut only at the start of a line: "[ondara/head] done" is logged as "done", and a
    // line holding nothing but the tag is skipped.
    if (line.rfind(tag, 0) == 0) line.erase(0, tag.size());
    if (!line.empty()) head::write_head_repair_log(line);
  }
  if (!done) return done.error();
  return answer_null();
}

}  // namespace

CommandAnswer head_tracking_watch(CommandCall& call) {
  const bool enabled = call.arg<bool>("enabled");
  auto tracker = call.tracker();
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  tracker->watch(enabled, head::engine_head_pose_target(engine), emitter(app));
  return answer_null();
}

CommandAnswer head_tracking_start(CommandCall& call) {
  auto tracker = call.tracker();
  auto engine = call.engine();
  auto app = call.app();
  if (call.failed()) return call.rejection();
  auto name = tracker->start(head::engine_head_pose_target(engine), emitter(app));
  if (!name) return name.error();
  return answer_string(*name);
}

CommandAnswer head_tracking_stop(CommandCall& call) {
  auto tracker = call.tracker();
  auto engine = call.engine();
  if (call.failed()) return call.rejection();
  tracker->stop(head::engine_head_pose_target(engine));
  return answer_null();
}

CommandAnswer head_tracking_status(CommandCall& call) {
  auto tracker = call.tracker();
  if (call.failed()) return call.rejection();
  // The same writer as for the head-pose event, so both carry the same JSON shape.
  return head::write_head_tracker_status(tracker->status());
}

CommandAnswer head_tracking_recenter(CommandCall& call) {
  auto tracker = call.tracker();
  if (call.failed()) return call.rejection();
  tracker->recenter();
  return answer_null();
}

CommandAnswer head_tracking_set_shaping(CommandCall& call) {
  const float deadzone = call.arg<float>("deadzone");
  const float strength = call.arg<float>("strength");
  const float recenter = call.arg<float>("recenter");
  auto tracker = call.tracker();
  if (call.failed()) return call.rejection();
  tracker->set_shaping(deadzone, strength, recenter);
  return answer_null();
}

CommandAnswer head_tracking_repair_driver(CommandCall&) { return relaunch("--bind-generic-hid"); }

CommandAnswer head_tracking_install_repair(CommandCall&) { return relaunch("--install-head-repair"); }

CommandAnswer head_tracking_repair_installed(CommandCall&) {
  // Asks the system anew on each call; nothing is cached here.
  return answer_bool(head::repair_task_installed(head::real_repair_system()));
}

}  // namespace ondara::commands
