// scripts/fetch_models keeps only downloads with the matting contract and
// fails with one line otherwise. Downloads come from a local folder here.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using lumivane::test::binary_dir;
using lumivane::test::source_dir;
using lumivane::test::TempDir;

const char* kFp32 = "rvm_mobilenetv3_fp32.onnx";
const char* kFp16 = "rvm_mobilenetv3_fp16.onnx";

enum class Offer { Missing, Fp32Model, Fp16Model, Junk };

// `rc` is the exit code, or -1 when the script could not be started or did not exit normally.
struct Result {
    int rc;
    std::string output;
};

// The base URL is set for this one command only, so the test's own environment stays unchanged.
// `popen` captures just stdout, so `2>&1` is what brings error messages into `output`.
Result run_fetch(const fs::path& base, const fs::path& dest) {
    const auto cmd = "LUMIVANE_MODEL_BASE_URL='file://" + base.string() + "' '" +
                     (source_dir() / "scripts" / "fetch_models").string() + "' '" + dest.string() +
                     "' 2>&1";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    // Reading to the end before `pclose` keeps the script from stalling on a full pipe. A line
    // longer than 511 characters arrives in pieces that join up again here.
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        r.output += buf;
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The name and the content are chosen separately, which lets a case put the fp32 model under the
// fp16 name. The test models must already be in the build folder, since `copy_file` throws when
// its source is missing.
void offer(const fs::path& base, const char* name, Offer what) {
    const auto models = binary_dir() / "test-models";
    switch (what) {
    case Offer::Missing:
        break;
    case Offer::Fp32Model:
        fs::copy_file(models / "matting_test_fp32.onnx", base / name);
        break;
    case Offer::Fp16Model:
        fs::copy_file(models / "matting_test_fp16.onnx", base / name);
        break;
    case Offer::Junk:
        std::ofstream(base / name) << "<html>not found</html>";
        break;
    }
}

// The keep flags are separate from `ok` because a failed run may still leave a good first file:
// with the second one missing, fp32 stays and the exit code is nonzero.
struct FetchCase {
    const char* name;
    Offer fp32, fp16;
    bool ok;
    bool keeps_fp32, keeps_fp16;
};

TEST(FetchModels, KeepsOnlyModelsWithTheMattingContract) {
    const FetchCase cases[] = {
        {"both published", Offer::Fp32Model, Offer::Fp16Model, true, true, true},
        {"nothing to download", Offer::Missing, Offer::Missing, false, false, false},
        {"an error page instead of a model", Offer::Junk, Offer::Fp16Model, false, false, false},
        {"second file missing", Offer::Fp32Model, Offer::Missing, false, true, false},
        {"single precision under the half name", Offer::Fp32Model, Offer::Fp32Model, false, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base, dest_root;
        // This folder does not exist yet, so the script has to create it even when nothing can be
        // downloaded; the directory loop below throws otherwise.
        const auto dest = dest_root.path() / "resources";
        offer(base.path(), kFp32, c.fp32);
        offer(base.path(), kFp16, c.fp16);

        const auto r = run_fetch(base.path(), dest);
        EXPECT_EQ(r.rc == 0, c.ok) << r.output;
        EXPECT_EQ(fs::exists(dest / kFp32), c.keeps_fp32);
        EXPECT_EQ(fs::exists(dest / kFp16), c.keeps_fp16);
        for (const auto& e : fs::directory_iterator(dest))
            EXPECT_NE(e.path().extension(), ".part") << e.path();
        if (!c.ok) {
            // One clear line that says where the files go.
            const auto last = r.output.substr(r.output.rfind("fetch_models:"));
            // The text starts at the last `fetch_models:`, so a single newline means that nothing
            // was printed after that message.
            EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << r.output;
            EXPECT_NE(last.find(dest.string()), std::string::npos) << r.output;
        }
    }
}

TEST(FetchModels, LeavesFilesAlreadyThereUntouched) {
    TempDir base, dest;
    offer(base.path(), kFp32, Offer::Fp32Model);
    offer(base.path(), kFp16, Offer::Fp16Model);
    // This text is no model, so checking or downloading over it would show up, while the missing
    // fp16 file must still be fetched.
    std::ofstream(dest.path() / kFp32) << "user's own file";

    const auto r = run_fetch(base.path(), dest.path());
    EXPECT_EQ(r.rc, 0) << r.output;
    std::ifstream in(dest.path() / kFp32);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "user's own file");
    EXPECT_TRUE(fs::exists(dest.path() / kFp16));
}

} // namespace
