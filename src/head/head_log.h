#pragma once
// The head tracker's log lines all carry one prefix.
#include <string>

#include "util/log.h"

namespace ondara::head {

inline void log_head(const std::string& message) { log_line("[ondara/head] " + message); }

}  // namespace ondara::head
