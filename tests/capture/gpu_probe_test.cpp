/*
 * Checks how a GPU's name and class are found by running nvidia-smi programs in order, and how the
 * result steers the status text, the CUDA options and the choice to fall back to the CPU. The
 * probe tests write small shell scripts into a temporary folder and point the search at them, so
 * the answers do not depend on the machine's own GPU. The other tests pass fixed values straight
 * to functions and need no set-up.
 */
#include "capture/gpu_probe.h"
#include "capture/matting_session.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace lumivane::capture;
namespace fs = std::filesystem;

namespace {

// A stand-in nvidia-smi: answers only the GPU-name query, with `body` as the
// rest of the script.
void write_fake_smi(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path);
    // The guard makes the script exit with 7 unless it gets exactly the two expected arguments, so
    // a probe that asks in another way sees a failing program instead of a name.
    f << "#!/bin/sh\n"
         "[ \"$1\" = \"--query-gpu=name\" ] && [ \"$2\" = \"--format=csv,noheader\" ] "
         "&& [ $# -eq 2 ] || exit 7\n"
      << body << "\n";
    // Closing writes out the buffered text before the script is made executable and run.
    f.close();
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

TEST(GpuProbe, NameAndCardClassFromTheFirstProgramThatAnswers) {
    struct Case {
        const char* what;
        // Script bodies for the four places; nullptr: no program there.
        const char* bodies[4];
        std::string name;
        bool is_rtx;
    } cases[] = {
        {"rtx",
         {"echo 'NVIDIA GeForce RTX 3060'", nullptr, nullptr, nullptr},
         "NVIDIA GeForce RTX 3060",
         true},
        {"gtx",
         {"echo 'NVIDIA GeForce GTX 1660'", nullptr, nullptr, nullptr},
         "NVIDIA GeForce GTX 1660",
         false},
        {"lower-case rtx",
         {"echo 'nvidia geforce rtx 2080'", nullptr, nullptr, nullptr},
         "nvidia geforce rtx 2080",
         true},
        {"two gpus: the first counts",
         {"printf 'NVIDIA GeForce GTX 1660\\r\\nNVIDIA GeForce RTX 3090\\r\\n'", nullptr, nullptr,
          nullptr},
         "NVIDIA GeForce GTX 1660",
         false},
        {"surrounding blanks",
         {"printf '\\n  Quadro RTX 4000  \\n\\n'", nullptr, nullptr, nullptr},
         "Quadro RTX 4000",
         true},
        {"empty output",
         {"exit 0", "echo 'NVIDIA GeForce RTX 3060'", nullptr, nullptr},
         default_gpu_name,
         false},
        {"only the third place",
         {nullptr, nullptr, "echo 'NVIDIA RTX A2000'", nullptr},
         "NVIDIA RTX A2000",
         true},
        {"non-zero exit is passed over",
         {"echo 'NVIDIA GeForce RTX 3060'; exit 9", "echo 'Tesla T4'", nullptr, nullptr},
         "Tesla T4",
         false},
        {"a hang is ended by the time-out",
         {"sleep 30; echo 'NVIDIA GeForce RTX 3060'", nullptr, nullptr, "echo 'Tesla T4'"},
         "Tesla T4",
         false},
        {"nothing anywhere", {nullptr, nullptr, nullptr, nullptr}, default_gpu_name, false},
        {"every program fails",
         {"exit 1", "exit 2", "kill -9 $$", "exit 255"},
         default_gpu_name,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lumivane::test::TempDir dir;
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(bin);
        GpuProbeConfig config;
        config.search_path = "relative:" + bin.string(); // relative entries are ignored
        config.locations = {"nvidia-smi", (dir.path() / "a/nvidia-smi").string(),
                            (dir.path() / "b/nvidia-smi").string(),
                            (dir.path() / "c/nvidia-smi").string()};
        // Far below the 30 seconds the hanging script sleeps, so that case has to give up on the
        // first place and go on to the fourth.
        config.timeout_s = 0.5;
        // Must keep the same order as config.locations, or a script would land in a different
        // place from the one its case describes.
        const fs::path places[4] = {bin / "nvidia-smi", config.locations[1], config.locations[2],
                                    config.locations[3]};
        for (int i = 0; i < 4; ++i)
            if (c.bodies[i])
                write_fake_smi(places[i], c.bodies[i]);
        const GpuProbe probe = probe_gpu(config);
        EXPECT_EQ(probe.gpu_name, c.name);
        EXPECT_EQ(probe.is_rtx, c.is_rtx);
        // No case expects a real card with the default name, so a name other than the default
        // stands for a found GPU.
        EXPECT_EQ(probe.found, c.name != default_gpu_name) << "a GPU is there when one is named";
    }
}

TEST(GpuProbe, AFileThatIsNotExecutableIsPassedOver) {
    lumivane::test::TempDir dir;
    const fs::path p = dir.path() / "nvidia-smi";
    write_fake_smi(p, "echo 'NVIDIA GeForce RTX 3060'");
    // The script would answer correctly if run, so taking away its execute permission is the only
    // reason for the default name.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    GpuProbeConfig config;
    config.locations = {p.string()};
    config.search_path = "";
    EXPECT_EQ(probe_gpu(config).gpu_name, default_gpu_name);
}

TEST(AccelerationStatus, FollowsTheProbeTable) {
    GpuProbe rtx{"NVIDIA GeForce RTX 3060", true};
    GpuProbe gtx{"NVIDIA GeForce GTX 1660", false};
    auto s = acceleration_status(true, rtx);
    EXPECT_EQ(s.status_msg, "NVIDIA RTX ENABLED (NVIDIA GeForce RTX 3060)");
    EXPECT_EQ(s.status_color, "#00FF00");
    s = acceleration_status(true, gtx);
    EXPECT_EQ(s.status_msg, "GTX Fallback (NVIDIA GeForce GTX 1660)");
    EXPECT_EQ(s.status_color, "#00FF00");
    // Without acceleration the card plays no part: both probes must give the same text and colour.
    for (const auto& g : {rtx, gtx}) {
        s = acceleration_status(false, g);
        EXPECT_EQ(s.status_msg, "HARDWARE ACCELERATION NOT FOUND (CPU Fallback)");
        EXPECT_EQ(s.status_color, "#E74C3C");
    }
}

TEST(MattingSessionSetup, CudaOptionsByCardClass) {
    using Map = std::map<std::string, std::string>;
    // Copying into a sorted map makes the comparison independent of the order of the options, but
    // a key listed twice would go unnoticed.
    auto as_map = [](const auto& v) { return Map(v.begin(), v.end()); };
    // The memory limits are in bytes: 6442450944 is 6 x 1024^3 for an RTX card and 4294967296 is 4
    // x 1024^3 for others. The latter is 2^32, one more than an unsigned 32-bit number can hold.
    EXPECT_EQ(as_map(cuda_provider_options(true)),
              (Map{{"device_id", "0"},
                   {"cudnn_conv_algo_search", "EXHAUSTIVE"},
                   {"arena_extend_strategy", "kNextPowerOfTwo"},
                   {"cudnn_conv_use_max_workspace", "1"},
                   {"gpu_mem_limit", "6442450944"}}));
    EXPECT_EQ(as_map(cuda_provider_options(false)),
              (Map{{"device_id", "0"},
                   {"cudnn_conv_algo_search", "DEFAULT"},
                   {"arena_extend_strategy", "kNextPowerOfTwo"},
                   {"gpu_mem_limit", "4294967296"}}));
    SessionSettings s;
    EXPECT_FALSE(s.profiling);
    EXPECT_EQ(s.log_severity_level, 3);
    // The exact size is checked first, so indexing entry 0 is valid and an added entry fails here
    // until the test is updated.
    ASSERT_EQ(s.config_entries.size(), 1u);
    EXPECT_EQ(s.config_entries[0].first, "session.intra_op.allow_spinning");
    EXPECT_EQ(s.config_entries[0].second, "0");
}

TEST(MattingSessionSetup, AcceleratorErrorsLeadToTheCpuChoice) {
    struct Case {
        const char* text;
        // True when the text points to the accelerator and not to the model: a missing model file
        // gives false, and so does an empty message.
        bool prompt;
    } cases[] = {
        {"CUDA provider silently failed and dropped to CPU.", true},
        {"CUDA_ERROR_NO_DEVICE", true},
        {"Failed to load library libonnxruntime_providers_shared.so", true},
        {"Unknown Provider Type: Foo", true},
        {"cuda error 35", false}, // CUDA is matched in capitals only
        {"Load model from /x/rvm.onnx failed: File doesn't exist", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_accelerator_error(c.text), c.prompt) << c.text;
}
