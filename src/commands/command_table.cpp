/*
 * Holds the list of commands the interface may call, fixed at compile time: each entry joins a
 * command's name to the function that runs it and to the pool it is meant for. The list is written
 * in groups by subject, then sorted by name length and name while compiling, so no start-up code
 * builds it and no other static object can see it unfinished. command_table hands it out as a
 * read-only view. To add a command, include the header that declares its body, add an entry and
 * raise the array size by one.
 */
#include <algorithm>
#include <array>

#include "commands/analysis_commands.h"
#include "commands/capture_commands.h"
#include "commands/device_commands.h"
#include "commands/dispatch.h"
#include "commands/engine_commands.h"
#include "commands/eq_commands.h"
#include "commands/head_commands.h"
#include "commands/hearing_commands.h"
#include "commands/listening_log_commands.h"
#include "commands/media_commands.h"
#include "commands/mixer_commands.h"
#include "commands/room_commands.h"
#include "commands/remote_commands.h"
#include "commands/reverb_commands.h"
#include "commands/routing_commands.h"
#include "commands/spatial_commands.h"
#include "commands/test_signal_commands.h"
#include "commands/window_commands.h"

namespace ondara {
namespace {

// For bodies that are not expected to wait on the platform. driverless_status, for one, reads only
// the engine and sits here, while start_driverless and repair_app_volumes use the capture layer
// and sit in the blocking pool. The choice follows what a body may wait for, not its subject, so
// commands of one group can differ. A body that starts to wait on the sound server or D-Bus needs
// its entry changed too, or it would hold a worker while it waits.
constexpr CommandPool kWorker = CommandPool::worker;
// Work that waits on the platform (sound server, media session, D-Bus, HID).
constexpr CommandPool kBlocking = CommandPool::blocking;

// Orders by length first and by text only among names of equal length. So apply_eq (8 characters)
// comes before show_main and stop_tone (9), and those come before media_next (10), although m
// sorts before s. A binary search over the table must use this same order; with plain alphabetical
// order it could miss names that are there. It has to stay constexpr because the sort calls it at
// compile time.
constexpr bool shorter_or_before(const CommandEntry& a, const CommandEntry& b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // Only names of equal length get here, so the first differing character decides: show_main goes
  // before stop_tone because h is less than t. Equal names give false both ways, as std::sort
  // requires of its comparison.
  return a.name < b.name;
}

// Every command the interface may call, each with its body.
constexpr auto kCommandTable = [] {
  // The size must match the number of entries, now 130. One entry too many does not compile; one
  // too few leaves an element without a body, which the static_assert below catches except in
  // address-sanitizer builds. The order written here does not matter, since the entries are sorted
  // afterwards. The name text and the function are given separately, so renaming a command means
  // changing both. The outer braces are for std::array, the inner ones for the array it holds.
  std::array<CommandEntry, 130> table{{
      {"start_passthrough", &commands::start_passthrough, kBlocking},
      {"stop_passthrough", &commands::stop_passthrough, kBlocking},
      {"resume_after_test", &commands::resume_after_test, kWorker},
      {"set_bypass", &commands::set_bypass, kWorker},
      {"set_volume", &commands::set_volume, kWorker},
      {"set_volume_boost", &commands::set_volume_boost, kWorker},
      {"set_user_balance", &commands::set_user_balance, kWorker},
      {"set_loud_guard", &commands::set_loud_guard, kWorker},
      {"get_audio_levels", &commands::get_audio_levels, kWorker},
      {"set_output_volume", &commands::set_output_volume, kBlocking},
      {"get_output_volume", &commands::get_output_volume, kBlocking},
      {"get_output_level", &commands::get_output_level, kBlocking},
      {"list_input_devices", &commands::list_input_devices, kBlocking},
      {"list_output_devices", &commands::list_output_devices, kBlocking},
      {"set_input_device", &commands::set_input_device, kWorker},
      {"set_output_device", &commands::set_output_device, kWorker},
      {"play_tone_at_db", &commands::play_tone_at_db, kWorker},
      {"play_calibration_tone", &commands::play_calibration_tone, kWorker},
      {"play_band_complex", &commands::play_band_complex, kWorker},
      {"play_masker_probe", &commands::play_masker_probe, kWorker},
      {"play_balance_tone", &commands::play_balance_tone, kWorker},
      {"set_tone_balance", &commands::set_tone_balance, kWorker},
      {"play_test_spatial_sound", &commands::play_test_spatial_sound, kWorker},
      {"play_test_spatial_motion", &commands::play_test_spatial_motion, kWorker},
      {"play_preference_variant", &commands::play_preference_variant, kWorker},
      {"stop_tone", &commands::stop_tone, kWorker},
      {"apply_eq", &commands::apply_eq, kWorker},
      {"set_ear_eq", &commands::set_ear_eq, kWorker},
      {"set_ear_balance", &commands::set_ear_balance, kWorker},
      {"set_tone_layer", &commands::set_tone_layer, kWorker},
      {"set_tolerance_limits", &commands::set_tolerance_limits, kWorker},
      {"set_linear_phase_eq", &commands::set_linear_phase_eq, kWorker},
      {"set_tinnitus_notch", &commands::set_tinnitus_notch, kWorker},
      {"set_dialogue_boost", &commands::set_dialogue_boost, kWorker},
      {"set_bass_enhance", &commands::set_bass_enhance, kWorker},
      {"set_speech_clarity_amount", &commands::set_speech_clarity_amount, kWorker},
      {"set_speech_clarity_shape", &commands::set_speech_clarity_shape, kWorker},
      {"set_hearing_assist", &commands::set_hearing_assist, kWorker},
      {"set_hearing_assist_release", &commands::set_hearing_assist_release, kWorker},
      {"set_hearing_stage", &commands::set_hearing_stage, kWorker},
      {"loudness_compensation_bands", &commands::loudness_compensation_bands, kWorker},
      {"create_audio_source", &commands::create_audio_source, kWorker},
      {"delete_audio_source", &commands::delete_audio_source, kWorker},
      {"get_all_sources", &commands::get_all_sources, kWorker},
      {"set_source_gain", &commands::set_source_gain, kWorker},
      {"set_source_mute", &commands::set_source_mute, kWorker},
      {"set_source_solo", &commands::set_source_solo, kWorker},
      {"set_source_directivity", &commands::set_source_directivity, kWorker},
      {"set_source_position", &commands::set_source_position, kWorker},
      {"set_source_target_position", &commands::set_source_target_position, kWorker},
      {"set_source_world_position", &commands::set_source_world_position, kWorker},
      {"set_source_3d_position", &commands::set_source_3d_position, kWorker},
      {"route_input_to_source", &commands::route_input_to_source, kWorker},
      {"get_layout_scale", &commands::get_layout_scale, kWorker},
      {"set_source_eq", &commands::set_source_eq, kWorker},
      {"get_source_eq", &commands::get_source_eq, kWorker},
      {"reset_source_eq", &commands::reset_source_eq, kWorker},
      {"set_source_reverb_send", &commands::set_source_reverb_send, kWorker},
      {"get_source_reverb_send", &commands::get_source_reverb_send, kWorker},
      {"set_reverb_amount", &commands::set_reverb_amount, kWorker},
      {"get_reverb_amount", &commands::get_reverb_amount, kWorker},
      {"set_virtual_room", &commands::set_virtual_room, kWorker},
      {"set_room_material", &commands::set_room_material, kWorker},
      {"get_room_acoustics", &commands::get_room_acoustics, kWorker},
      {"get_reflection_paths", &commands::get_reflection_paths, kWorker},
      {"get_traced_rays", &commands::get_traced_rays, kWorker},
      {"set_listener_position", &commands::set_listener_position, kWorker},
      {"set_listener_target_position", &commands::set_listener_target_position, kWorker},
      {"get_current_listener_position", &commands::get_current_listener_position, kWorker},
      {"set_movement_smoothing", &commands::set_movement_smoothing, kWorker},
      {"set_spatial_profile", &commands::set_spatial_profile, kWorker},
      {"set_spatial_cues", &commands::set_spatial_cues, kWorker},
      {"set_spatial_emphasis", &commands::set_spatial_emphasis, kWorker},
      {"set_object_spread", &commands::set_object_spread, kWorker},
      {"set_channel_balance", &commands::set_channel_balance, kWorker},
      {"set_upmix_mode", &commands::set_upmix_mode, kWorker},
      {"set_upmix_width", &commands::set_upmix_width, kWorker},
      {"set_upmix_depth", &commands::set_upmix_depth, kWorker},
      {"get_upmix_info", &commands::get_upmix_info, kWorker},
      {"apply_music_layers", &commands::apply_music_layers, kWorker},
      {"clear_music_layers", &commands::clear_music_layers, kWorker},
      {"driverless_supported", &commands::driverless_supported, kBlocking},
      {"start_driverless", &commands::start_driverless, kBlocking},
      {"stop_driverless", &commands::stop_driverless, kBlocking},
      {"driverless_status", &commands::driverless_status, kWorker},
      {"driverless_log", &commands::driverless_log, kWorker},
      {"repair_app_volumes", &commands::repair_app_volumes, kBlocking},
      {"list_render_endpoints", &commands::list_render_endpoints, kBlocking},
      {"get_default_output", &commands::get_default_output, kBlocking},
      {"set_default_output", &commands::set_default_output, kBlocking},
      {"find_virtual_device", &commands::find_virtual_device, kBlocking},
      {"arm_restore", &commands::arm_restore, kWorker},
      {"set_call_mode", &commands::set_call_mode, kWorker},
      {"get_call_status", &commands::get_call_status, kWorker},
      {"get_now_playing", &commands::get_now_playing, kBlocking},
      {"media_play_pause", &commands::media_play_pause, kBlocking},
      {"media_next", &commands::media_next, kBlocking},
      {"media_previous", &commands::media_previous, kBlocking},
      {"get_source_analysis", &commands::get_source_analysis, kWorker},
      {"get_track_analysis", &commands::get_track_analysis, kWorker},
      {"reset_track_analysis", &commands::reset_track_analysis, kWorker},
      {"get_content_tags", &commands::get_content_tags, kWorker},
      {"head_tracking_start", &commands::head_tracking_start, kBlocking},
      {"head_tracking_stop", &commands::head_tracking_stop, kBlocking},
      {"head_tracking_watch", &commands::head_tracking_watch, kBlocking},
      {"head_tracking_status", &commands::head_tracking_status, kBlocking},
      {"head_tracking_recenter", &commands::head_tracking_recenter, kWorker},
      {"head_tracking_set_shaping", &commands::head_tracking_set_shaping, kWorker},
      {"head_tracking_repair_driver", &commands::head_tracking_repair_driver, kBlocking},
      {"head_tracking_install_repair", &commands::head_tracking_install_repair, kBlocking},
      {"head_tracking_repair_installed", &commands::head_tracking_repair_installed, kBlocking},
      {"remote_start", &commands::remote_start, kWorker},
      {"remote_stop", &commands::remote_stop, kWorker},
      {"remote_info", &commands::remote_info, kWorker},
      {"remote_regenerate", &commands::remote_regenerate, kWorker},
      {"set_remote_state", &commands::set_remote_state, kWorker},
      {"show_main", &commands::show_main, kWorker},
      {"toggle_mini", &commands::toggle_mini, kWorker},
      {"log_listening_event", &commands::log_listening_event, kWorker},
      {"read_listening_log", &commands::read_listening_log, kWorker},
      {"clear_listening_log", &commands::clear_listening_log, kWorker},
      {"mac_tap_supported", &commands::mac_tap_supported, kWorker},
      {"mac_tap_status", &commands::mac_tap_status, kWorker},
      {"start_mac_tap", &commands::start_mac_tap, kWorker},
      {"stop_mac_tap", &commands::stop_mac_tap, kWorker},
      {"mac_request_capture_permission", &commands::mac_request_capture_permission, kWorker},
      {"mac_capture_permission", &commands::mac_capture_permission, kWorker},
      {"mac_open_capture_settings", &commands::mac_open_capture_settings, kWorker},
      {"login_item_status", &commands::login_item_status, kWorker},
      {"login_item_set", &commands::login_item_set, kWorker},
  }};
  // std::sort can run in a constant expression since C++20, so the compiler does the sorting, on
  // the local table before it becomes constant. Entries move as a whole, which keeps name, body
  // and pool together. Afterwards apply_eq is first, and the two names of 30 characters,
  // head_tracking_repair_installed and mac_request_capture_permission, are last, in that order.
  // Two entries with the same name would land side by side, in an order std::sort does not
  // specify.
  std::sort(table.begin(), table.end(), shorter_or_before);
  // Returned by value into the constexpr variable, so nothing refers to the local array once the
  // lambda has ended.
  return table;
}();

// Under the sanitizers GCC does not take a function's address as a constant
// here; the other builds check it.
#if !defined(__SANITIZE_ADDRESS__)
static_assert(std::all_of(kCommandTable.begin(), kCommandTable.end(),
                          [](const CommandEntry& entry) { return entry.body != nullptr; }),
              "every command of the table has a body");
#endif

}  // namespace

// The view points into the constant table, which lives as long as the program, so a caller may
// keep it and several threads may read it without a lock. It shows the entries in sorted order,
// not in the order they are written above. The table itself sits in the unnamed namespace, so
// other files reach it through this function.
std::span<const CommandEntry> command_table() { return kCommandTable; }

}  // namespace ondara
