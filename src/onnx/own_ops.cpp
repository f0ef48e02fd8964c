#include "onnx/own_ops.h"

#include <onnxruntime_cxx_api.h>

namespace lumivane::onnx {

void add_own_ops(Ort::SessionOptions& options) {
    // Lives as long as the process: sessions keep pointers to it.
    static Ort::CustomOpDomain* domain = [] {
        auto* d = new Ort::CustomOpDomain(kOwnDomain);
        d->Add(upsample_join_op());
        d->Add(upsample_affine_op());
        d->Add(upsample_linear_op());
        return d;
    }();
    options.Add(*domain);
}

} // namespace lumivane::onnx
