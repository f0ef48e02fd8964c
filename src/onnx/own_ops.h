#pragma once

#include <cstddef>

namespace Ort {
struct SessionOptions;
}
struct OrtCustomOp;

// Operators of our own that cpu_rewrite.h puts in a model in place of runs
// of standard ones the runtime does slowly on the CPU.
namespace lumivane::onnx {

constexpr const char* kOwnDomain = "lumivane";

// A decoder's "upsample by two, cut to the skip's size, join with the skip".
// The runtime does the three as a resize, one single-threaded copy per cut
// axis and another for the join, all at the largest sizes of the model; ours
// writes each joined channel once, on the session's threads.
//
// Inputs: the tensor to upsample (N x C x h x w, float), the ends of the cut
// on height and width (int64, one element each, as Slice reads them), then
// up to four more tensors joined with it (N x Ck x H x W). The integer
// attribute "x_at" is the upsampled tensor's place among the joined ones;
// the optional "pad" adds that many zero channels after them.
// Output: N x (C + sum Ck + pad) x H x W.
constexpr const char* kUpsampleJoinOp = "UpsampleJoin";
constexpr std::size_t kUpsampleJoinMaxOthers = 4;

// A guided filter's last step, up(a) * x + up(b), where up is the linear
// resize with half-pixel centres to x's size. The runtime writes both
// resized tensors and the product in full before the sum; ours reads a and
// b where each output row needs them and writes the sum alone.
//
// Inputs: a and b (N x C x h x w, float), x (N x C x H x W), then the sizes
// each resize was given (int64, 4 elements), which must be x's shape. The
// integer attribute "pytorch" is 1 for PyTorch's half-pixel centres (a
// size of 1 takes the first row or column).
// Output: N x C x H x W.
constexpr const char* kUpsampleAffineOp = "UpsampleAffine";

// A linear resize with half-pixel centres of the last two axes to given
// sizes. The runtime's resize runs on one thread and takes some 4 ns an
// output on AVX2; ours blends the two input rows of an output row once and
// samples the blend, and one to twice the size takes fixed weights.
//
// Inputs: x (N x C x h x w, float) and the sizes (int64, 4 elements), whose
// first two must be N and C. The integer attribute "pytorch" as above.
// Output: the sizes.
constexpr const char* kUpsampleLinearOp = "UpsampleLinear";

// Registers our own operators with the session options.
void add_own_ops(Ort::SessionOptions& options);

// The operators, for add_own_ops; each lives as long as the process.
const OrtCustomOp* upsample_join_op();
const OrtCustomOp* upsample_affine_op();
const OrtCustomOp* upsample_linear_op();

} // namespace lumivane::onnx
