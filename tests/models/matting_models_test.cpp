// The generated matting models behave as the matting code's tests rely on:
// the contract's names and types, pha from the red channel, and states that
// come back one higher.
#include "onnx/runtime.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lumivane::test::binary_dir;
using lumivane::test::source_dir;

// The order is a contract with run(), which fills its inputs by position under these names. Index
// 5, the ratio, is also the one the precision check treats apart.
constexpr std::array<const char*, 6> kInputs{"src", "r1i", "r2i", "r3i", "r4i", "downsample_ratio"};
constexpr std::array<const char*, 6> kOutputs{"fgr", "pha", "r1o", "r2o", "r3o", "r4o"};
// By position, the channels of r1o to r4o. The states go in as 1x1x1x1 and come back with these
// channel counts.
constexpr std::array<int64_t, 4> kStateChannels{16, 20, 40, 64};

struct ModelCase {
    const char* file;
    ONNXTensorElementDataType elem;
};

// gtest prints a test parameter through this operator, so a failure names the model file instead
// of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
    return os << c.file;
}

Ort::Session open_session(const std::filesystem::path& path) {
    Ort::SessionOptions opts;
    opts.SetIntraOpNumThreads(1);
    return Ort::Session(lumivane::onnx::env(), path.c_str(), opts);
}

// A tensor of the given precision holding `values` (rounded to half precision where asked).
Ort::Value make_tensor(ONNXTensorElementDataType elem, const std::vector<int64_t>& shape,
                       const std::vector<float>& values) {
    // The tensor owns memory from this allocator, so it outlives `values`. The shape must hold at
    // least values.size() elements, since the copies below write as many as `values` has.
    Ort::AllocatorWithDefaultOptions alloc;
    auto t = Ort::Value::CreateTensor(alloc, shape.data(), shape.size(), elem);
    if (elem == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        auto* p = t.GetTensorMutableData<Ort::Float16_t>();
        for (size_t i = 0; i < values.size(); ++i)
            p[i] = Ort::Float16_t(values[i]);
    } else {
        auto* p = t.GetTensorMutableData<float>();
        std::copy(values.begin(), values.end(), p);
    }
    return t;
}

// Widening half precision to float is exact, so the callers may compare the results with plain
// equality.
std::vector<float> to_floats(const Ort::Value& t) {
    auto info = t.GetTensorTypeAndShapeInfo();
    std::vector<float> out(info.GetElementCount());
    if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        const auto* p = t.GetTensorData<Ort::Float16_t>();
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = p[i].ToFloat();
    } else {
        const auto* p = t.GetTensorData<float>();
        std::copy(p, p + out.size(), out.begin());
    }
    return out;
}

std::vector<int64_t> shape_of(const Ort::Value& t) {
    return t.GetTensorTypeAndShapeInfo().GetShape();
}

class GeneratedMattingModel : public ::testing::TestWithParam<ModelCase> {
protected:
    std::filesystem::path path() const { return binary_dir() / "test-models" / GetParam().file; }

    // One run; `states` are replaced by the model's output states.
    std::vector<Ort::Value> run(Ort::Session& s, Ort::Value& src, std::vector<Ort::Value>& states) {
        // Ort::Value can be moved but not copied, so the inputs are lent to this vector in kInputs
        // order: src, four states, ratio.
        std::vector<Ort::Value> in;
        in.push_back(std::move(src));
        for (auto& st : states)
            in.push_back(std::move(st));
        const std::vector<int64_t> one{1};
        // Single precision for both models, whatever GetParam().elem is, because the ratio input
        // has that type in each.
        in.push_back(make_tensor(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, one, {0.25f}));
        auto out = s.Run(Ort::RunOptions{nullptr}, kInputs.data(), in.data(), in.size(),
                         kOutputs.data(), kOutputs.size());
        // Hands the frame back to the caller; the old states stay in `in` and are freed with it.
        src = std::move(in[0]);
        states.clear();
        // Outputs 0 and 1 are fgr and pha, so the states start at 2. After the move out[2] to
        // out[5] are empty, and callers read those results from `states`.
        for (size_t k = 2; k < out.size(); ++k)
            states.push_back(std::move(out[k]));
        return out;
    }

    std::vector<Ort::Value> zero_states() const {
        std::vector<Ort::Value> st;
        // A single zero per state is enough to start with: the frame size and the channel count
        // need not be known before the first run.
        for (int k = 0; k < 4; ++k)
            st.push_back(make_tensor(GetParam().elem, {1, 1, 1, 1}, {0.f}));
        return st;
    }
};

TEST_P(GeneratedMattingModel, HasTheContractNamesAndPrecisions) {
    ASSERT_TRUE(std::filesystem::exists(path())) << path();
    auto s = open_session(path());
    Ort::AllocatorWithDefaultOptions alloc;
    ASSERT_EQ(s.GetInputCount(), kInputs.size());
    for (size_t i = 0; i < kInputs.size(); ++i) {
        EXPECT_STREQ(s.GetInputNameAllocated(i, alloc).get(), kInputs[i]);
        // The shape info is a view into the temporary type info, so the element type is taken out
        // within the same expression.
        const auto elem = s.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType();
        // The ratio stays single precision in the half-precision model.
        const auto want = i == 5 ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : GetParam().elem;
        EXPECT_EQ(elem, want) << kInputs[i];
    }
    ASSERT_EQ(s.GetOutputCount(), kOutputs.size());
    for (size_t i = 0; i < kOutputs.size(); ++i) {
        EXPECT_STREQ(s.GetOutputNameAllocated(i, alloc).get(), kOutputs[i]);
        EXPECT_EQ(s.GetOutputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType(),
                  GetParam().elem)
            << kOutputs[i];
    }
    // Height and width are free, so any working size runs.
    const auto src_shape = s.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    ASSERT_EQ(src_shape.size(), 4u);
    EXPECT_EQ(src_shape[1], 3);
    // ONNX Runtime reports a free dimension as a negative number, whereas a fixed one would be its
    // positive size.
    EXPECT_LT(src_shape[2], 0);
    EXPECT_LT(src_shape[3], 0);
}

TEST_P(GeneratedMattingModel, PassesPlanesThroughAndCountsStatesAcrossRuns) {
    auto s = open_session(path());
    auto states = zero_states();

    // Two frame sizes in one sequence; every value distinct so a plane mix-up shows.
    for (auto [h, w, want_state] : {std::tuple{4, 6, 1.f}, std::tuple{6, 10, 2.f}}) {
        SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w));
        const int64_t plane = int64_t(h) * w;
        std::vector<float> values(size_t(3 * plane));
        // The larger frame has 3 * 6 * 10 = 180 values, below 251, so none repeats. Multiples of
        // 1/256 under 1 also fit half precision without rounding.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(i % 251) / 256.f;
        auto src = make_tensor(GetParam().elem, {1, 3, h, w}, values);
        // Read back from the tensor, so the expected values have been through the same precision
        // as the model's input.
        const auto sent = to_floats(src);

        auto out = run(s, src, states);
        EXPECT_EQ(shape_of(out[0]), (std::vector<int64_t>{1, 3, h, w}));
        EXPECT_EQ(to_floats(out[0]), sent);
        EXPECT_EQ(shape_of(out[1]), (std::vector<int64_t>{1, 1, h, w}));
        // Planes lie one after another, so red is the first h * w values: 24 of the 72 in the 4x6
        // frame.
        EXPECT_EQ(to_floats(out[1]), std::vector<float>(sent.begin(), sent.begin() + plane));
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(shape_of(states[k]), (std::vector<int64_t>{1, kStateChannels[k], 1, 1}));
            EXPECT_EQ(to_floats(states[k]),
                      std::vector<float>(size_t(kStateChannels[k]), want_state))
                << "r" << k + 1 << "o";
        }
    }

    // Fresh zero states start the count again.
    states = zero_states();
    auto src = make_tensor(GetParam().elem, {1, 3, 2, 2}, std::vector<float>(12, 0.5f));
    run(s, src, states);
    // The last state has 64 channels. A count left over from the runs above would give 3 here, not
    // 1.
    EXPECT_EQ(to_floats(states[3]), std::vector<float>(64, 1.f));
}

INSTANTIATE_TEST_SUITE_P(
    Precisions, GeneratedMattingModel,
    ::testing::Values(ModelCase{"matting_test_fp32.onnx", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT},
                      ModelCase{"matting_test_fp16.onnx", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16}),
    [](const auto& info) {
        // The returned text becomes the suffix of the test's name, where gtest accepts only
        // letters, digits and underscores, so the file name would not do.
        return std::string(info.param.elem == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? "fp16"
                                                                                    : "fp32");
    });

// run.sh's demo folder uses the published file names.
TEST(GeneratedMattingModels, ShippedNamesOpenAsSessions) {
    lumivane::test::TempDir dir;
    // Only standard output is dropped; what the script writes to standard error still reaches the
    // test log.
    const auto cmd = (source_dir() / "scripts" / "make_test_models").string() + " '" +
                     dir.path().string() + "' --shipped-names >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* f : {"rvm_mobilenetv3_fp32.onnx", "rvm_mobilenetv3_fp16.onnx"}) {
        // Opening the session is itself part of the test, as ONNX Runtime throws when a model is
        // absent or cannot be loaded.
        auto s = open_session(dir.path() / f);
        EXPECT_EQ(s.GetInputCount(), kInputs.size()) << f;
    }
}

} // namespace
