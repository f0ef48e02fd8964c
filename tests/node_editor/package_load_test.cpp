// A package load extracts on a worker: the main thread's 60 Hz timer keeps
// going through a 500 MB package, and the graph follows when it arrives.
#include "engine_fixture.h"
#include "responsiveness.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using node_editor::Json;
using node_editor::PipelineEngine;

const char* kGraph = R"({"version": "1.0", "nodes": {}})";

// graph.json and, when asked, one asset of `asset_bytes` zeros, taken from a
// sparse file so the test never holds it in memory; deflated, it is small.
fs::path write_package(const fs::path& dir, const std::string& name, off_t asset_bytes) {
    const fs::path pkg = dir / name;
    int err = 0;
    zip_t* z = zip_open(pkg.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_TRUE(z);
    zip_file_add(z, "graph.json", zip_source_buffer(z, kGraph, std::strlen(kGraph), 0),
                 ZIP_FL_ENC_RAW);
    const fs::path sparse = dir / (name + ".zeros");
    if (asset_bytes > 0) {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, asset_bytes), 0);
        ::close(fd);
        zip_file_add(z, "assets/big.bin", zip_source_file(z, sparse.c_str(), 0, -1),
                     ZIP_FL_ENC_RAW);
    }
    EXPECT_EQ(zip_close(z), 0);
    std::error_code ec;
    fs::remove(sparse, ec);
    return pkg;
}

struct AsyncEngine {
    explicit AsyncEngine(const fs::path& data) {
        node_editor::EngineHooks h;
        h.saved_settings = &settings;
        h.save_settings = [](bool) { return true; };
        h.appdata_path = data;
        h.console = [this](const std::string& l) { lines.push_back(l); };
        h.trust_prompt = [](node_editor::TrustKind) { return true; };
        engine = std::make_unique<PipelineEngine>(rec.hooks(), std::move(h));
    }
    test::GraphRecorder rec;
    Json settings = Json::object();
    std::vector<std::string> lines;
    std::unique_ptr<PipelineEngine> engine;
};

} // namespace

TEST(PackageLoad, A500MBPackageExtractsWhileTheMainThreadRuns) {
    test::TempDir dir;
    const fs::path pkg = write_package(dir.path(), "big.qand", 500ll << 20);
    AsyncEngine e(dir.path() / "data");
    e.settings["Qand_Trust_Accepted"] = true;
    std::vector<bool> done;
    test::GapMeter meter;
    e.engine->load_pipeline_async(pkg.string(), [&](bool loaded) { done.push_back(loaded); });
    EXPECT_TRUE(e.engine->loading());
    EXPECT_TRUE(done.empty()) << "the call returned before the extraction ended";
    ASSERT_TRUE(meter.spin_until([&] { return !done.empty(); }, 60000));
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(e.lines.back(), "SUCCESS: Pipeline loaded from " + pkg.string());
    EXPECT_EQ(e.engine->active_qand_path(), pkg.string());
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
}

// A load started while another is still extracting replaces it: only the
// newer package is loaded and answered.
TEST(PackageLoad, ANewerLoadReplacesOneStillExtracting) {
    test::TempDir dir;
    const fs::path big = write_package(dir.path(), "big.qand", 300ll << 20);
    const fs::path small = write_package(dir.path(), "small.qand", 0);
    AsyncEngine e(dir.path() / "data");
    e.settings["Qand_Trust_Accepted"] = true;
    std::vector<std::string> done;
    e.engine->load_pipeline_async(big.string(), [&](bool) { done.push_back("big"); });
    e.engine->load_pipeline_async(small.string(), [&](bool) { done.push_back("small"); });
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !e.engine->loading(); }, 60000));
    meter.spin_for(100);
    EXPECT_EQ(done, std::vector<std::string>{"small"});
    EXPECT_EQ(e.engine->active_qand_path(), small.string());
}

// A broken package is reported when the worker finds out; nothing changes.
TEST(PackageLoad, ABrokenPackageIsReportedAndLoadsNothing) {
    test::TempDir dir;
    const fs::path bad = test::write_file(dir.path() / "plain.qand", "not a zip");
    AsyncEngine e(dir.path() / "data");
    e.settings["Qand_Trust_Accepted"] = true;
    std::vector<bool> done;
    e.engine->load_pipeline_async(bad.string(), [&](bool loaded) { done.push_back(loaded); });
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<bool>{false});
    ASSERT_FALSE(e.lines.empty());
    EXPECT_EQ(e.lines.back().rfind("Failed to extract .qand file: ", 0), 0u) << e.lines.back();
    EXPECT_EQ(e.engine->active_qand_path(), "");
}

} // namespace lumivane
