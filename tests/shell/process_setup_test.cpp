/*
 * Pins down the results and fallbacks of the start-up helpers that deal with environment
 * variables, DPI awareness, CUDA folders and resource paths. The environment test writes to the
 * real process environment. The other helpers get their surroundings as arguments, so versions,
 * folders and system calls are made up here and Windows paths are checked without Windows.
 */
#include "shell/process_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumivane::shell;

TEST(ProcessSetup, EnvironmentReplacesInheritedValues) {
    // Both variables start with values other than the expected ones, so a helper that only filled
    // in unset variables would fail here.
    setenv("OMP_NUM_THREADS", "8", 1);
    setenv("TF_CPP_MIN_LOG_LEVEL", "0", 1);
    apply_environment();
    EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "2");
    EXPECT_STREQ(std::getenv("TF_CPP_MIN_LOG_LEVEL"), "3");
    EXPECT_STREQ(std::getenv("OPENCV_VIDEOIO_MSMF_ENABLE_HW_TRANSFORMS"), "0");
    EXPECT_STREQ(std::getenv("TF_ENABLE_ONEDNN_OPTS"), "0");
}

TEST(ProcessSetup, DpiFallsBackOnlyWhenTheCallCannotBeMade) {
    int system_calls = 0;
    auto sys = [&] { ++system_calls; return true; };
    // The result tells which callable succeeded: 2 for the first, 1 for the second, 0 for neither.
    // The counter proves that the second is not tried after the first succeeds.
    EXPECT_EQ(apply_dpi_awareness([] { return true; }, sys), 2);
    EXPECT_EQ(system_calls, 0);
    EXPECT_EQ(apply_dpi_awareness([] { return false; }, sys), 1);
    EXPECT_EQ(system_calls, 1);
    // An exception from the first callable must not escape.
    EXPECT_EQ(apply_dpi_awareness([]() -> bool { throw 1; }, [] { return false; }), 0);
}

TEST(ProcessSetup, CudaFolderChoiceAndSearchPaths) {
    const std::string v118 = "C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA\\v11.8\\bin";
    const std::string v124 = "C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA\\v12.4\\bin";
    const std::string dnn = "C:\\Program Files\\NVIDIA\\CUDNN\\v9.21\\bin\\12.9\\x64";
    EXPECT_EQ(choose_cuda_folders("1.14.1", true).target_cuda, v118);
    EXPECT_EQ(choose_cuda_folders("1.15.0", true).target_cudnn, v118);
    EXPECT_EQ(choose_cuda_folders("1.20.0", true).target_cuda, v124);
    EXPECT_EQ(choose_cuda_folders("1.17.0", true).target_cudnn, dnn);
    EXPECT_EQ(choose_cuda_folders("1.30.0").target_cuda, "/usr/local/cuda-12.4/lib64");

    using O = std::optional<std::string>;
    struct Case {
        const char* name;
        O cuda, cudnn, inherited;
        std::string path;
        // For a folder ending in bin this is its parent, and it stays unset when there is no CUDA
        // folder, even if a cuDNN folder is given.
        O cuda_path;
    } cases[] = {
        {"1.14 same folder once", v118, v118, O("X"), v118 + ";X",
         O("C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA\\v11.8")},
        {"both folders", v124, dnn, O("X"), v124 + ";" + dnn + ";X",
         O("C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA\\v12.4")},
        {"PATH unset, cuda only", v124, std::nullopt, std::nullopt, v124 + ";",
         O("C:\\Program Files\\NVIDIA GPU Computing Toolkit\\CUDA\\v12.4")},
        {"cudnn only", std::nullopt, dnn, O("X"), dnn + ";X", std::nullopt},
        {"neither", std::nullopt, std::nullopt, O("X"), "X", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = compose_search_paths(c.cuda, c.cudnn, c.inherited, ';');
        EXPECT_EQ(p.path, c.path) << c.name;
        EXPECT_EQ(p.cuda_path, c.cuda_path) << c.name;
    }
    EXPECT_EQ(packaged_path("B", std::string("C;X"), ';'), "B;C;X");
    // With nothing inherited the separator still follows the folder.
    EXPECT_EQ(packaged_path("B", std::nullopt, ';'), "B;");
}

TEST(ProcessSetup, ResourcePathUsesBundleOrWorkingDirectory) {
    EXPECT_EQ(resource_path_in("", "/home/u/elsewhere", "flame.gif"), "/home/u/elsewhere/flame.gif");
    EXPECT_EQ(resource_path_in("/opt/lumivane/bundle", "/home/u", "flame.gif"),
              "/opt/lumivane/bundle/flame.gif");
    // The path is only joined, so a file that does not exist still gets one.
    EXPECT_EQ(resource_path_in("", "/tmp", "missing.onnx"), "/tmp/missing.onnx");
}
