#pragma once
// Bounds on what a command call may carry, checked before anything is built
// from it, so that the memory a call takes stays in proportion to a real one.
//
// Text: 1 MiB for a console line, the page's argument object and what the
// desktop bridge takes out of the page's message. The largest real argument
// is set_remote_state's state record, at most 65,536 bytes, which escaped
// as a JSON string takes at most six times that (393,216 bytes, every byte
// a \u00XX escape; ordinary records far less); a room with every object
// (64 objects, 16 sources) is about 10 kB and a full hearing-stage fit about
// 4 kB. Longer text is refused unread.
//
// Values: an argument object is read into at most 16,384 JSON values. The
// largest real one, set_hearing_stage with both fits, holds about 600;
// 16,384 values take at most about 4 MB while a call runs. Lists of records
// that travel as JSON text ("...Json" keys) are read straight into their
// records and bounded by the text.
#include <cstddef>
#include <string>
#include <string_view>

namespace ondara {

inline constexpr size_t kMaxCommandTextBytes = size_t{1} << 20;
inline constexpr size_t kMaxArgumentValues = 16384;

// "command text too long: N bytes (at most 1048576)"
inline std::string command_text_too_long_text(size_t length, size_t most = kMaxCommandTextBytes) {
  return "command text too long: " + std::to_string(length) + " bytes (at most " +
         std::to_string(most) + ")";
}

// "arguments of `NAME` too large: more than 16384 JSON values"
inline std::string arguments_too_large_text(std::string_view name) {
  return "arguments of `" + std::string(name) + "` too large: more than " +
         std::to_string(kMaxArgumentValues) + " JSON values";
}

}  // namespace ondara
