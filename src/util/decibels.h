#pragma once
#include <cmath>

namespace ondara {

// The amplitude factor of a level change of `db` decibels.
inline float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

}  // namespace ondara
