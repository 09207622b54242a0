# Writes OUTPUT, a C++ source defining ondara::embedded_tagger_model() over the
# bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}.
#include \"audio/tagger/embedded_model.h\"

namespace ondara {
namespace {
const uint8_t kModel[] = {${bytes}};
}  // namespace

std::span<const uint8_t> embedded_tagger_model() { return {kModel, sizeof kModel}; }

}  // namespace ondara
")
