// The model rewritten for the CPU: what is rewritten (the decoder's cut
// upsamplings and their joins as one operator, padded to the convolution
// after them, a guided filter's resized product and sum as one, box filters
// as pools, other linear resizes as our own), and that the rewritten model
// gives what the model as its file has it gives.
#include "onnx/cpu_rewrite.h"
#include "onnx/model_split.h"
#include "onnx/own_ops.h"
#include "onnx/runtime.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace lumivane::onnx {
namespace {

using ::testing::HasSubstr;

std::string model_bytes(const char* name) {
    const auto path = test::binary_dir() / "test-models" / name;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Input {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

Input random_input(std::vector<std::int64_t> shape, unsigned seed) {
    Input in{std::move(shape), {}};
    std::size_t n = 1;
    for (auto d : in.shape)
        n *= static_cast<std::size_t>(d);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    in.values.resize(n);
    for (auto& v : in.values)
        v = value(rng);
    return in;
}

// Every output of the model on x, skip and s, flattened.
std::vector<std::vector<float>> run(const std::string& model, std::array<Input, 3> inputs) {
    Ort::SessionOptions so;
    add_own_ops(so);
    so.SetIntraOpNumThreads(3);
    Ort::Session session(env(), model.data(), model.size(), so);
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    for (auto& in : inputs)
        values.push_back(Ort::Value::CreateTensor<float>(memory, in.values.data(), in.values.size(),
                                                         in.shape.data(), in.shape.size()));
    const char* names[] = {"x", "skip", "s"};
    Ort::AllocatorWithDefaultOptions alloc;
    std::vector<std::string> out_names;
    std::vector<const char*> out_ptrs;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        out_names.push_back(session.GetOutputNameAllocated(i, alloc).get());
    for (const auto& n : out_names)
        out_ptrs.push_back(n.c_str());
    auto outs = session.Run(Ort::RunOptions{nullptr}, names, values.data(), values.size(),
                            out_ptrs.data(), out_ptrs.size());
    std::vector<std::vector<float>> result;
    for (auto& o : outs) {
        const auto info = o.GetTensorTypeAndShapeInfo();
        const float* p = o.GetTensorData<float>();
        result.emplace_back(p, p + info.GetElementCount());
    }
    return result;
}

TEST(CpuRewrite, TheCutUpsamplingsJoinTheBoxFiltersPoolAndBothGiveWhatTheRuntimeGives) {
    const std::string original = model_bytes("cpu_rewrite_fp32.onnx");
    if (original.empty())
        GTEST_SKIP() << "generated test models are missing";
    const RewrittenModel rewritten = rewrite_for_cpu(original);
    // The height-first and the width-first join and the one before a
    // convolution, which alone is padded; not the nearest-neighbour one, nor
    // the one whose cut is read twice. The guided filter's step whose
    // product nothing else reads. The box, not the look-alike. The two
    // resizes to constant sizes, not those to sizes read at run time.
    ASSERT_EQ(rewritten.joins, 3);
    ASSERT_EQ(rewritten.padded, 1);
    ASSERT_EQ(rewritten.affines, 1);
    ASSERT_EQ(rewritten.resizes, 3);
    ASSERT_EQ(rewritten.pools, 1);

    struct Size {
        std::int64_t n, h, w, out_h, out_w;
    };
    // Cut by one row and column, not cut, cut by one row only, one pixel;
    // to the guided filter's step these are a resize by 9/5 x 13/7, by two,
    // by 5/3 x 2 and none; to the plain resize to 7 x 5, by 7/5 x 5/7,
    // 7/4 x 5/6, 7/3 x 5/4 and 7 x 5, and the one to 8 x 12 doubles the
    // second size.
    for (const Size& z :
         {Size{1, 5, 7, 9, 13}, Size{2, 4, 6, 8, 12}, Size{1, 3, 4, 5, 8}, Size{1, 1, 1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << z.n << " x " << z.h << " x " << z.w << " -> "
                                          << z.out_h << " x " << z.out_w);
        const std::array<Input, 3> inputs{random_input({z.n, 8, z.h, z.w}, 1),
                                          random_input({z.n, 8, z.out_h, z.out_w}, 2),
                                          random_input({z.n, 3, z.out_h, z.out_w}, 3)};
        const auto want = run(original, inputs);
        const auto got = run(rewritten.model, inputs);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t o = 0; o < want.size(); ++o) {
            ASSERT_EQ(got[o].size(), want[o].size()) << "output " << o;
            float worst = 0.0f;
            for (std::size_t i = 0; i < want[o].size(); ++i)
                worst = std::max(worst, std::abs(got[o][i] - want[o][i]));
            // The padded convolution (output 5) sums its 99 terms in another order.
            EXPECT_LE(worst, o == 5 ? 1e-5f : 1e-6f) << "output " << o;
        }
    }
}

TEST(CpuRewrite, AJoinedTensorOfAnotherSizeFailsTheRunAsTheJoinWould) {
    const std::string original = model_bytes("cpu_rewrite_fp32.onnx");
    if (original.empty())
        GTEST_SKIP() << "generated test models are missing";
    const RewrittenModel rewritten = rewrite_for_cpu(original);
    ASSERT_GT(rewritten.joins, 0);
    // skip one row short of s.
    const std::array<Input, 3> inputs{random_input({1, 8, 4, 6}, 1), random_input({1, 8, 7, 12}, 2),
                                      random_input({1, 3, 8, 12}, 3)};
    EXPECT_THROW(run(original, inputs), Ort::Exception);
    try {
        run(rewritten.model, inputs);
        ADD_FAILURE() << "the joined model ran";
    } catch (const Ort::Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("joined tensor's size differs"));
    }
}

TEST(CpuRewrite, OtherModelsAndOtherBytesAreLeftAlone) {
    const std::string plain = model_bytes("matting_split_fp32.onnx");
    const std::string half = model_bytes("matting_test_fp16.onnx");
    // The rewrite's patterns, with the weights in a file beside the model.
    const std::string external = model_bytes("cpu_rewrite_external_fp32.onnx");
    if (plain.empty() || half.empty() || external.empty())
        GTEST_SKIP() << "generated test models are missing";
    EXPECT_FALSE(rewrite_for_cpu(plain).changed());
    EXPECT_FALSE(rewrite_for_cpu(half).changed());
    EXPECT_FALSE(rewrite_for_cpu(external).changed());
    EXPECT_FALSE(rewrite_for_cpu("not a model").changed());
    EXPECT_FALSE(rewrite_for_cpu(std::string_view(plain).substr(0, plain.size() / 2)).changed());
}

// A joined model still splits: the join is a node like any other, and the
// parts open with our operator registered.
TEST(CpuRewrite, AJoinedModelSplitsAfterItsOutputs) {
    const std::string original = model_bytes("cpu_rewrite_fp32.onnx");
    if (original.empty())
        GTEST_SKIP() << "generated test models are missing";
    const RewrittenModel rewritten = rewrite_for_cpu(original);
    ASSERT_EQ(rewritten.joins, 3);
    const SplitResult split = split_model_after(rewritten.model, {"joined_a"});
    ASSERT_TRUE(split.model) << split.why_not;
    Ort::SessionOptions so;
    add_own_ops(so);
    const std::string& front = split.model->front();
    Ort::Session front_session(env(), front.data(), front.size(), so);
    // The cut as the front gives it (the ends go over as integers).
    std::vector<CutType> types;
    for (std::size_t i = split.model->front_outputs().size(); i < front_session.GetOutputCount();
         ++i) {
        const Ort::TypeInfo type = front_session.GetOutputTypeInfo(i);
        const auto info = type.GetTensorTypeAndShapeInfo();
        types.push_back(CutType{info.GetElementType(), info.GetShape(), true});
    }
    ASSERT_EQ(types.size(), split.model->cut().size());
    const std::string back = split.model->back(types);
    EXPECT_NO_THROW(Ort::Session(env(), back.data(), back.size(), so));
}

} // namespace
} // namespace lumivane::onnx
