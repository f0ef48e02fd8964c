/*
 * Drives the boot step that opens a matting session and, when no GPU session results, waits on a
 * splash for the user's choice. A harness supplies dummy model files and a scripted session
 * factory that records each attempt. A test sets the script, builds the boot object, arms a timer
 * that will click a button, and then calls run(), in that order, because run() does not return
 * from a prompt until something is clicked. The checks then compare the outcome, the files tried
 * and the exact splash lines. The last test swaps the script for the real runtime and generated
 * models.
 */
#include "shell/matting_boot.h"

#include "test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace lumivane::shell;
using lumivane::capture::MattingSession;
using lumivane::capture::ProviderRequest;
namespace fs = std::filesystem;

namespace {

// A session that only reports a provider list, since that list is what the boot step judges a
// session by here. It has no inputs, and run() returns no tensors, so no test may depend on
// inference through it.
class StubSession final : public MattingSession {
public:
    explicit StubSession(std::vector<std::string> p) : providers_(std::move(p)) {}
    const std::vector<lumivane::capture::InputInfo>& inputs() const override { return inputs_; }
    const std::vector<std::string>& providers() const override { return providers_; }
    std::vector<lumivane::capture::Tensor>
    run(const std::vector<lumivane::capture::NamedTensor>&) override {
        return {};
    }

private:
    std::vector<lumivane::capture::InputInfo> inputs_;
    std::vector<std::string> providers_;
};

// One call to the session factory: the bare file name, without the temporary folder that differs
// between runs, and the requested providers in order of preference.
struct Opened {
    std::string file;
    std::vector<std::string> providers;
};

// A splash column, a models folder and a session factory that answers from a
// script of outcomes.
struct Harness {
    lumivane::test::TempDir models;
    QWidget splash;
    // The layout belongs to the splash widget, which deletes it. Its initializer takes the address
    // of splash, so splash has to stay declared above it.
    QVBoxLayout* column = new QVBoxLayout(&splash);
    std::vector<std::string> lines;
    std::vector<Opened> opened;
    // Per file name: error text to throw, or empty for a session.
    std::map<std::string, std::string> failures;
    // What a session reports when more than one provider was requested. The CPU-only default
    // imitates a runtime that accepts a CUDA request and then quietly runs on the CPU.
    std::vector<std::string> active_providers{"CPUExecutionProvider"};
    std::vector<std::string> available{"CPUExecutionProvider"};
    // What a stand-in nvidia-smi names; empty: there is no NVIDIA GPU.
    std::string gpu;

    Harness() {
        // The content is never parsed, because the scripted factory opens no file. The files still
        // have to exist: a missing one ends the boot with an error before any session is
        // requested.
        for (const char* f : {kModelFp16, kModelFp32})
            std::ofstream(models.path() / f) << "model";
    }

    // The GPU name is read here, so a test must set it before calling boot(). The providers,
    // failures and active providers are read through `this` when the callbacks run, so a test can
    // still change them while the prompt is up.
    MattingBootServices services() {
        MattingBootServices s;
        s.probe.locations = {};
        if (!gpu.empty()) {
            const fs::path smi = models.path() / "nvidia-smi";
            // The temporary stream closes at the end of this statement, so the script is complete
            // and no longer open for writing when it is made executable and run.
            std::ofstream(smi) << "#!/bin/sh\necho '" << gpu << "'\n";
            fs::permissions(smi, fs::perms::owner_all);
            s.probe.locations = {smi.string()};
            s.probe.search_path = "";
        }
        s.providers = [this] { return available; };
        s.model_path = [this](const std::string& f) { return (models.path() / f).string(); };
        s.create_session =
            [this](const std::string& path, const lumivane::capture::SessionSettings&,
                   const std::vector<ProviderRequest>& req) -> std::shared_ptr<MattingSession> {
            Opened o{fs::path(path).filename().string(), {}};
            for (const auto& r : req)
                o.providers.push_back(r.name);
            // Recorded before the failure lookup, so attempts that throw count too. A test
            // expecting three entries may therefore have only two sessions that were really
            // created.
            opened.push_back(o);
            auto it = failures.find(o.file);
            if (it != failures.end())
                throw std::runtime_error(it->second);
            // A single requested provider means the CPU choice, which gets a CPU session whatever
            // active_providers says. The accelerated try asks for two, CUDA and CPU, and gets the
            // scripted list instead.
            if (req.size() == 1)
                return std::make_shared<StubSession>(
                    std::vector<std::string>{"CPUExecutionProvider"});
            return std::make_shared<StubSession>(active_providers);
        };
        return s;
    }

    // The callbacks keep a pointer to this harness, so the harness must outlive the returned
    // object and must not be moved. The tests get this by declaring the harness first.
    std::unique_ptr<MattingBoot> boot() {
        return std::make_unique<MattingBoot>(
            nullptr, column, [this](const std::string& t) { lines.push_back(t); }, services());
    }

    bool has_line(const std::string& t) const {
        return std::find(lines.begin(), lines.end(), t) != lines.end();
    }
};

// Clicks the button `pick` returns as soon as it exists.
template <typename Pick> void click_when_shown(MattingBoot& boot, Pick pick) {
    // Polling is needed because the button does not exist until run() has reached the prompt. The
    // timer is a child of the boot object and so cannot fire after that object is gone.
    auto* timer = new QTimer(&boot);
    QObject::connect(timer, &QTimer::timeout, [&boot, pick, timer] {
        if (QPushButton* b = pick(boot)) {
            // Stopped before the click, so that whatever the click sets off cannot lead to a
            // second click from this timer.
            timer->stop();
            b->click();
        }
    });
    timer->start(5);
}

} // namespace

TEST(MattingBoot, CpuSessionLeadsToThePromptAndCpuModeGoesOn) {
    Harness h;
    h.gpu = "NVIDIA GeForce GTX 1080"; // a GPU whose libraries fail
    auto boot = h.boot();
    click_when_shown(*boot, [](MattingBoot& b) { return b.cpu_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::Ready);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(boot->prompt_shown);
    EXPECT_EQ(boot->status_msg, "HARDWARE ACCELERATION NOT FOUND (CPU Fallback)");
    EXPECT_EQ(boot->status_color, "#E74C3C");
    EXPECT_FALSE(boot->is_rtx);
    EXPECT_EQ(boot->user_choice, 1);
    ASSERT_EQ(h.opened.size(), 2u);
    // The card is not an RTX one, so the accelerated try takes the fp32 file and the CPU choice
    // below takes fp16. The RTX test further down expects the reverse.
    EXPECT_EQ(h.opened[0].file, kModelFp32);
    EXPECT_EQ(h.opened[0].providers,
              (std::vector<std::string>{"CUDAExecutionProvider", "CPUExecutionProvider"}));
    // The CPU choice takes the other file, on the CPU only.
    EXPECT_EQ(h.opened[1].file, kModelFp16);
    EXPECT_EQ(h.opened[1].providers, (std::vector<std::string>{"CPUExecutionProvider"}));
    ASSERT_TRUE(boot->session);

    EXPECT_NE(out.find("AVAILABLE PROVIDERS: ['CPUExecutionProvider']\n"), std::string::npos);
    EXPECT_NE(out.find(">>> ACTUAL ACTIVE PROVIDER: CPUExecutionProvider <<<\n"),
              std::string::npos);
    // The whole log in order. The REAL ERROR line appears although the factory threw nothing: CUDA
    // was requested, but the session reported only the CPU provider, and that counts as a failure
    // when a GPU is present.
    const std::vector<std::string> expected{
        "> HARDWARE ACCELERATION NOT FOUND (CPU Fallback)",
        "> Loading AI Models into memory (this may take a moment)...",
        "> Initializing AI core...\n",
        ">>>> NOTE! On first run, this can take 1-2 minutes.\nNext runs will fast load.\n",
        "REAL ERROR: CUDA provider silently failed and dropped to CPU.",
        "\n[!] CRITICAL: OUTDATED NVIDIA DRIVERS DETECTED [!]",
        "Your GPU is supported, but the driver is too old for the AI runtime.",
        "Please download the latest 'Game Ready Driver' from NVIDIA.\n",
        "How would you like to proceed?",
        "\n> Switching to CPU Mode... (Expect lower framerates)",
    };
    EXPECT_EQ(h.lines, expected);

    // The buttons stay: a later CPU choice replaces the session, exit only writes its line.
    std::shared_ptr<MattingSession> replaced;
    // Set after run() has returned, so it reports only the later click and not the choice that
    // ended the boot.
    boot->on_session_replaced = [&](std::shared_ptr<MattingSession> s) { replaced = s; };
    boot->cpu_button()->click();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(replaced, boot->session);
    boot->exit_button()->click();
    EXPECT_EQ(h.lines.back(), "\n> Aborting boot sequence...");
    EXPECT_EQ(boot->cpu_button()->text(), "(1) Run in CPU Mode");
    EXPECT_EQ(boot->exit_button()->text(), "(2) Exit && Update"); // "&&" shows one "&"
    EXPECT_EQ(boot->cpu_button()->width(), 140);
}

// With no NVIDIA GPU at all, the prompt says so instead of blaming drivers.
TEST(MattingBoot, NoNvidiaGpuAtAllIsSaidInsteadOfOutdatedDrivers) {
    // The GPU name stays empty, so no nvidia-smi script is written. The session again comes back
    // CPU-only, as in the test above, and only the missing GPU changes the wording.
    Harness h;
    auto boot = h.boot();
    click_when_shown(*boot, [](MattingBoot& b) { return b.cpu_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::Ready);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(boot->prompt_shown);
    EXPECT_FALSE(boot->gpu_found);
    // Nothing failed and there is nothing to update: no error line, no update offer.
    const std::vector<std::string> expected{
        "> HARDWARE ACCELERATION NOT FOUND (CPU Fallback)",
        "> Loading AI Models into memory (this may take a moment)...",
        "> Initializing AI core...\n",
        ">>>> NOTE! On first run, this can take 1-2 minutes.\nNext runs will fast load.\n",
        "\n[!] NO NVIDIA GPU FOUND [!]",
        "This machine has no NVIDIA GPU, so the AI runtime cannot use GPU acceleration.",
        "The CPU mode works on any machine, at lower frame rates.\n",
        "How would you like to proceed?",
        "\n> Switching to CPU Mode... (Expect lower framerates)",
    };
    EXPECT_EQ(h.lines, expected);
    EXPECT_EQ(boot->user_choice, 1);
    EXPECT_EQ(boot->cpu_button()->text(), "(1) Run in CPU Mode");
    EXPECT_EQ(boot->exit_button()->text(), "(2) Exit");
}

TEST(MattingBoot, ExitChoiceEndsTheStep) {
    Harness h;
    auto boot = h.boot();
    click_when_shown(*boot, [](MattingBoot& b) { return b.exit_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::ExitChosen);
    testing::internal::GetCapturedStdout();
    // The one entry is the accelerated try that led to the prompt.
    EXPECT_EQ(h.opened.size(), 1u) << "no CPU session is built";
    EXPECT_EQ(h.lines.back(), "\n> Aborting boot sequence...");
    EXPECT_FALSE(boot->failed) << "a choice, not an error";
}

TEST(MattingBoot, CreationErrorsNamingCudaOrAProviderPrompt) {
    // The first text contains "CUDA" but not "provider", the second "provider" but not "CUDA", so
    // each word is shown to lead to the prompt by itself. An error with neither word ends in the
    // plain error exit tested below.
    for (const char* text : {"CUDA failure 100: no CUDA-capable device is detected",
                             "Failed to load library libonnxruntime_providers_shared.so"}) {
        Harness h;
        // With no RTX card the fp32 file is the first one tried, so the error strikes the
        // accelerated attempt.
        h.failures[kModelFp32] = text;
        auto boot = h.boot();
        click_when_shown(*boot, [](MattingBoot& b) { return b.exit_button(); });
        testing::internal::CaptureStdout();
        EXPECT_EQ(boot->run(), MattingBoot::Outcome::ExitChosen);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(boot->prompt_shown) << text;
        EXPECT_TRUE(h.has_line(std::string("REAL ERROR: ") + text));
    }
}

TEST(MattingBoot, CudaSessionNeedsNoPrompt) {
    Harness h;
    h.available = {"CUDAExecutionProvider", "CPUExecutionProvider"};
    // The session really reports CUDA first, so run() finishes by itself. No clicker is armed, and
    // an unexpected prompt would leave this test waiting.
    h.active_providers = {"CUDAExecutionProvider", "CPUExecutionProvider"};
    auto boot = h.boot();
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::Ready);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(boot->prompt_shown);
    EXPECT_EQ(boot->status_msg, "GTX Fallback (NVIDIA CUDA GPU)");
    EXPECT_EQ(boot->status_color, "#00FF00");
    EXPECT_TRUE(h.has_line("> Success: CUDA GPU Acceleration enabled."));
    EXPECT_EQ(h.lines.back(), "\n>>> Testing camera resolution and fps...");
    EXPECT_NE(out.find(">>> ACTUAL ACTIVE PROVIDER: CUDAExecutionProvider <<<"), std::string::npos);
}

TEST(MattingBoot, CpuChoiceFallsBackToTheSinglePrecisionFile) {
    Harness h;
    h.failures[kModelFp16] = "Could not find an implementation for Conv(11) node with name ''";
    auto boot = h.boot();
    click_when_shown(*boot, [](MattingBoot& b) { return b.cpu_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::Ready);
    testing::internal::GetCapturedStdout();
    // The three attempts are fp32 with CUDA requested, which drops to the CPU and brings the
    // prompt, then fp16 on the CPU, which throws, then fp32 on the CPU, which succeeds.
    ASSERT_EQ(h.opened.size(), 3u);
    EXPECT_EQ(h.opened[2].file, kModelFp32);
    EXPECT_EQ(h.opened[2].providers, (std::vector<std::string>{"CPUExecutionProvider"}));
    EXPECT_NE(h.lines.back().find("using rvm_mobilenetv3_fp32.onnx instead"), std::string::npos)
        << h.lines.back();
}

TEST(MattingBoot, FailedCpuChoiceKeepsThePrompt) {
    Harness h;
    // Both files fail: the accelerated try with a provider error (so the
    // prompt comes), then the CPU choice with either file.
    h.failures[kModelFp16] = "bad fp16";
    h.failures[kModelFp32] = "provider bridge failed";
    auto boot = h.boot();
    int clicks = 0;
    // Two clicks with a change of script between them are needed, so this test has its own timer
    // instead of click_when_shown, which stops after one.
    auto* timer = new QTimer(boot.get());
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (!boot->cpu_button())
            return;
        if (clicks == 0) {
            // The first CPU attempt fails (both files); the prompt stays.
            boot->cpu_button()->click();
            ++clicks;
            // The click runs its handler before returning, so both files have already failed here.
            // The choice stays 0 because it counts only once a session exists.
            EXPECT_EQ(boot->user_choice, 0);
            // The factory looks failures up on each call, so the click on the next tick succeeds
            // with fp16, the fourth attempt after fp32, fp16 and fp32 have thrown.
            h.failures.clear();
        } else {
            timer->stop();
            boot->cpu_button()->click();
        }
    });
    timer->start(5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::Ready);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Traceback (most recent call last):"), std::string::npos);
    EXPECT_TRUE(h.has_line("REAL ERROR: provider bridge failed"));
    EXPECT_EQ(boot->user_choice, 1);
    EXPECT_EQ(h.opened.back().file, kModelFp16);
}

TEST(MattingBoot, ExitAfterAFailedCpuChoiceIsAFailure) {
    Harness h;
    h.failures[kModelFp16] = "bad fp16";
    h.failures[kModelFp32] = "provider bridge failed";
    auto boot = h.boot();
    auto* timer = new QTimer(boot.get());
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (!boot->cpu_button())
            return;
        // Stopped first, because both clicks belong to this one tick and a further tick would
        // press the buttons again.
        timer->stop();
        boot->cpu_button()->click(); // fails with both files
        boot->exit_button()->click();
    });
    timer->start(5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot->run(), MattingBoot::Outcome::ExitChosen);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The outcome is the same as for a plain exit, so this flag is what tells an exit after an
    // error from a free choice. The text kept is that of the fp32 file, the last one tried, not
    // "bad fp16".
    EXPECT_TRUE(boot->failed);
    EXPECT_EQ(boot->error_text, "provider bridge failed");
}

TEST(MattingBoot, MissingModelOrOtherErrorIsASplashErrorWithExit) {
    struct Case {
        const char* what;
        bool remove_file;
        const char* failure;
    } cases[] = {
        {"missing file", true, nullptr},
        {"unreadable model", false,
         "[ONNXRuntimeError] : 7 : INVALID_PROTOBUF : Load model failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Removed after the harness has written it and before run() looks for it. No session is
        // then requested, hence the expected count of 0 below, against 1 when the factory itself
        // throws.
        if (c.remove_file)
            fs::remove(h.models.path() / kModelFp32);
        if (c.failure)
            h.failures[kModelFp32] = c.failure;
        auto boot = h.boot();
        click_when_shown(*boot, [](MattingBoot& b) { return b.error_exit_button(); });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot->run(), MattingBoot::Outcome::ExitChosen);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(boot->prompt_shown);
        EXPECT_TRUE(boot->failed);
        EXPECT_FALSE(boot->session);
        EXPECT_EQ(h.opened.size(), c.remove_file ? 0u : 1u);
        // rfind with position 0 can match only at the start, so this checks that the last line
        // begins with the prefix.
        EXPECT_EQ(h.lines.back().rfind("[ERROR] ", 0), 0u) << h.lines.back();
        EXPECT_EQ(boot->error_exit_button()->text(), "Exit");
    }
}

TEST(MattingBoot, RtxCardTakesTheHalfPrecisionFileAndCpuTakesTheOther) {
    Harness h;
    lumivane::test::TempDir bin;
    const fs::path smi = bin.path() / "nvidia-smi";
    std::ofstream(smi) << "#!/bin/sh\necho 'NVIDIA GeForce RTX 3060'\n";
    fs::permissions(smi, fs::perms::owner_all);
    auto services = h.services();
    services.probe.locations = {smi.string()};
    // Built directly because the probe location was changed after services() returned. It is
    // declared after the harness and the script folder, so it is destroyed before both.
    MattingBoot boot(
        nullptr, h.column, [&](const std::string& t) { h.lines.push_back(t); }, services);
    click_when_shown(boot, [](MattingBoot& b) { return b.cpu_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot.run(), MattingBoot::Outcome::Ready);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(boot.is_rtx);
    EXPECT_EQ(boot.status_msg, "HARDWARE ACCELERATION NOT FOUND (CPU Fallback)");
    ASSERT_EQ(h.opened.size(), 2u);
    EXPECT_EQ(h.opened[0].file, kModelFp16);
    EXPECT_EQ(h.opened[1].file, kModelFp32);
}

TEST(MattingBoot, RealRuntimeOnThisMachineReachesThePrompt) {
    const fs::path models = lumivane::test::binary_dir() / "test-models";
    if (!fs::exists(models / "matting_test_fp32.onnx"))
        GTEST_SKIP() << "generated test models are missing";
    lumivane::test::TempDir dir;
    // The generated models are copied under the names the boot step looks for. The session factory
    // is left at its default, so these files are really loaded.
    fs::copy_file(models / "matting_test_fp32.onnx", dir.path() / kModelFp32);
    fs::copy_file(models / "matting_test_fp16.onnx", dir.path() / kModelFp16);
    QWidget splash;
    auto* column = new QVBoxLayout(&splash);
    MattingBootServices s;
    s.probe.locations = {};
    s.model_path = [&](const std::string& f) { return (dir.path() / f).string(); };
    const auto available = lumivane::capture::available_providers();
    // With CUDA available the prompt might never come, and the clicker would wait for a button
    // that is not created.
    if (std::find(available.begin(), available.end(), "CUDAExecutionProvider") != available.end())
        GTEST_SKIP() << "this machine has a working CUDA provider";
    MattingBoot boot(
        nullptr, column, [](const std::string&) {}, s);
    click_when_shown(boot, [](MattingBoot& b) { return b.cpu_button(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot.run(), MattingBoot::Outcome::Ready);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(boot.prompt_shown);
    ASSERT_TRUE(boot.session);
    EXPECT_EQ(boot.session->providers(), (std::vector<std::string>{"CPUExecutionProvider"}));
    // The float16 input shows that the session came from the fp16 file, the one the CPU choice
    // takes when no RTX card is found.
    EXPECT_EQ(boot.session->inputs().at(0).type_text, "tensor(float16)");
}
