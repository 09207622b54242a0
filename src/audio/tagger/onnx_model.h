#pragma once
// A model loaded with ONNX Runtime (loaded itself with dlopen on first use):
// one float tensor in, the first output read back as floats. The library is
// taken from $ONDARA_ONNXRUNTIME when set, else from the path the build was
// given (the cache folder scripts/setup fills). The runtime, once loaded, is
// kept for the life of the process.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace ondara {

struct OnnxSession;

class OnnxModel {
 public:
  // One intra-op and one inter-op thread, default CPU provider. Fails with
  // the loader's or ONNX Runtime's text, or when the first input is not a
  // float tensor of rank 3.
  static Result<std::unique_ptr<OnnxModel>> load(std::span<const uint8_t> bytes);
  ~OnnxModel();

  // Runs the model with `input` (shape `shape`) bound to its first input;
  // the first output's values (any shape) into `output`.
  Result<void> run(std::span<float> input, std::span<const int64_t> shape,
                   std::vector<float>& output);

  const std::string& input_name() const;

 private:
  explicit OnnxModel(std::unique_ptr<OnnxSession> session);
  std::unique_ptr<OnnxSession> session_;
};

// Where the runtime library is looked for.
std::string onnxruntime_library_path();

}  // namespace ondara
