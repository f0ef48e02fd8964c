#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Rewrites of a model at load that give the same results faster on the
// runtime's CPU provider, done on the model file's protobuf encoding.
namespace lumivane::onnx {

struct RewrittenModel {
    std::string model; // the rewritten model, when changed()
    int joins = 0;     // upsamplings joined (own_ops.h)
    int padded = 0;    // of those, joins padded for the convolution after them
    int affines = 0;   // up(a) * x + up(b) made one operator (own_ops.h)
    int resizes = 0;   // other linear resizes made our own (own_ops.h)
    int pools = 0;     // box filters made average pools
    bool changed() const { return joins + affines + resizes + pools > 0; }
};

// In a single-precision model:
// - each linear Resize by [1, 1, 2, 2] with half-pixel centres whose output
//   alone is sliced from 0 to an end on height and on width (one Slice each,
//   step 1) and whose result alone goes into a Concat on the channels becomes
//   one UpsampleJoin node in place of the four; its sessions need
//   add_own_ops. When the join's sole reader is a convolution whose input
//   channels are no multiple of 8, the join adds zero channels up to one and
//   the convolution's weights zeros for them;
// - each Add of a Mul and a Resize, where the Mul takes another Resize and
//   x, both Resizes linear with half-pixel centres to given sizes and each
//   node the sole reader of the one before, becomes one UpsampleAffine;
// - each other linear Resize with half-pixel centres to four constant sizes
//   becomes one UpsampleLinear;
// - each depthwise Conv whose weights are all 1 / (kernel size), without
//   bias, stride or dilation, becomes an AveragePool counting the padding.
// Nothing else changes. A model that cannot be read, takes other precisions
// or keeps tensor data in files of its own is left as it is.
RewrittenModel rewrite_for_cpu(std::string_view model_bytes);

// A model file's bytes, for the rewrite; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

} // namespace lumivane::onnx
