#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A model file cut in two at load, without the ONNX libraries: the part that
// does not read a set of inputs (the front) runs on one frame while the rest
// (the back) finishes the frame before. The runtime has no graph editing, so
// this reads and writes the model's protobuf encoding itself, copying every
// node, tensor and attribute byte for byte.
namespace lumivane::onnx {

// Element type and dimensions of a tensor the front hands to the back; a
// dimension below 0 is unknown, no dimensions at all an unknown rank.
struct CutType {
    int element_type = 1; // ONNX's code: 1 float, 10 float16, 7 int64, ...
    std::vector<std::int64_t> dims;
    bool has_rank = true;
};

class SplitModel {
public:
    // The front as a model of its own: the original's inputs it reads in, the
    // cut tensors out.
    const std::string& front() const { return front_; }
    // Tensors the front hands to the back, in the front's output order.
    const std::vector<std::string>& cut() const { return cut_; }
    // The original's inputs each half reads, in the original's order.
    const std::vector<std::string>& front_inputs() const { return front_inputs_; }
    const std::vector<std::string>& back_inputs() const { return back_inputs_; }
    // All of the original's inputs (initializers aside), in its order.
    const std::vector<std::string>& inputs() const { return inputs_; }
    // The back as a model of its own, once the cut's types are known (from
    // the front's session): the original's inputs it reads, then the cut, in;
    // the original's outputs out.
    std::string back(const std::vector<CutType>& cut_types) const;

private:
    friend struct Splitter;
    std::string front_;
    std::vector<std::string> cut_, front_inputs_, back_inputs_, inputs_;
    // Pieces of the back, encoded.
    std::string model_fields_, graph_head_, back_body_;
};

struct SplitResult {
    std::optional<SplitModel> model;
    std::string why_not; // when there is no model
};

// Cuts `model_bytes` (a serialized ModelProto) so that the front holds every
// node that depends on none of `held_inputs`, directly or through other nodes,
// and the back every other one. Nodes of constants only go to each half that
// reads them. No split, with the reason, when an output of the model does not
// depend on the held inputs, a node holds a subgraph, a tensor lies in an
// external file, or the bytes are not a model.
SplitResult split_model(std::string_view model_bytes, const std::vector<std::string>& held_inputs);

} // namespace lumivane::onnx
