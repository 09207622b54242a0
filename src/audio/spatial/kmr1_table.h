#pragma once
// The embedded "KMR1" table of measured head-related impulse responses,
// generated at build time (table_tool/make_kmr1.cpp).
//
// Layout, little-endian: "KMR1", u32 direction count (368), then 368 records
// of 516 bytes: i16 elevation, i16 azimuth (0 ... 180, right half only), 128
// taps of (left, right) i16 samples at 44.1 kHz, value / 32768.
#include <cstdint>
#include <span>

namespace ondara {

std::span<const uint8_t> kmr1_table();

inline constexpr size_t kKmr1Records = 368;
inline constexpr size_t kKmr1RecordBytes = 516;
inline constexpr size_t kKmr1Taps = 128;

}  // namespace ondara
