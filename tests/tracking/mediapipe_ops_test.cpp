#include "landmarks/mediapipe_ops.h"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumivane::tracking::landmarks {
namespace {

// Written at build time by mediapipe_ops_fixtures.py.
std::filesystem::path fixtures() {
    return test::binary_dir() / "test-models" / "mediapipe_ops";
}

Ort::Env& env() {
    static Ort::Env e(ORT_LOGGING_LEVEL_FATAL, "mediapipe_ops_test");
    return e;
}

struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

Ort::Session open(const std::filesystem::path& model) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    add_mediapipe_ops(options);
    return Ort::Session(env(), model.c_str(), options);
}

Tensor run(Ort::Session& session, std::vector<Tensor> inputs) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
        values.push_back(
            Ort::Value::CreateTensor<float>(memory, inputs[i].data.data(), inputs[i].data.size(),
                                            inputs[i].shape.data(), inputs[i].shape.size()));
        names.push_back("x" + std::to_string(i));
    }
    std::vector<const char*> in_names;
    for (auto& n : names)
        in_names.push_back(n.c_str());
    const char* out_name = "y";
    auto out = session.Run(Ort::RunOptions{nullptr}, in_names.data(), values.data(), values.size(),
                           &out_name, 1);
    Tensor t;
    t.shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
    const float* p = out[0].GetTensorData<float>();
    t.data.assign(p, p + out[0].GetTensorTypeAndShapeInfo().GetElementCount());
    return t;
}

Tensor run(const char* model, std::vector<Tensor> inputs) {
    auto session = open(fixtures() / model);
    return run(session, std::move(inputs));
}

// The error text of a run that must fail, "" when it succeeds.
std::string run_error(const char* model, std::vector<Tensor> inputs) {
    try {
        run(model, std::move(inputs));
    } catch (const Ort::Exception& e) {
        return e.what();
    }
    return "";
}

// clang-format off
Tensor matrix(float a, float b, float tx, float c, float d, float ty) {
    return {{1, 4, 4}, {a, b, 0, tx,
                        c, d, 0, ty,
                        0, 0, 1, 0,
                        0, 0, 0, 1}};
}
// clang-format on

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want,
                     float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

// --- hand-computed cases ---------------------------------------------------------------

TEST(MediapipeOps, TransformLandmarksUsesTwoRowsAndKeepsZ) {
    // Turn a quarter and double, then move by (3, 4); the third column multiplies
    // z = 0 and must not count.
    const Tensor m = {{1, 4, 4}, {0, -2, 9, 3, 2, 0, 9, 4, 0, 0, 1, 0, 0, 0, 0, 1}};
    const Tensor flat = run("transform_landmarks.onnx", {{{1, 2, 2}, {1, 0, 2, 5}}, m});
    EXPECT_EQ(flat.shape, (std::vector<int64_t>{1, 2, 2}));
    expect_near_all(flat.data, {3, 6, -7, 8}, 1e-6f);
    const Tensor deep = run("transform_landmarks.onnx", {{{1, 2, 3}, {1, 0, 7, 2, 5, -1}}, m});
    expect_near_all(deep.data, {3, 6, 7, -7, 8, -1}, 1e-6f);
}

// Six landmarks: 0 and 1 set the rotation, 2..5 are the corners of a rectangle
// 4 wide and 2 high around (5, 6) (the model's subset is 2..5).
Tensor rectangle_landmarks(float lx, float ly, float rx, float ry) {
    return {{1, 6, 3}, {lx, ly, 0, rx, ry, 0, 3, 5, 0, 7, 5, 0, 3, 7, 0, 7, 7, 0}};
}

TEST(MediapipeOps, TransformMatrixFromLevelAndTurnedLandmarks) {
    // Level: scale 1.5 * size / 16 on each axis, and the crop's centre (8, 8) lands
    // on the rectangle's centre.
    {
        const Tensor t = run("to_matrix.onnx", {rectangle_landmarks(0, 1, 10, 1)});
        EXPECT_EQ(t.shape, (std::vector<int64_t>{1, 4, 4}));
        const float sx = 1.5f * 4 / 16, sy = 1.5f * 2 / 16;
        expect_near_all(
            t.data, {sx, 0, 0, 5 - 8 * sx, 0, sy, 0, 6 - 8 * sy, 0, 0, 1, 0, 0, 0, 0, 1}, 1e-5f);
    }
    // Left to right pointing down the picture: the box is measured turned a quarter,
    // so its width comes from the picture's height, and the crop's x axis runs down.
    {
        const Tensor t = run("to_matrix.onnx", {rectangle_landmarks(1, 0, 1, 10)});
        const float sx = 1.5f * 2 / 16, sy = 1.5f * 4 / 16;
        expect_near_all(
            t.data, {0, -sy, 0, 5 + 8 * sy, sx, 0, 0, 6 - 8 * sx, 0, 0, 1, 0, 0, 0, 0, 1}, 1e-5f);
    }
}

// 3 x 3 input holding 10 y + x in channel 0 and its negative in channel 1: bilinear
// sampling of a linear picture gives the picture's value at the point.
Tensor ramp() {
    Tensor t{{1, 3, 3, 2}, {}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            t.data.push_back(10.0f * y + x);
            t.data.push_back(-(10.0f * y + x));
        }
    return t;
}

TEST(MediapipeOps, BilinearSamplesPixelCentresAndZeroesOutside) {
    // The identity gives the input back, the last row and column included (their
    // right and lower neighbours lie outside, with weight 0).
    const Tensor same = run("bilinear_3x3.onnx", {ramp(), matrix(1, 0, 0, 0, 1, 0)});
    EXPECT_EQ(same.shape, (std::vector<int64_t>{1, 3, 3, 2}));
    expect_near_all(same.data, ramp().data, 1e-6f);

    // Half scale moved by half a pixel: output pixel (x, y) samples the input at
    // (0.5 x + 0.25, 0.5 y + 0.25); x = 4 reaches 2.25, outside the input's last
    // pixel, and gives 0, as does row 4.
    const Tensor half = run("bilinear_5x5.onnx", {ramp(), matrix(0.5f, 0, 0.5f, 0, 0.5f, 0.5f)});
    EXPECT_EQ(half.shape, (std::vector<int64_t>{1, 5, 5, 2}));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const float v = y == 4 || x == 4 ? 0.0f : 10 * (0.5f * y + 0.25f) + 0.5f * x + 0.25f;
            EXPECT_NEAR(half.data[(y * 5 + x) * 2], v, 1e-5f) << x << "," << y;
            EXPECT_NEAR(half.data[(y * 5 + x) * 2 + 1], -v, 1e-5f) << x << "," << y;
        }

    // Sampling a quarter pixel before the first: outside, not a blend with zero.
    const Tensor before = run("bilinear_3x3.onnx", {ramp(), matrix(1, 0, -0.25f, 0, 1, 0)});
    EXPECT_EQ(before.data[0], 0.0f);
    EXPECT_NEAR(before.data[2], 0.75f, 1e-6f);
}

// --- against the NumPy reference on random inputs --------------------------------------

std::vector<int64_t> parse_shape(const std::string& text) {
    std::vector<int64_t> shape;
    std::stringstream s(text);
    std::string part;
    while (std::getline(s, part, 'x'))
        shape.push_back(std::stoll(part));
    return shape;
}

Tensor read_tensor(const std::filesystem::path& file, const std::string& shape_text) {
    Tensor t{parse_shape(shape_text), {}};
    int64_t n = 1;
    for (int64_t d : t.shape)
        n *= d;
    t.data.resize(static_cast<size_t>(n));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(t.data.data()), static_cast<std::streamsize>(n * 4));
    EXPECT_TRUE(in.good()) << file;
    return t;
}

TEST(MediapipeOps, KernelsMatchTheReferenceOnRandomCases) {
    std::ifstream list(fixtures() / "cases.txt");
    ASSERT_TRUE(list.good()) << "no fixtures in " << fixtures();
    std::string line;
    int cases = 0;
    while (std::getline(list, line)) {
        std::stringstream s(line);
        std::vector<std::string> f;
        for (std::string w; s >> w;)
            f.push_back(w);
        ASSERT_GE(f.size(), 4u) << line;
        SCOPED_TRACE(f[0]);
        std::vector<Tensor> inputs;
        for (size_t i = 2; i + 1 < f.size(); ++i)
            inputs.push_back(
                read_tensor(fixtures() / (f[0] + ".in" + std::to_string(i - 2)), f[i]));
        const Tensor want = read_tensor(fixtures() / (f[0] + ".out"), f.back());
        const Tensor got = run(f[1].c_str(), inputs);
        EXPECT_EQ(got.shape, want.shape);
        // The same float steps as the reference: equal here to the last bit; only cos, sin
        // and atan2 of another maths library could differ by an ulp.
        float largest = 0;
        for (float v : want.data)
            largest = std::max(largest, std::abs(v));
        expect_near_all(got.data, want.data, 2e-6f * std::max(1.0f, largest));
        ++cases;
    }
    EXPECT_EQ(cases, 7);
}

// --- bad input -------------------------------------------------------------------------

TEST(MediapipeOps, WrongShapesAreRefusedWithTheirReason) {
    const Tensor m = matrix(1, 0, 0, 0, 1, 0);
    struct Case {
        const char* model;
        std::vector<Tensor> inputs;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"transform_landmarks.onnx", {{{1, 2, 4}, std::vector<float>(8)}, m}, "[1,N,2] or [1,N,3]"},
        {"transform_landmarks.onnx", {{{2, 1, 2}, std::vector<float>(4)}, m}, "[1,N,2] or [1,N,3]"},
        {"transform_landmarks.onnx",
         {{{1, 1, 2}, {0, 0}}, {{1, 3, 3}, std::vector<float>(9)}},
         "[1,4,4] matrix, not [1,3,3]"},
        {"to_matrix.onnx", {{{1, 6, 2}, std::vector<float>(12)}}, "[1,N,3], not [1,6,2]"},
        // The subset reaches landmark 5 of 4.
        {"to_matrix.onnx", {{{1, 4, 3}, std::vector<float>(12)}}, "out of range for 4 landmarks"},
        {"bilinear_3x3.onnx", {{{3, 3, 2}, std::vector<float>(18)}, m}, "[1,H,W,C], not [3,3,2]"},
        {"bilinear_3x3.onnx", {ramp(), {{16}, std::vector<float>(16)}}, "[1,4,4] matrix"},
    };
    for (const auto& c : cases) {
        const std::string error = run_error(c.model, c.inputs);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.model << ": " << error;
    }
}

TEST(MediapipeOps, MissingOrEmptyOptionsStopTheSessionWithTheirName) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"to_matrix_no_scale.onnx",
         "Landmarks2TransformMatrix: missing real attribute \"scale_x\""},
        {"to_matrix_empty_subset.onnx", "Landmarks2TransformMatrix: subset_idxs is empty"},
        {"bilinear_no_height.onnx",
         "TransformTensorBilinear: missing integer attribute \"output_height\""},
        // The mesh samples 16 x 16; a crop this size took almost a minute for nothing.
        {"bilinear_huge.onnx", "TransformTensorBilinear: output 40000 x 40000 is over 1024 x 1024"},
    };
    for (const auto& [model, says] : cases) {
        std::string error;
        try {
            auto session = open(fixtures() / model);
            run(session, {rectangle_landmarks(0, 1, 10, 1), matrix(1, 0, 0, 0, 1, 0)});
        } catch (const Ort::Exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(says), std::string::npos) << model << ": " << error;
    }
}

TEST(MediapipeOps, NonFiniteSamplingPointsGiveZeros) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Tensor& m : {matrix(nan, 0, 0, 0, 1, 0), matrix(1, 0, inf, 0, 1, -inf)}) {
        const Tensor t = run("bilinear_3x3.onnx", {ramp(), m});
        for (float v : t.data)
            EXPECT_EQ(v, 0.0f);
    }
}

TEST(MediapipeOps, OneDomainServesManySessions) {
    // Registered once per process; sessions made from separate options share it.
    auto a = open(fixtures() / "transform_landmarks.onnx");
    auto b = open(fixtures() / "bilinear_3x3.onnx");
    EXPECT_EQ(run(a, {{{1, 1, 2}, {1, 2}}, matrix(1, 0, 1, 0, 1, 1)}).data,
              (std::vector<float>{2, 3}));
    EXPECT_EQ(run(b, {ramp(), matrix(1, 0, 0, 0, 1, 0)}).data, ramp().data);
}

} // namespace
} // namespace lumivane::tracking::landmarks
