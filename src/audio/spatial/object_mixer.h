#pragma once
// The 3D mixer (the acoustic engine's object half): its sources, the
// settings that shape their rendering, and the per-block object renderer.
// Behind the engine mutex; render_objects runs on the audio thread and never
// allocates (sources are created and dropped by commands).
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/spatial/mixer_source.h"
#include "audio/spatial/room_material.h"
#include "audio/spatial/spatial_profile.h"

namespace ondara {

class LayerSeparator;

inline constexpr size_t kMaxMixerSources = 32;
// Low, mid and high band transmission of a path through the boxes it
// crosses by more than 1 mm.
std::array<float, 3> occlusion_gains(const std::array<float, 3>& from, const std::array<float, 3>& to,
                                     std::span<const OccluderBox* const> boxes);

struct ObjectMixer;
// The boxes that occlude: all but those strictly holding the listener.
size_t collect_occluders(const ObjectMixer& m, std::array<const OccluderBox*, kMaxRoomObjects>& out);

struct ObjectMixer {
  ObjectMixer();

  SourceRenderState centre_state;
  std::vector<std::unique_ptr<MixerSource>> sources;  // capacity kMaxMixerSources
  std::vector<OccluderBox> boxes;                     // capacity kMaxRoomObjects
  BinauralRenderer renderer;
  HrtfSetHandle hrtf;
  ListenerPose listener;
  uint64_t corr_count = 0, corr_block = 882;
  float sample_rate = 44100.0f;
  uint32_t next_id = 0;
  float room_scale = 1.0f, layout_scale = 1.0f, room_limit = 3.0f;
  float room_width = 6.0f, room_length = 8.0f, room_height = 3.0f;
  float front_back_cue = 0.0f, elevation_cue = 0.0f;
  float spread = 1.0f, lateral_emphasis = 1.0f, distance_emphasis = 1.0f;
  SpatialProfile profile;
  float head_yaw_target = 0.0f, head_yaw = 0.0f;
  float corr_sum_ll = 0, corr_sum_rr = 0, corr_sum_lr = 0, correlation = 0;

  // The last block's output.
  alignas(64) std::array<float, 256> left{}, right{}, send_left{}, send_right{};
  std::array<MixerSource*, kMaxMixerSources> dry{};  // sources rendered, in list order
  size_t dry_count = 0;
  float loudness_ratio = 1.0f;
  // The block's dry energy (phantom centre included) and the same without
  // the distance gains: how far the sources' distances lower the mix.
  double dry_energy = 0.0, dry_energy_at_unity = 0.0;
  alignas(64) std::array<float, 256> temp_l{}, temp_r{};
};

// Creates a source (id never reused) straight ahead of the listener; fails
// with "at most 32 mixer sources" when full.
std::optional<uint32_t> add_source(ObjectMixer& m, std::string name, SourceType type,
                                   ChannelRole role, std::optional<uint32_t> layer_id);
MixerSource* find_source(ObjectMixer& m, uint32_t id);
// Removes every source with the id; the removed ones go to `released` to be
// freed after the engine mutex is unlocked.
void delete_source(ObjectMixer& m, uint32_t id, std::vector<std::unique_ptr<MixerSource>>& released);
void set_source_3d_position(ObjectMixer& m, uint32_t id, float azimuth, float elevation,
                            float distance);
void set_source_world_position(ObjectMixer& m, uint32_t id, float x, float y, float z);
void set_layout_scale(ObjectMixer& m, const ListenerPose& listener, float scale, float limit);
// The whole source list as JSON text, and the objects part of the report.
std::string all_sources_json(const ObjectMixer& m);
// New rate: delay lengths, EQ redesign, voices cleared.
void prepare_object_mixer(ObjectMixer& m, float rate);

// One block (n <= 256) of every active source into left/right/send and the
// dry blocks. A source linked to a layer of `layers` plays that layer's
// block (`layers` has processed this block). Audio thread.
void render_objects(ObjectMixer& m, const float* left, const float* right, size_t n,
                    const LayerSeparator* layers = nullptr);

}  // namespace ondara
