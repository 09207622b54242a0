#pragma once
// Small ONNX models written byte by byte (protobuf wire format), for testing
// the tagger's contract without any model file.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondara::test {

struct ContractModel {
  size_t outputs = 527;        // length of the output "prob" [1, outputs]
  std::vector<float> bias;     // output values before the frame count term (0 when short)
  float frames_weight = 0.0f;  // output 0 gains frames_weight·64·T
  int input_rank = 3;          // "feats" is declared [1, 64, T] (rank 3) or [1, 64]
};

// IR version 7, opset 12: prob = ReduceSum(feats·0 + 1)·w + bias, so output
// 0 measures the frame count the model was given.
std::vector<uint8_t> contract_model(const ContractModel& spec);

}  // namespace ondara::test
