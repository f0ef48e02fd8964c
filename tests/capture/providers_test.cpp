// Execution providers whose libraries this machine lacks. Its own program:
// the runtime's environment and what was reported are per process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "capture/matting_session.h"
#include "capture/onnx_env.h"
#include "test_support.h"

namespace lumivane::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

int lines_with(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(needle) != std::string::npos;
    return n;
}

TEST(Providers, OneThatCannotLoadIsDroppedWithOnePlainLine) {
    const auto model = test::binary_dir() / "test-models" / "matting_test_fp32.onnx";
    if (!std::filesystem::exists(model))
        GTEST_SKIP() << "generated test models are missing";
    // The program has its runtime environment before it looks at providers.
    onnx_env();

    CaptureStdout();
    CaptureStderr();
    const auto listed = available_providers();
    auto session = create_matting_session(
        model.string(), SessionSettings{},
        {{"CUDAExecutionProvider", cuda_provider_options(false)}, {"CPUExecutionProvider", {}}});
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();

    if (std::find(listed.begin(), listed.end(), "CUDAExecutionProvider") != listed.end())
        GTEST_SKIP() << "this machine has a working CUDA provider";
    EXPECT_EQ(session->providers(), (std::vector<std::string>{"CPUExecutionProvider"}));
    EXPECT_THAT(err, Not(HasSubstr("providers_shared"))) << err;
    EXPECT_THAT(err, Not(HasSubstr("\x1b["))) << "no coloured runtime lines";
    EXPECT_THAT(out, Not(HasSubstr("providers_shared"))) << out;
    EXPECT_EQ(lines_with(out, "CUDAExecutionProvider"), 1) << out;
    EXPECT_NE(std::find(listed.begin(), listed.end(), "CPUExecutionProvider"), listed.end());
}

} // namespace
} // namespace lumivane::capture
