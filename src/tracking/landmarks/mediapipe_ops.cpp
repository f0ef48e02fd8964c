#include "landmarks/mediapipe_ops.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The arithmetic follows MediaPipe's reference kernels step by step, in the same
// float and double types and the same order of sums, so that the converted mesh
// gives the numbers the TFLite model gives.
namespace lumivane::tracking::landmarks {

namespace {

// A refusal of one node, reported by the runtime as the session's error.
struct OpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a kernel step and turns any failure into a runtime status with the
// operator's name, so that nothing throws across the runtime's C interface.
template <class F> OrtStatusPtr guarded(const char* op, F&& step) noexcept {
    try {
        step();
        return nullptr;
    } catch (const std::exception& e) {
        return Ort::GetApi().CreateStatus(ORT_INVALID_ARGUMENT,
                                          (std::string(op) + ": " + e.what()).c_str());
    } catch (...) {
        return Ort::GetApi().CreateStatus(ORT_FAIL, (std::string(op) + ": failed").c_str());
    }
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

std::vector<int64_t> input_shape(const Ort::KernelContext& ctx, size_t index) {
    return ctx.GetInput(index).GetTensorTypeAndShapeInfo().GetShape();
}

// The 4 x 4 matrix input: [1,4,4].
const float* matrix_input(const Ort::KernelContext& ctx, size_t index) {
    const auto shape = input_shape(ctx, index);
    if (shape != std::vector<int64_t>{1, 4, 4})
        throw OpError("input " + std::to_string(index) + " must be a [1,4,4] matrix, not " +
                      shape_text(shape));
    return ctx.GetInput(index).GetTensorData<float>();
}

int64_t int_attribute(const Ort::ConstKernelInfo& info, const char* name) {
    try {
        return info.GetAttribute<int64_t>(name);
    } catch (const Ort::Exception&) {
        throw OpError(std::string("missing integer attribute \"") + name + "\"");
    }
}

float float_attribute(const Ort::ConstKernelInfo& info, const char* name) {
    try {
        return info.GetAttribute<float>(name);
    } catch (const Ort::Exception&) {
        throw OpError(std::string("missing real attribute \"") + name + "\"");
    }
}

// Row-major 4 x 4 product, summed in float in index order.
using Mat4 = std::array<float, 16>;

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    return r;
}

// Rotation by r about the origin applied to (x, y, 1), summed as a 3 x 3 product.
struct Point3 {
    float x, y, z;
};

Point3 rotate(float r, const Point3& p) {
    const float c = std::cos(r), s = std::sin(r);
    const float m[3][3] = {{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const float v[3] = {p.x, p.y, p.z};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        float sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += m[i][k] * v[k];
        out[i] = sum;
    }
    return {out[0], out[1], out[2]};
}

// A row of a transform applied to (x, y, 0, 1).
inline float dot_row(const float* row, float x, float y) {
    return row[0] * x + row[1] * y + row[2] * 0.0f + row[3] * 1.0f;
}

// --- the kernels -------------------------------------------------------------------

// TransformLandmarks: landmarks [1,N,D] (D = 2 or 3) through the first two rows of a
// 4 x 4 matrix; z passes unchanged.
struct TransformLandmarksKernel {
    explicit TransformLandmarksKernel(const OrtKernelInfo*) {}

    OrtStatusPtr ComputeV2(OrtKernelContext* context) {
        return guarded("TransformLandmarks", [&] {
            Ort::KernelContext ctx(context);
            const auto shape = input_shape(ctx, 0);
            if (shape.size() != 3 || shape[0] != 1 || (shape[2] != 2 && shape[2] != 3))
                throw OpError("landmarks must be [1,N,2] or [1,N,3], not " + shape_text(shape));
            const float* m = matrix_input(ctx, 1);
            const float* in = ctx.GetInput(0).GetTensorData<float>();
            float* out = ctx.GetOutput(0, shape).GetTensorMutableData<float>();
            const int64_t n = shape[1], d = shape[2];
            for (int64_t i = 0; i < n; ++i) {
                const float* p = in + i * d;
                float* q = out + i * d;
                const float x = p[0], y = p[1];
                q[0] = dot_row(m, x, y);
                q[1] = dot_row(m + 4, x, y);
                if (d == 3)
                    q[2] = p[2];
            }
        });
    }
};

// Landmarks2TransformMatrix: from landmarks [1,N,3], the matrix that maps an
// output_width x output_height crop onto the region the landmark subset spans,
// turned so that the line from the left to the right rotation landmark lies at
// target_rotation_radians.
struct Landmarks2TransformMatrixKernel {
    int64_t left = 0, right = 0, out_h = 0, out_w = 0;
    float scale_x = 0, scale_y = 0, target = 0;
    std::vector<int64_t> subset;

    explicit Landmarks2TransformMatrixKernel(const OrtKernelInfo* raw) {
        const Ort::ConstKernelInfo info(raw);
        left = int_attribute(info, "left_rotation_idx");
        right = int_attribute(info, "right_rotation_idx");
        out_h = int_attribute(info, "output_height");
        out_w = int_attribute(info, "output_width");
        scale_x = float_attribute(info, "scale_x");
        scale_y = float_attribute(info, "scale_y");
        // An absent target is a rotation of zero, as an absent flexbuffer key reads.
        try {
            target = info.GetAttribute<float>("target_rotation_radians");
        } catch (const Ort::Exception&) {
            target = 0;
        }
        try {
            subset = info.GetAttributes<int64_t>("subset_idxs");
        } catch (const Ort::Exception&) {
            throw OpError("missing integer list attribute \"subset_idxs\"");
        }
        if (left < 0 || right < 0)
            throw OpError("rotation landmark indices must not be negative");
        if (out_h <= 0 || out_w <= 0)
            throw OpError("output_height and output_width must be positive");
        if (!(scale_x > 0) || !(scale_y > 0))
            throw OpError("scale_x and scale_y must be positive");
        // MediaPipe reads the first subset landmark unchecked; an empty subset has none.
        if (subset.empty())
            throw OpError("subset_idxs is empty");
        for (int64_t idx : subset)
            if (idx < 0)
                throw OpError("subset index " + std::to_string(idx) + " is negative");
    }

    OrtStatusPtr ComputeV2(OrtKernelContext* context) {
        return guarded("Landmarks2TransformMatrix", [&] {
            Ort::KernelContext ctx(context);
            const auto shape = input_shape(ctx, 0);
            if (shape.size() != 3 || shape[0] != 1 || shape[2] != 3)
                throw OpError("landmarks must be [1,N,3], not " + shape_text(shape));
            const int64_t n = shape[1];
            auto check = [n](int64_t idx) {
                if (idx >= n)
                    throw OpError("landmark index " + std::to_string(idx) +
                                  " is out of range for " + std::to_string(n) + " landmarks");
            };
            check(left);
            check(right);
            for (int64_t idx : subset)
                check(idx);
            const float* lm = ctx.GetInput(0).GetTensorData<float>();
            float* out = ctx.GetOutput(0, {1, 4, 4}).GetTensorMutableData<float>();
            const Mat4 t = compute(lm);
            std::copy(t.begin(), t.end(), out);
        });
    }

    Mat4 compute(const float* lm) const {
        const float* l = lm + left * 3;
        const float* r = lm + right * 3;
        const float rotation = target - std::atan2(r[1] - l[1], r[0] - l[0]);

        Point3 lo{}, hi{};
        bool first = true;
        for (int64_t idx : subset) {
            const Point3 p = rotate(rotation, {lm[idx * 3], lm[idx * 3 + 1], 1.0f});
            if (first) {
                lo = hi = p;
                first = false;
                continue;
            }
            if (hi.x < p.x)
                hi.x = p.x;
            if (hi.y < p.y)
                hi.y = p.y;
            if (lo.x > p.x)
                lo.x = p.x;
            if (lo.y > p.y)
                lo.y = p.y;
        }
        const float crop_w = hi.x - lo.x;
        const float crop_h = hi.y - lo.y;
        Point3 centre = lo;
        centre.x = (centre.x + hi.x) / 2;
        centre.y = (centre.y + hi.y) / 2;
        centre = rotate(-rotation, centre);

        const float c = std::cos(-rotation), s = std::sin(-rotation);
        const float sx = scale_x * crop_w / static_cast<float>(out_w);
        const float sy = scale_y * crop_h / static_cast<float>(out_h);
        const auto shift_x = static_cast<float>(-1.0 * (static_cast<double>(out_w) / 2.0));
        const auto shift_y = static_cast<float>(-1.0 * (static_cast<double>(out_h) / 2.0));
        // clang-format off
        const Mat4 to_centre{1, 0, 0, centre.x,
                             0, 1, 0, centre.y,
                             0, 0, 1, 0,
                             0, 0, 0, 1};
        const Mat4 turn{c, -s, 0, 0,
                        s,  c, 0, 0,
                        0,  0, 1, 0,
                        0,  0, 0, 1};
        const Mat4 scale{sx, 0,  0, 0,
                         0,  sy, 0, 0,
                         0,  0,  1, 0,
                         0,  0,  0, 1};
        const Mat4 from_corner{1, 0, 0, shift_x,
                               0, 1, 0, shift_y,
                               0, 0, 1, 0,
                               0, 0, 0, 1};
        const Mat4 identity{1, 0, 0, 0,
                            0, 1, 0, 0,
                            0, 0, 1, 0,
                            0, 0, 0, 1};
        // clang-format on
        Mat4 t = multiply(identity, to_centre);
        t = multiply(t, turn);
        t = multiply(t, scale);
        return multiply(t, from_corner);
    }
};

// TransformTensorBilinear: samples a [1,H,W,C] tensor at the points a 4 x 4 matrix
// maps the output's pixel centres to; a point outside the input gives 0.
struct TransformTensorBilinearKernel {
    int64_t out_h = 0, out_w = 0;

    explicit TransformTensorBilinearKernel(const OrtKernelInfo* raw) {
        const Ort::ConstKernelInfo info(raw);
        out_h = int_attribute(info, "output_height");
        out_w = int_attribute(info, "output_width");
        if (out_h <= 0 || out_w <= 0)
            throw OpError("output_height and output_width must be positive");
        // The attention mesh samples 16 x 16; far larger crops only cost time.
        if (out_h > kLargestCrop || out_w > kLargestCrop)
            throw OpError("output " + std::to_string(out_h) + " x " + std::to_string(out_w) +
                          " is over " + std::to_string(kLargestCrop) + " x " +
                          std::to_string(kLargestCrop));
    }

    static constexpr int64_t kLargestCrop = 1024;

    OrtStatusPtr ComputeV2(OrtKernelContext* context) {
        return guarded("TransformTensorBilinear", [&] {
            Ort::KernelContext ctx(context);
            const auto shape = input_shape(ctx, 0);
            if (shape.size() != 4 || shape[0] != 1)
                throw OpError("input must be [1,H,W,C], not " + shape_text(shape));
            const float* m = matrix_input(ctx, 1);
            const int64_t in_h = shape[1], in_w = shape[2], ch = shape[3];
            const float* in = ctx.GetInput(0).GetTensorData<float>();
            float* out = ctx.GetOutput(0, {1, out_h, out_w, ch}).GetTensorMutableData<float>();

            // Pixel centres: the matrix maps corners, so shift by half a pixel on
            // both sides.
            float xt[4] = {m[0], m[1], m[2], m[3]};
            float yt[4] = {m[4], m[5], m[6], m[7]};
            xt[3] += xt[0] * 0.5 + xt[1] * 0.5 - 0.5;
            yt[3] += yt[0] * 0.5 + yt[1] * 0.5 - 0.5;

            const auto max_x = static_cast<float>(in_w - 1);
            const auto max_y = static_cast<float>(in_h - 1);
            // Inside the input only the right and lower neighbours can fall off its
            // edge; they read a row of zeros (with weight 0 there, unless NaN).
            const std::vector<float> zeros(static_cast<size_t>(ch), 0.0f);
            auto pixel = [&](int64_t h, int64_t w) -> const float* {
                return h >= in_h || w >= in_w ? zeros.data() : in + (h * in_w + w) * ch;
            };
            for (int64_t oy = 0; oy < out_h; ++oy)
                for (int64_t ox = 0; ox < out_w; ++ox) {
                    const float tx = dot_row(xt, static_cast<float>(ox), static_cast<float>(oy));
                    const float ty = dot_row(yt, static_cast<float>(ox), static_cast<float>(oy));
                    float* o = out + (oy * out_w + ox) * ch;
                    // Written as "inside" so that a NaN coordinate counts as outside.
                    const bool inside = tx >= 0.0f && tx <= max_x && ty >= 0.0f && ty <= max_y;
                    if (!inside) {
                        std::fill(o, o + ch, 0.0f);
                        continue;
                    }
                    const float fx = std::floor(tx), fy = std::floor(ty);
                    const auto x0 = static_cast<int64_t>(fx), y0 = static_cast<int64_t>(fy);
                    const float right_w = tx - fx;
                    const float lower_w = ty - fy;
                    const float* p11 = pixel(y0, x0);
                    const float* p21 = pixel(y0, x0 + 1);
                    const float* p12 = pixel(y0 + 1, x0);
                    const float* p22 = pixel(y0 + 1, x0 + 1);
                    for (int64_t c = 0; c < ch; ++c) {
                        const float upper = (1.0 - right_w) * p11[c] + right_w * p21[c];
                        const float lower = (1.0 - right_w) * p12[c] + right_w * p22[c];
                        o[c] = lower_w * lower + (1.0 - lower_w) * upper;
                    }
                }
        });
    }
};

// --- registration -------------------------------------------------------------------

template <class Kernel, size_t Inputs>
struct MediapipeOp : Ort::CustomOpBase<MediapipeOp<Kernel, Inputs>, Kernel, true> {
    const char* name;
    explicit MediapipeOp(const char* op_name) : name(op_name) {}

    const char* GetName() const { return name; }
    size_t GetInputTypeCount() const { return Inputs; }
    ONNXTensorElementDataType GetInputType(size_t) const {
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    }
    size_t GetOutputTypeCount() const { return 1; }
    ONNXTensorElementDataType GetOutputType(size_t) const {
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    }

    OrtStatusPtr CreateKernelV2(const OrtApi&, const OrtKernelInfo* info, void** kernel) const {
        *kernel = nullptr;
        return guarded(name, [&] { *kernel = new Kernel(info); });
    }
};

struct Registry {
    MediapipeOp<TransformLandmarksKernel, 2> transform_landmarks{"TransformLandmarks"};
    MediapipeOp<Landmarks2TransformMatrixKernel, 1> to_matrix{"Landmarks2TransformMatrix"};
    MediapipeOp<TransformTensorBilinearKernel, 2> bilinear{"TransformTensorBilinear"};
    Ort::CustomOpDomain domain{mediapipe_ops_domain};

    Registry() {
        domain.Add(&transform_landmarks);
        domain.Add(&to_matrix);
        domain.Add(&bilinear);
    }
};

} // namespace

void add_mediapipe_ops(Ort::SessionOptions& options) {
    // Never destroyed: a session kept in a static elsewhere may still hold the
    // operators while statics are torn down at exit.
    static Registry* const registry = new Registry;
    options.Add(registry->domain);
}

} // namespace lumivane::tracking::landmarks
