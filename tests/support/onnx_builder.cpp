/*
 * Writes a small ONNX model byte by byte in protobuf's wire format. The graph multiplies its input
 * by zero and adds one, sums the resulting ones into an element count, then scales that by a
 * weight vector and adds a bias. The output therefore depends on the input's shape and not on
 * finite sample values: a 1×64×100 input counts 6400, so the first output is 6400 times
 * `frames_weight` plus its bias.
 */
#include "support/onnx_builder.h"

#include <cstring>
#include <string>

namespace ondara::test {
namespace {

// Protobuf wire format: varints, length-delimited fields, 32-bit floats.
struct Proto {
  std::string bytes;

  // Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
  // 0x02.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<char>(v));
  }
  void tag(int field, int wire) {
    // Field 5 with wire type 2 gives 5 << 3 | 2, which is 0x2A.
    varint(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire));
  }
  Proto& integer(int field, int64_t v) {
    tag(field, 0);
    varint(static_cast<uint64_t>(v));
    return *this;
  }
  Proto& text(int field, const std::string& s) {
    tag(field, 2);
    varint(s.size());
    bytes += s;
    return *this;
  }
  // Copies the nested bytes with their length in front, so a message must be complete before it is
  // embedded; later additions to it would not show up.
  Proto& message(int field, const Proto& m) { return text(field, m.bytes); }
  Proto& floats(int field, const std::vector<float>& values) {
    std::string packed(values.size() * 4, '\0');
    // The floats are copied in host byte order, which matches the wire format on little-endian
    // machines.
    std::memcpy(packed.data(), values.data(), packed.size());
    return text(field, packed);
  }
};

constexpr int kFloat = 1;

Proto float_tensor(const std::string& name, const std::vector<int64_t>& dims,
                   const std::vector<float>& values) {
  Proto t;
  // No dims written means a scalar, as with the "zero" and "one" constants.
  for (int64_t d : dims) t.integer(1, d);
  t.integer(2, kFloat).floats(4, values).text(8, name);
  return t;
}

Proto node(const std::string& op, const std::vector<std::string>& inputs,
           const std::string& output) {
  Proto n;
  for (const auto& in : inputs) n.text(1, in);
  // The output's name doubles as the node's name.
  n.text(2, output).text(3, output).text(4, op);
  return n;
}

// A float tensor value with fixed and named dimensions (a name: dim_param).
Proto value_info(const std::string& name, const std::vector<std::string>& dims) {
  Proto shape;
  for (const auto& d : dims) {
    Proto dim;
    // A leading digit selects a fixed size, as in "64"; anything else, such as "T", becomes a
    // symbolic dimension.
    if (!d.empty() && d[0] >= '0' && d[0] <= '9') {
      dim.integer(1, std::stoll(d));
    } else {
      dim.text(2, d);
    }
    shape.message(1, dim);
  }
  Proto tensor;
  tensor.integer(1, kFloat).message(2, shape);
  Proto type;
  type.message(1, tensor);
  Proto info;
  info.text(1, name).message(2, type);
  return info;
}

}  // namespace

std::vector<uint8_t> contract_model(const ContractModel& spec) {
  const auto n = static_cast<int64_t>(spec.outputs);
  std::vector<float> weights(spec.outputs, 0.0f), bias(spec.outputs, 0.0f);
  // Only the first output responds to the count; the others stay at their bias, which is 0 where
  // `spec.bias` is too short.
  if (!weights.empty()) weights[0] = spec.frames_weight;
  for (size_t i = 0; i < spec.bias.size() && i < bias.size(); ++i) bias[i] = spec.bias[i];

  Proto sum = node("ReduceSum", {"ones"}, "count");
  Proto axes;
  axes.text(1, "axes");
  // Rank 3 sums over axes 1 and 2. Without kept dimensions the count has shape {1}, which
  // broadcasts against the {1, n} weights.
  for (int64_t a = 1; a < spec.input_rank; ++a) axes.integer(8, a);
  axes.integer(20, 7);  // INTS
  sum.message(5, axes);
  Proto keep;
  keep.text(1, "keepdims").integer(3, 0).integer(20, 2);  // INT
  sum.message(5, keep);

  Proto graph;
  // ONNX wants nodes in topological order, so each one uses only the graph input, constants or
  // outputs of earlier nodes.
  graph.message(1, node("Mul", {"feats", "zero"}, "zeros"))
      .message(1, node("Add", {"zeros", "one"}, "ones"))
      .message(1, sum)
      .message(1, node("Mul", {"count", "w"}, "scaled"))
      .message(1, node("Add", {"scaled", "b"}, "prob"))
      .text(2, "contract")
      .message(5, float_tensor("zero", {}, {0.0f}))
      .message(5, float_tensor("one", {}, {1.0f}))
      .message(5, float_tensor("w", {1, n}, weights))
      .message(5, float_tensor("b", {n}, bias));
  graph.message(11, spec.input_rank == 3 ? value_info("feats", {"1", "64", "T"})
                                         : value_info("feats", {"1", "64"}));
  graph.message(12, value_info("prob", {"1", std::to_string(n)}));

  Proto opset;
  // Operator set 12 still takes ReduceSum's axes as an attribute; from 13 on they are an input, so
  // raising this means changing that node.
  opset.text(1, "").integer(2, 12);
  Proto model;
  model.integer(1, 7).text(2, "ondara-tests").message(7, graph).message(8, opset);
  return std::vector<uint8_t>(model.bytes.begin(), model.bytes.end());
}

}  // namespace ondara::test
