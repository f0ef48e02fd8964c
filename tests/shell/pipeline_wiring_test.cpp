// The filter engine in the main window: what a loaded package puts in front
// of the render thread, the settings save and the exit dialog, and that a
// restart brings it back.
#include "node_editor/pipeline_engine.h"
#include "node_editor/pipeline_package.h"
#include "scripting/interpreter.h"
#include "settings/json_reader.h"
#include "settings/settings_file.h"
#include "shell/exit_dialog.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QLayout>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A main window whose settings file lies in the given folder, so a second one on the same folder
// acts as a restart. The stored settings must be in place before start() reads them.
struct Window {
    Window(const fs::path& data, Json stored) {
        // A function-local static is initialized once per process, so the interpreter starts with
        // the first window's folder and later windows reuse it.
        static bool started = scripting::start_interpreter({data / "python", {}});
        (void)started;
        lv.appdata_path = data;
        lv.settings_file = data / settings::quicksave_file_name;
        lv.saved_settings = std::move(stored);
        lv.current_cam_name = "HD Webcam";
        lv.end_process_hook = [] {};
    }
    // Reads the settings before running the steps. The Restores step is left out, so a saved
    // package stays unloaded until a test runs that step itself.
    void start() {
        using Step = shell::Lumivane::BootStep;
        lv.read_first_settings();
        for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash, Step::ControlPanel})
            lv.run_step(step);
    }
    size_t running_nodes() const {
        // The local keeps the loaded state in hand while it is inspected. No published filters, or
        // filters without a pipeline, count as 0 nodes.
        auto c = lv.inputs.custom_filters.load();
        return c && c->pipeline ? c->pipeline->topology.size() : 0;
    }
    shell::Lumivane lv;
};

} // namespace

TEST(PipelineWiring, ALoadedPackageRunsIsSavedAsTheOneToRestoreAndComesBackAtStart) {
    test::TempDir dir;
    const fs::path pkg = dir.path() / "graph.qand";
    {
        Window w(dir.path(), Json{{"Qand_Trust_Accepted", true}});
        w.start();
        auto& g = w.lv.pipeline().graph();
        const std::string mix = g.add_node("Mix Node");
        EXPECT_EQ(w.running_nodes(), 1u) << "published to the render thread";
        auto* row = w.lv.panel->interact.control_row->layout();
        EXPECT_GE(row->indexOf(w.lv.panel->interact.script_settings_btn), 0)
            << "the script settings button shows while the graph runs filters";
        ASSERT_TRUE(w.lv.pipeline().save_pipeline(pkg.string(), true));
        // Waits up to 30 seconds for the worker, so the archive is complete before the settings
        // name it and the next window opens it.
        ASSERT_TRUE(w.lv.pipeline().finish_saves(30.0)) << "the archive is written on a worker";
        ASSERT_TRUE(w.lv.save_settings(false));
        // Read back from disk, because the file and not the window's memory is what the restart
        // gets.
        const Json saved = settings::load_settings(w.lv.settings_file, false);
        EXPECT_EQ(saved["Loaded_Qand_Path"], pkg.string());
        EXPECT_EQ(saved["Qand_Trust_Accepted"], true) << "the local decision stays in the file";

        // What the Exit dialog asks before it offers "Save with .qand".
        EXPECT_TRUE(w.lv.shutdown_steps().package_loaded());
        (void)mix;
    }
    Window again(dir.path(),
                 settings::load_settings(dir.path() / settings::quicksave_file_name, false));
    again.start();
    // The 0 shows that the node found later comes from the Restores step and was not left over
    // from the first window, which the block above has destroyed.
    EXPECT_EQ(again.running_nodes(), 0u);
    testing::internal::CaptureStdout();
    again.lv.run_step(shell::Lumivane::BootStep::Restores);
    // Runs the event loop, so that a load finishing through queued events can complete before the
    // output is read.
    QTest::qWait(800);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("SUCCESS: Pipeline loaded from " + pkg.string()), std::string::npos)
        << console;
    EXPECT_EQ(again.running_nodes(), 1u);
    EXPECT_EQ(again.lv.pipeline().active_qand_path(), pkg.string());
}

// A package whose settings nest deeper than a settings file holds loads its
// filters; that its settings were refused is said in the window too.
TEST(PipelineWiring, APackageWhoseSettingsAreRefusedSaysSoInTheWindow) {
    test::TempDir dir;
    Window w(dir.path(), Json{{"Qand_Trust_Accepted", true}});
    w.start();
    Json deep = 1;
    // Wraps the number 1 in one array more than the limit. With the 100 levels named in the
    // message, that makes 101 nested arrays.
    for (int i = 0; i < settings::max_json_depth + 1; ++i)
        deep = Json::array({deep});
    node_editor::PackageContents contents;
    contents.document = {
        {"version", "1.0"}, {"nodes", Json::object()}, {"gui_settings", {{"Deep", deep}}}};
    const fs::path pkg = dir.path() / "deep.qand";
    node_editor::write_package(pkg, contents);

    testing::internal::CaptureStdout();
    // Two flags, so that a load that answered false can be told from one that never answered.
    bool loaded = false, answered = false;
    w.lv.pipeline().load_pipeline_async(pkg.string(), [&](bool ok) {
        loaded = ok;
        answered = true;
    });
    // Gives up after 200 waits of 20 ms, about 4 seconds. The callback writes to locals of this
    // test, so it must not arrive after the test has ended.
    for (int i = 0; i < 200 && !answered; ++i)
        QTest::qWait(20);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(loaded) << out;
    const auto boxes = w.lv.findChildren<QMessageBox*>(QStringLiteral("refusal"));
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front()->isVisible());
    EXPECT_EQ(boxes.front()->text().toStdString(),
              "Package: 'gui_settings' nests deeper than 100 levels; it is not offered. Its "
              "filters are loaded.");
    EXPECT_NE(out.find("Package: 'gui_settings' nests deeper"), std::string::npos) << out;
    boxes.front()->close();
}
