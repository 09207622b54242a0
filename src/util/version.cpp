#include "util/version.h"

namespace ondara {
const char* version() { return kVersion; }
}  // namespace ondara
