#pragma once
// The program's version, compared with the update manifest and shown to the
// web view's automation session.
namespace ondara {
inline constexpr const char* kVersion = "0.1.0";
const char* version();
}  // namespace ondara
