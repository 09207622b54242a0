/*
 * Writes the mixer's settings and sources as one line of text: the general values, a bar, then a
 * bracketed entry per source. It takes no lock, so the caller must keep the mixer unchanged
 * meanwhile, and it dereferences each source pointer, so none may be null.
 */
#include "audio/spatial/scene_report.h"

#include <charconv>

namespace ondara {
namespace {

constexpr size_t kNameBytes = 64;

void append_name(RtLongText& t, std::string_view name) {
  // With 63 ASCII bytes before a two-byte character, a cut at 64 would split it; the loop steps
  // back to 63 and drops the character whole.
  size_t cut = std::min(name.size(), kNameBytes);
  // Not inside a UTF-8 sequence.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  for (const char c : name.substr(0, cut)) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned copy lets UTF-8 bytes from 0x80 up pass unchanged, while control bytes are
    // escaped to keep the report on one line.
    if (u >= 0x20 && u != 0x7F) {
      rt_append(t, std::string_view(&c, 1));
      continue;
    }
    switch (c) {
      case '\n': rt_append(t, "\\n"); break;
      case '\r': rt_append(t, "\\r"); break;
      case '\t': rt_append(t, "\\t"); break;
      case '\b': rt_append(t, "\\b"); break;
      case '\f': rt_append(t, "\\f"); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char code[6] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
        rt_append(t, std::string_view(code, 6));
      }
    }
  }
}

// Shortest form that reads back, with at least one decimal ("0.0", "-2.5").
void append_gain(RtLongText& t, float v) {
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  if (ec != std::errc()) return rt_append(t, "?");
  const std::string_view text(digits, static_cast<size_t>(end - digits));
  rt_append(t, text);
  // A point, an exponent, inf or nan already marks the text as no plain integer: -3 becomes -3.0,
  // while 1e+20 stays as it is.
  if (text.find_first_of(".eni") == std::string_view::npos) rt_append(t, ".0");
}

// Names bring their own spaces, since nothing is added between name and value.
void append_setting(RtLongText& t, std::string_view name, float value, int decimals) {
  rt_append(t, name);
  rt_append_fixed(t, value, decimals);
}

}  // namespace

void append_objects_report(RtLongText& t, const ObjectMixer& m) {
  append_setting(t, "spread ", m.spread, 2);
  append_setting(t, " layout ", m.layout_scale, 2);
  append_setting(t, " room_scale ", m.room_scale, 2);
  append_setting(t, " head_r ", m.profile.head_radius, 4);
  append_setting(t, " cue ", m.profile.cue_strength, 2);
  append_setting(t, " pinna ", m.profile.pinna_scale, 2);
  append_setting(t, " fb ", m.front_back_cue, 2);
  append_setting(t, " el ", m.elevation_cue, 2);
  rt_append(t, " |");
  for (const auto& sp : m.sources) {
    const MixerSource& s = *sp;
    rt_append(t, " [");
    append_name(t, s.name);
    rt_append(t, " ");
    rt_append(t, channel_role_report(s.role));
    append_setting(t, " az ", s.azimuth, 0);
    append_setting(t, " el ", s.elevation, 0);
    append_setting(t, " d ", s.distance, 2);
    append_setting(t, " gain ", s.gain, 2);
    append_setting(t, " send ", s.reverb_send, 2);
    rt_append(t, " eq [");
    const std::array<float, 4> gains = s.eq.gains_db();
    for (size_t i = 0; i < gains.size(); ++i) {
      if (i) rt_append(t, ", ");
      append_gain(t, gains[i]);
    }
    rt_append(t, "]");
    if (s.muted) rt_append(t, " muted");
    if (s.solo) rt_append(t, " solo");
    rt_append(t, "]");
  }
}

}  // namespace ondara
