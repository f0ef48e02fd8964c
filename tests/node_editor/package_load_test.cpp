// Package loads and script imports run on a worker: the main thread's 60 Hz
// timer keeps going through a 500 MB package or a script that takes seconds
// to import, and the graph follows when the work is done.
#include "engine_fixture.h"
#include "responsiveness.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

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

// The package folders a load left under the data folder.
std::vector<fs::path> package_folders(const fs::path& data) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "Loaded_Pipelines", ec))
        out.push_back(entry.path());
    return out;
}

struct AsyncEngine {
    explicit AsyncEngine(const fs::path& data) {
        node_editor::EngineHooks h;
        h.saved_settings = &settings;
        h.save_settings = [](bool) { return true; };
        h.file_dialog = [this](const node_editor::FileRequest&) { return chosen; };
        h.appdata_path = data;
        h.console = [this](const std::string& l) { lines.push_back(l); };
        h.trust_prompt = [](node_editor::TrustKind) { return true; };
        h.write_off_main = true;
        engine = std::make_unique<PipelineEngine>(rec.hooks(), std::move(h));
    }
    test::GraphRecorder rec;
    Json settings = Json::object();
    std::string chosen; // what the file dialog answers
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
    // The replaced extraction stops and removes what it had written: in the
    // end only the newer package's folder is left.
    const fs::path data = dir.path() / "data";
    EXPECT_TRUE(meter.spin_until([&] { return package_folders(data).size() == 1; }, 60000))
        << package_folders(data).size() << " folders";
    ASSERT_TRUE(node_editor::wait_for_discards(20));
    meter.spin_for(200);
    const auto left = package_folders(data);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(left[0] / "graph.json"));
    EXPECT_FALSE(fs::exists(left[0] / "assets" / "big.bin")) << "the newer package's folder";
}

// A load whose extraction had already ended, replaced before its answer
// reached the main thread: its folder goes all the same.
TEST(PackageLoad, AnExtractedLoadReplacedBeforeItsAnswerLeavesNoFolder) {
    test::TempDir dir;
    const fs::path first = write_package(dir.path(), "first.qand", 1 << 20);
    const fs::path second = write_package(dir.path(), "second.qand", 0);
    const fs::path data = dir.path() / "data";
    AsyncEngine e(data);
    e.settings["Qand_Trust_Accepted"] = true;
    std::vector<std::string> done;
    e.engine->load_pipeline_async(first.string(), [&](bool) { done.push_back("first"); });
    // No event is handled meanwhile: the first answer waits in the queue.
    for (int i = 0; i < 400 && package_folders(data).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(package_folders(data).size(), 1u);
    e.engine->load_pipeline_async(second.string(), [&](bool) { done.push_back("second"); });
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !e.engine->loading(); }, 60000));
    ASSERT_TRUE(node_editor::wait_for_discards(20));
    EXPECT_EQ(done, std::vector<std::string>{"second"});
    const auto left = package_folders(data);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(fs::exists(left[0] / "assets" / "big.bin"));
}

// What a superseded extraction removes is its own folder inside the packages
// folder, nothing beside it.
TEST(PackageLoad, OnlyAPackageFolderInsideThePackagesFolderIsRemoved) {
    test::TempDir dir;
    const fs::path root = dir.path() / "Loaded_Pipelines";
    const fs::path inside = root / "a1";
    const fs::path beside = dir.path() / "beside";
    const fs::path deeper = root / "a2" / "inner";
    for (const auto& p : {inside, beside, deeper})
        fs::create_directories(p);
    fs::create_directory_symlink(beside, root / "link");
    struct Case {
        fs::path folder;
        bool removed;
    } cases[] = {
        {inside, true},
        {beside, false},
        {deeper, false},
        {root / "link", false},
        {root / "a2" / ".." / ".." / "beside", false},
        {root, false},
        {fs::path(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node_editor::remove_package_folder(root, c.folder), c.removed) << c.folder;
        EXPECT_EQ(fs::exists(c.folder), !c.removed && !c.folder.empty()) << c.folder;
    }
    EXPECT_TRUE(fs::exists(beside));
    EXPECT_TRUE(fs::exists(deeper));
}

// A script whose import takes seconds: the main thread's timer keeps going,
// the node takes the filter when it is made, and the limit on a call that
// never returns still ends an import that runs on, as a failed load.
TEST(ScriptImport, ASlowImportLeavesTheMainThreadFree) {
    test::TempDir dir;
    AsyncEngine e(dir.path() / "data");
    e.settings["Script_Trust_Accepted"] = true;
    struct Case {
        const char* what;
        const char* source;
        bool loads;
    } cases[] = {
        {"sleeps 1.5 s at import", "import time\ntime.sleep(1.5)\n"
                                   "class CustomFilter:\n    name = 'Sleepy'\n"
                                   "    def apply(self, frame, mask, hands, eyes):\n"
                                   "        return frame\n",
         true},
        {"sleeps 3 s at import", "import time\ntime.sleep(3)\n"
                                 "class CustomFilter:\n    name = 'Late'\n",
         false},
        {"constructor never returns", "class CustomFilter:\n    def __init__(self):\n"
                                      "        while True:\n            pass\n",
         false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string tag = e.engine->graph().add_node("Standard Filter");
        e.chosen = test::write_file(dir.path() / ("slow" + std::to_string(i++) + ".py"), c.source)
                       .string();
        std::vector<std::string> errors;
        test::GapMeter meter;
        e.engine->open_python_settings_async(
            tag, [&](const std::string& error) { errors.push_back(error); });
        EXPECT_TRUE(e.engine->importing()) << c.what;
        EXPECT_TRUE(e.engine->graph().script_loading(tag)) << c.what;
        ASSERT_TRUE(meter.spin_until([&] { return !errors.empty(); }, 30000)) << c.what;
        EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs) << c.what;
        EXPECT_FALSE(e.engine->graph().script_loading(tag)) << c.what;
        const auto* node = e.engine->graph().find(tag);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->filepath, e.chosen) << c.what;
        if (c.loads) {
            EXPECT_EQ(errors[0], "") << c.what;
            ASSERT_TRUE(node->instance) << c.what;
            EXPECT_EQ(node->title, "Sleepy");
            EXPECT_EQ(e.engine->graph().published()->topology.size(), 1u);
        } else {
            EXPECT_NE(errors[0].find("ScriptTimeout"), std::string::npos) << errors[0];
            EXPECT_FALSE(node->instance) << c.what;
        }
        e.engine->graph().delete_node(tag);
    }
}

// An import that ends after its node was given another script, or after the
// node went, is dropped: the newer script stays, nothing is answered for the
// older one, and its filter is released.
TEST(ScriptImport, AnImportOvertakenByANewerLoadOrADeleteIsDropped) {
    test::TempDir dir;
    AsyncEngine e(dir.path() / "data");
    e.settings["Script_Trust_Accepted"] = true;
    const fs::path released = dir.path() / "released.txt";
    // The pause as Python text: std::to_string would write "1,000000" under a comma locale.
    auto script = [&](const std::string& name, const std::string& sleep_s) {
        return test::write_file(
                   dir.path() / (name + ".py"),
                   "import time\ntime.sleep(" + sleep_s +
                       ")\nclass CustomFilter:\n    name = '" + name +
                       "'\n    def apply(self, frame, mask, hands, eyes):\n"
                       "        return frame\n    def release(self):\n"
                       "        open(r'" + released.string() + "', 'a').write('" + name +
                       "\\n')\n")
            .string();
    };
    const std::string slow = script("slow_one", "1.0"), quick = script("quick_one", "0.0");
    const std::string tag = e.engine->graph().add_node("Standard Filter");
    std::vector<std::string> answered;
    e.chosen = slow;
    e.engine->open_python_settings_async(tag, [&](const std::string&) { answered.push_back("slow"); });
    e.chosen = quick;
    e.engine->open_python_settings_async(tag,
                                         [&](const std::string&) { answered.push_back("quick"); });
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !e.engine->importing(); }));
    EXPECT_EQ(answered, std::vector<std::string>{"quick"});
    EXPECT_EQ(e.engine->graph().find(tag)->title, "quick_one");
    EXPECT_EQ(e.engine->graph().find(tag)->filepath, quick);
    meter.spin_for(100);
    std::ifstream in(released);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "slow_one") << "the dropped filter is released";

    // Deleted while its script imports: nothing comes back to the graph.
    const std::string other = e.engine->graph().add_node("Standard Filter");
    e.chosen = slow;
    answered.clear();
    e.engine->open_python_settings_async(other, [&](const std::string&) { answered.push_back("x"); });
    e.engine->graph().delete_node(other);
    ASSERT_TRUE(meter.spin_until([&] { return !e.engine->importing(); }));
    EXPECT_TRUE(answered.empty());
    EXPECT_FALSE(e.engine->graph().find(other));
    EXPECT_EQ(e.engine->graph().published()->topology.size(), 1u);
}

// A package's scripts are imported with the extraction, off the main thread.
TEST(PackageLoad, APackageWhoseScriptImportsSlowlyLoadsWhileTheMainThreadRuns) {
    test::TempDir dir;
    const char* graph = R"({"version": "1.0", "nodes": {
        "group_input": {"type": "Input", "next": "group_python_1", "prev": null},
        "group_python_1": {"type": "Python", "script": "slow.py", "x": 300, "y": 100,
                           "next": "group_output", "prev": "group_input",
                           "state": {"level": 7}},
        "group_output": {"type": "Output", "next": null, "prev": "group_python_1"}}})";
    const char* slow = "import time\ntime.sleep(1.5)\n"
                       "class CustomFilter:\n    name = 'Packed'\n    level = 0\n"
                       "    def apply(self, frame, mask, hands, eyes):\n        return frame\n";
    const fs::path pkg = dir.path() / "scripted.qand";
    int err = 0;
    zip_t* z = zip_open(pkg.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    zip_file_add(z, "graph.json", zip_source_buffer(z, graph, std::strlen(graph), 0),
                 ZIP_FL_ENC_RAW);
    zip_file_add(z, "nodes/slow.py", zip_source_buffer(z, slow, std::strlen(slow), 0),
                 ZIP_FL_ENC_RAW);
    ASSERT_EQ(zip_close(z), 0);
    AsyncEngine e(dir.path() / "data");
    e.settings["Qand_Trust_Accepted"] = true;
    std::vector<bool> done;
    test::GapMeter meter;
    e.engine->load_pipeline_async(pkg.string(), [&](bool loaded) { done.push_back(loaded); });
    ASSERT_TRUE(meter.spin_until([&] { return !done.empty(); }, 30000));
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_EQ(done, std::vector<bool>{true});
    const auto* node = e.engine->graph().find("group_python_1");
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->instance);
    EXPECT_EQ(node->title, "Packed");
    EXPECT_EQ(node->instance->get("level"), 7);
    EXPECT_EQ(e.engine->graph().published()->topology.size(), 1u);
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

// A graph whose one filter carries `asset_bytes` of zeros (a sparse file):
// deflating it keeps the writer busy for a while.
void add_heavy_filter(AsyncEngine& e, const fs::path& dir, off_t asset_bytes) {
    const fs::path asset = dir / "heavy.bin";
    const int fd = ::open(asset.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, asset_bytes), 0);
    ::close(fd);
    const auto script = test::write_file(dir / "heavy.py", R"(
class CustomFilter:
    name = 'Heavy'
    def apply(self, frame, mask, hands, eyes):
        return frame
    def get_assets(self):
        return [__file__.rsplit('/', 1)[0] + '/heavy.bin']
)");
    auto& g = e.engine->graph();
    ASSERT_EQ(g.load_script(g.add_node("Standard Filter"), script.string()), "");
}

std::string file_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

int count_lines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The archive is written on a worker: the main thread's timer keeps going,
// and until the complete archive is renamed over it the package file keeps
// its old contents.
TEST(PackageSave, ALargeSaveLeavesTheMainThreadFreeAndTheOldFileWhole) {
    test::TempDir dir;
    AsyncEngine e(dir.path() / "data");
    e.settings["Script_Trust_Accepted"] = true;
    add_heavy_filter(e, dir.path(), 400ll << 20);
    const fs::path target = dir.path() / "p.qand";
    test::write_file(target, "OLD");

    test::GapMeter meter;
    ASSERT_TRUE(e.engine->save_pipeline(target.string(), true));
    EXPECT_TRUE(e.engine->saving());
    EXPECT_EQ(count_lines(e.lines, "SUCCESS: Pipeline packaged to " + target.string()), 0)
        << "said before the archive was written";
    std::vector<std::string> seen;
    ASSERT_TRUE(meter.spin_until(
        [&] {
            const std::string now = file_text(target);
            if (now != "OLD" && (seen.empty() || seen.back() != now))
                seen.push_back(now);
            return !e.engine->saving();
        },
        120000));
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_EQ(count_lines(e.lines, "SUCCESS: Pipeline packaged to " + target.string()), 1);
    ASSERT_LE(seen.size(), 1u) << "the package file changed more than once: it was written in place";
    if (!seen.empty())
        EXPECT_EQ(file_text(target), seen.back()) << "the file seen during the save is the final one";
    const fs::path folder = node_editor::extract_package(target, dir.path() / "x");
    EXPECT_EQ(fs::file_size(folder / "assets" / "heavy.bin"), 400ull << 20);
}

// The exit waits for a save under way with a limit: past it the old file is
// still there; once the write ends its result is said once, the quicksave's
// line included; a failed write is thrown to the exit, which then stops.
TEST(PackageSave, AnExitWaitsForTheSaveWithALimitAndSaysItsResultOnce) {
    test::TempDir dir;
    AsyncEngine e(dir.path() / "data");
    e.settings["Script_Trust_Accepted"] = true;
    add_heavy_filter(e, dir.path(), 400ll << 20);
    const fs::path target = dir.path() / "p.qand";
    test::write_file(target, "OLD");
    ASSERT_TRUE(e.engine->save_pipeline(target.string(), true,
                                        [&] { e.lines.push_back("quicksaved"); }));
    EXPECT_FALSE(e.engine->finish_saves(0.01)) << "a 400 MB archive written in 10 ms";
    EXPECT_EQ(file_text(target), "OLD") << "an exit now would leave a half-written package";

    ASSERT_TRUE(e.engine->finish_saves(120.0));
    EXPECT_EQ(count_lines(e.lines, "SUCCESS: Pipeline packaged to " + target.string()), 1);
    EXPECT_EQ(count_lines(e.lines, "quicksaved"), 1);
    EXPECT_NO_THROW(node_editor::extract_package(target, dir.path() / "x"));
    test::GapMeter meter;
    meter.spin_until([&] { return !e.engine->saving(); });
    EXPECT_EQ(count_lines(e.lines, "SUCCESS: Pipeline packaged to " + target.string()), 1)
        << "the answer said it again";

    // A folder where the package should be: the write fails.
    const fs::path blocked = dir.path() / "blocked.qand";
    fs::create_directories(blocked / "inside");
    ASSERT_TRUE(e.engine->save_pipeline(blocked.string(), true));
    EXPECT_ANY_THROW(e.engine->finish_saves(120.0));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    meter.spin_until([&] { return !e.engine->saving(); });
    EXPECT_EQ(count_lines(e.lines, "SUCCESS: Pipeline packaged to " + blocked.string()), 0);
}

} // namespace lumivane
