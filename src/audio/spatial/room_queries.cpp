/*
 * Works out the room's reverberation time from its size and surface materials, and writes that or
 * the list of reflection paths as JSON. The functions read just their arguments, so a caller can
 * copy the state under a lock and format it afterwards.
 */
#include "audio/spatial/room_queries.h"

#include <algorithm>

#include "util/format.h"

namespace ondara {
namespace {

void append_triple(std::string& out, const std::array<float, 3>& v) {
  out += '[';
  for (size_t i = 0; i < 3; ++i) out += (i ? "," : "") + format_fixed(v[i], 3);
  out += ']';
}

}  // namespace

// A 6 x 8 x 3 m room with concrete walls, wood floor and plaster ceiling absorbs 0.02 * 84 + 0.1 *
// 48 + 0.08 * 48 = 10.32, giving 0.161 * 144 / 10.32, about 2.25 s.
double room_rt60(const VirtualRoom& room) {
  const double w = room.width, l = room.length, h = room.height, area = w * l;
  const double absorption =
      material_acoustics(room.absorption.walls).broadband_absorption * 2.0 * (w + l) * h +
      material_acoustics(room.absorption.floor).broadband_absorption * area +
      material_acoustics(room.absorption.ceiling).broadband_absorption * area;
  // Every material absorbs at least 0.02, so this catches a room with almost no surface and avoids
  // dividing by zero.
  if (absorption < 0.000001) return 10.0;
  return std::clamp(0.161 * area * h / absorption, 0.05, 20.0);
}

std::string room_acoustics_json(const VirtualRoom& room, size_t path_count) {
  return "{\"rt60\":" + format_fixed(static_cast<float>(room_rt60(room)), 3) +
         ",\"reflection_count\":" + std::to_string(path_count) + "}";
}

std::string reflection_paths_json(std::span<const ReflectionPath> paths, float sample_rate) {
  std::string out = "[";
  for (const ReflectionPath& p : paths) {
    if (out.size() > 1) out += ',';
    // Delays are in samples: 441 at 44100 Hz gives 10 ms.
    const float ms = static_cast<float>(static_cast<double>(p.delay) / sample_rate * 1000.0);
    out += "{\"delay_ms\":" + format_fixed(ms, 3) + ",\"gain\":" + format_fixed(p.gain, 4) +
           ",\"azimuth\":" + format_fixed(p.azimuth, 2) + ",\"elevation\":" +
           format_fixed(p.elevation, 2) + ",\"bounce_count\":" + std::to_string(p.bounce_count) +
           ",\"source\":" + std::to_string(p.source) + ",\"image\":";
    append_triple(out, p.image);
    out += ",\"occlusion\":";
    append_triple(out, p.occlusion);
    out += '}';
  }
  return out + "]";
}

}  // namespace ondara
