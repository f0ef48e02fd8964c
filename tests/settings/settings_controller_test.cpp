/*
 * Drives a settings controller through a fixture panel and checks what quicksave, save-as, profile
 * load and direct apply do to the file, the sliders, the in-memory settings and the host. The
 * fixture owns the state shared by the steps of a test: the save target, the scripted dialog
 * answer, the values passed to slider callbacks and the log of host calls. Loading is
 * asynchronous, so tests either use the fixture's load helper or turn the event loop until the
 * controller stops loading. Console text is part of the contract, so many checks run inside a
 * stdout capture.
 */
#include "plan_values.h"
#include "responsiveness.h"
#include "settings/settings_file.h"
#include "settings_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumivane;
using lumivane::settings::Control;
using lumivane::test::edge_values;
using lumivane::test::fixture_camera;
using lumivane::test::fixture_state;
using lumivane::test::read_all;
using lumivane::test::SettingsFixture;
using settings::Json;

namespace {

std::filesystem::path golden_path() {
    return test::source_dir() / "tests" / "settings" / "data" / "quicksave-settings.json";
}

// What a user of an earlier run left in the file: keys of other operations,
// a profile of another camera and a key nothing reads.
Json stored_before_save() {
    return Json::parse(R"({
        "Hide_Intro_Popup": true,
        "Camera_Profiles": {"USB Capture": {"CAP_PROP_GAIN": 12.0, "AutoExp": 0}},
        "From_Elsewhere": {"note": "caf\u00e9", "list": [1, 2.5, []]},
        "Loaded_Video_Path": "/home/ana/Videos/intro.mp4"
    })");
}

// The fixture panel with its sliders moved and the program state of a session.
void set_fixture_panel(SettingsFixture& f) {
    // State and camera go in before any save, because the golden document is compared byte for
    // byte and has to come from fixed values.
    f.host.state = fixture_state();
    f.host.camera = fixture_camera();
    // Values go by slider index: Gamma, Body Bright, Blur Amount, Min Edge, the second Blur Amount
    // slider and Custom_Filter_Alpha. Indexes 2 and 4 share one key, so both get 12. The 0.655 has
    // three decimals on purpose for the rounding check after a save.
    const std::vector<double> values = {1.25, 0.655, 12, 40, 12, 0.3};
    for (size_t i = 0; i < values.size(); ++i)
        f.all_sliders.set_value(i, values[i]);
    f.panel->perf_switch->deselect();
    // Toggling after the deselect makes the panel take over the switch's new position; a reload of
    // the saved file then shows switch 0 and width 960.
    f.panel->toggle_perf();
}

// GoogleTest allows one stdout capture at a time, so calls must not be nested. The function passed
// in should not throw, since the capture is ended by the line after it.
std::string capture(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

void write(const std::filesystem::path& p, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the caller loads it. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << text;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The callers pass a newline or a whole message prefix, never an empty part.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- quicksave -----------------------------------------------------------------

TEST(SettingsQuicksave, GoldenFileStableAcrossSavesAndRestart) {
    SettingsFixture f(stored_before_save());
    set_fixture_panel(f);
    // The assertion stops the test here if the save fails, as everything below reads the written
    // file.
    ASSERT_TRUE(f.controller->save_settings());
    const std::string first = read_all(f.settings_file);
    EXPECT_EQ(f.settings_file.filename(), "quicksave-settings.json");

    const std::string golden = read_all(golden_path());
    if (first != golden) {
        // The written document is stored before FAIL, which returns from the test at once. To
        // accept an intended format change, compare this copy with the golden file.
        std::ofstream(test::artifact_dir("settings") / "quicksave-settings.json", std::ios::binary)
            << first;
        FAIL() << "written document differs from " << golden_path()
               << "; the written one is in test-artifacts/settings";
    }

    // Saving again without a change writes the same bytes.
    ASSERT_TRUE(f.controller->save_settings());
    EXPECT_EQ(read_all(f.settings_file), first);

    // A restart builds the panel from the file: every registered value is back.
    Json reloaded = settings::load_settings(f.settings_file, false);
    // The file holds values rounded to two decimals, so the live ones are rounded the same way
    // before comparing; the slider set to 0.655 would not match otherwise.
    std::vector<double> saved_values;
    for (double v : f.slider_values())
        saved_values.push_back(panel::round2(v));
    // Here the values arrive through the constructor's settings, while the fresh panel below gets
    // them through a profile load. Both paths must end at the same slider values.
    SettingsFixture restarted(reloaded);
    EXPECT_EQ(restarted.slider_values(), saved_values);

    // Loading the file into a panel at its defaults gives them back too.
    SettingsFixture fresh;
    fresh.dialog_answer = f.settings_file.string();
    fresh.load_profile();
    EXPECT_EQ(fresh.slider_values(), saved_values);
    EXPECT_EQ(fresh.panel->perf_switch->get(), 0);
    EXPECT_EQ(fresh.panel->ai_w, 960);
    ASSERT_TRUE(fresh.host.plan);
    EXPECT_TRUE(fresh.host.plan->flag(Control::Mirror));
    EXPECT_EQ(fresh.host.plan->number(Control::BgPanX), -12);
    // The popup key was only in the document the first fixture started from, so finding it here
    // shows that it passed through the save and the load. The "HD Webcam" profile was not in that
    // document, so the save must have added it beside the "USB Capture" one.
    EXPECT_EQ(fresh.saved_settings["Hide_Intro_Popup"], true);
    EXPECT_EQ(fresh.saved_settings["Camera_Profiles"]["HD Webcam"]["AutoExp"], 1);
}

// Makes the write fail partway by a file size limit and checks that the old file and the in-memory
// settings both stay, while the package is still saved again.
TEST(SettingsQuicksave, FailedWriteKeepsFileAndDictionaryAndStillResavesPackage) {
    SettingsFixture f(stored_before_save());
    set_fixture_panel(f);
    ASSERT_TRUE(f.controller->save_settings());
    const std::string before = read_all(f.settings_file);
    const Json dict_before = f.saved_settings;

    f.host.qand_path = "/home/ana/filters/glow.qand";
    f.panel->cb_save_qand->select();
    // The slider now differs from the saved state, so a write or a dictionary update that slipped
    // through would show in the comparisons below.
    f.all_sliders.set_value(0, 2.5);
    // A disk that fills up midway: writes past 1 KiB fail, for root too.
    ASSERT_GT(before.size(), 1024u);
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, the "File too large" looked for below.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without extra rights.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    bool ok = true;
    // The limit covers each regular file this process writes, including the one behind the stdout
    // capture, so the captured output must stay under 1 KiB too. Limit and handler are put back
    // before the first check, so a failing check cannot leave them changed.
    const std::string out = capture([&] { ok = f.controller->save_settings(); });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("CRITICAL SAVE CRASH: ", 0), 0u) << out;
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_EQ(read_all(f.settings_file), before);
    // No half-written temporary file is left next to it.
    int files = 0;
    // Each entry adds 1 if it is a regular file and 0 otherwise; the expected total of 1 is the
    // settings file itself.
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(f.saved_settings, dict_before);
    EXPECT_EQ(f.host.resaved, std::vector<std::string>{f.host.qand_path});
}

// A package is saved again when the box is ticked, a package is loaded and the caller does not ask
// to skip it. The first three rows each break one of these conditions, the fourth meets them all,
// and the fifth meets them with a host that fails.
TEST(SettingsQuicksave, PackageResaveFollowsTheBoxThePackageAndTheCaller) {
    struct Case {
        bool ticked, loaded, skip, fails;
        int resaves;
        bool bypass_line;
    };
    const std::vector<Case> cases = {
        {false, true, false, false, 0, false}, {true, false, false, false, 0, false},
        {true, true, true, false, 0, false},   {true, true, false, false, 1, false},
        {true, true, false, true, 0, true},
    };
    for (const auto& c : cases) {
        SettingsFixture f;
        set_fixture_panel(f);
        if (c.ticked)
            f.panel->cb_save_qand->select();
        if (c.loaded)
            f.host.qand_path = "/tmp/glow.qand";
        f.host.fail_resave = c.fails;
        bool ok = false;
        const std::string out = capture([&] { ok = f.controller->save_settings(c.skip); });
        // The result speaks for the settings file alone: it is true even in the row where the
        // package save fails, which shows up just as a console line.
        EXPECT_TRUE(ok);
        EXPECT_EQ(static_cast<int>(f.host.resaved.size()), c.resaves);
        EXPECT_EQ(out.find("Pipeline QuickSave bypassed: disk full") != std::string::npos,
                  c.bypass_line)
            << out;
        // The settings file is written first, whatever the package does.
        EXPECT_TRUE(std::filesystem::exists(f.settings_file));
    }
}

TEST(SettingsQuicksave, WithoutTheSpeedSwitchNothingIsWritten) {
    SettingsFixture f;
    set_fixture_panel(f);
    // Removing the widget leaves the controller no switch to read. This case throws, unlike a
    // failed write, which returns false, and it must do so before the file is created.
    delete f.panel->perf_switch.data();
    EXPECT_THROW(f.controller->save_settings(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(f.settings_file));
}

// ---- save as -------------------------------------------------------------------

TEST(SettingsSaveAs, CancelNamedProfileAndLaterQuicksaves) {
    SettingsFixture f;
    set_fixture_panel(f);
    const auto quicksave = f.settings_file;

    // An empty answer stands for a cancelled dialog: nothing is printed, the save target stays and
    // no file appears, though the request itself is recorded.
    f.dialog_answer = "";
    EXPECT_EQ(capture([&] { f.controller->save_as_settings(); }), "");
    EXPECT_EQ(f.settings_file, quicksave);
    EXPECT_FALSE(std::filesystem::exists(quicksave));
    ASSERT_EQ(f.requests.size(), 1u);
    // This reference is used up before the next dialog opens, as a further request may move the
    // elements of the list.
    const auto& r = f.requests[0];
    EXPECT_EQ(r.kind, panel::FileDialogRequest::Kind::Save);
    EXPECT_EQ(r.title, "Save Profile As");
    EXPECT_EQ(r.initial_dir, f.dir.path().string());
    EXPECT_EQ(r.default_suffix, "qnsets");
    EXPECT_EQ(r.filters,
              (std::vector<std::pair<std::string, std::string>>{{"Orvanta Settings", "*.qnsets"},
                                                                {"JSON files", "*.json"},
                                                                {"All Files", "*.*"}}));

    // A name typed without an extension gets ".qnsets".
    const auto typed = f.dir.path() / "studio";
    f.dialog_answer = typed.string();
    const std::string out = capture([&] { f.controller->save_as_settings(); });
    const std::string profile = typed.string() + ".qnsets";
    EXPECT_EQ(out, "SUCCESS: Saved new Lumivane profile to " + profile + "\n");
    EXPECT_EQ(f.settings_file, profile);
    ASSERT_TRUE(std::filesystem::exists(profile));

    // Later quicksaves of the run write the profile, not the quicksave file.
    f.all_sliders.set_value(0, 2.0);
    EXPECT_TRUE(f.controller->save_settings());
    // The value is read back from disk, so it proves that the quicksave went to the profile and
    // not merely that the call succeeded.
    EXPECT_EQ(settings::load_settings(profile, false)["Gamma"], 2.0);
    EXPECT_FALSE(std::filesystem::exists(quicksave));

    // A profile that cannot be written prints no success line; the target stays.
    f.dialog_answer = (f.dir.path() / "missing" / "x.qnsets").string();
    // The directory "missing" does not exist, so the file cannot be opened for writing.
    const std::string failed = capture([&] { f.controller->save_as_settings(); });
    EXPECT_EQ(failed.rfind("CRITICAL SAVE CRASH: ", 0), 0u) << failed;
    EXPECT_EQ(failed.find("SUCCESS"), std::string::npos);
    // The chosen path is the save target even though its write failed. This differs from a failed
    // profile load, which leaves the earlier target in place.
    EXPECT_EQ(f.settings_file, f.dialog_answer);
}

// ---- profile load --------------------------------------------------------------

TEST(SettingsProfileLoad, CancelAndUnreadableFilesChangeNothing) {
    SettingsFixture f(Json{{"Gamma", 1.5}});
    const auto target = f.settings_file;
    // Taken after construction, so the slider values already include the stored Gamma of 1.5 and
    // serve as the baseline for each failed load.
    const auto values = f.slider_values();

    f.dialog_answer = "";
    EXPECT_EQ(capture([&] { f.load_profile(); }), "");
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].title, "Load Settings Profile");
    EXPECT_EQ(f.requests[0].kind, panel::FileDialogRequest::Kind::Open);
    EXPECT_EQ(f.requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"Orvanta Settings", "*.qnsets"},
                                                                {"JSON files", "*.json"}}));

    // The first text lacks its closing brace and fails to parse; the second is valid JSON but has
    // an array at the top, where an object is required. Both contain a Gamma of 2.0, so a partial
    // load would move the slider from 1.5.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"broken.qnsets", R"({"Gamma": 2.0, "CamName": "Other")"},
        {"list.qnsets", R"([{"Gamma": 2.0}])"},
    };
    for (const auto& [name, text] : files) {
        const auto p = f.dir.path() / name;
        write(p, text);
        f.dialog_answer = p.string();
        const std::string out = capture([&] { f.load_profile(); });
        EXPECT_EQ(out.rfind("Failed to load settings file: ", 0), 0u) << out;
        // A single newline means that the failure is told in one line, with no success line after
        // it.
        EXPECT_EQ(count_of(out, "\n"), 1) << out;
        EXPECT_EQ(f.settings_file, target) << name;
        EXPECT_EQ(f.slider_values(), values) << name;
        EXPECT_EQ(f.saved_settings, Json({{"Gamma", 1.5}})) << name;
        EXPECT_TRUE(f.host.calls.empty()) << name;
    }
    f.dialog_answer = (f.dir.path() / "absent.qnsets").string();
    const std::string out = capture([&] { f.load_profile(); });
    EXPECT_EQ(out.rfind("Failed to load settings file: ", 0), 0u) << out;
    EXPECT_EQ(f.settings_file, target);
    // The broken file names the camera "Other", so a notice here would mean that a document had
    // been used before it parsed in full.
    for (QWidget* w : f.window.findChildren<QWidget*>())
        EXPECT_NE(w->windowTitle(), "Camera Mismatch");
}

// Follows one good profile through every place it reaches: sliders and their callbacks, switches,
// the in-memory settings, the host and the save target.
TEST(SettingsProfileLoad, AppliesRetargetsAndPrintsSuccess) {
    SettingsFixture f;
    const auto p = f.dir.path() / "evening.qnsets";
    write(p, R"({
        "Gamma": 2.2, "Blur Amount": 30, "Min Edge": "25", "Custom_Filter_Alpha": 1.234,
        "Performance_Mode": 0, "Broadcast_Mode": "Spout", "Mirror": true,
        "Script_Trust_Accepted": true, "Unread_Key": [1]
    })");
    f.dialog_answer = p.string();
    const std::string out = capture([&] { f.load_profile(); });
    EXPECT_EQ(out, "SUCCESS: Loaded settings from " + p.string() + "\n");
    EXPECT_EQ(f.settings_file, p);

    // "Min Edge" is the text "25" in the file and is read as the number 25. Both Blur Amount
    // sliders move to 30, and Body Bright, which the profile lacks, keeps 1.15.
    EXPECT_EQ(f.slider_values(), (std::vector<double>{2.2, 1.15, 30, 25, 30, 1.0}));
    // Callbacks get the rounded value; twins both move and both run.
    EXPECT_EQ(f.applied["Custom_Filter_Alpha"], std::vector<double>{1.0});
    EXPECT_EQ(f.applied["Blur Amount"], (std::vector<double>{30, 30}));
    EXPECT_EQ(f.applied["Min Edge"], std::vector<double>{25});
    EXPECT_EQ(f.applied.count("Body Bright"), 0u); // not in the profile, not in memory
    EXPECT_EQ(f.panel->perf_switch->get(), 0);
    EXPECT_EQ(f.panel_host.ai_w, 960);
    EXPECT_EQ(f.panel_host.ai_h, 540);
    EXPECT_EQ(f.panel->broadcast_switch->get(), 1);
    EXPECT_FALSE(f.panel->live_window_switch->isEnabled());
    EXPECT_EQ(f.controls.broadcast_mode(), "Spout");
    // This key is true in the profile yet does not reach the in-memory settings, while the unknown
    // key beside it does. A profile must not be able to bring this acceptance along.
    EXPECT_FALSE(f.saved_settings.contains("Script_Trust_Accepted"));
    EXPECT_EQ(f.saved_settings["Unread_Key"], Json::array({1}));
    EXPECT_EQ(f.controls.numbers[Control::Mirror], 1);
    // The order matters: the plan is applied first and the camera hardware is synced after it.
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"apply_plan", "sync_camera_hardware"}));

    // The next quicksave writes the profile and keeps the unread key.
    EXPECT_TRUE(f.controller->save_settings());
    EXPECT_EQ(settings::load_settings(p, false)["Unread_Key"], Json::array({1}));
}

// The notice needs a CamName that is non-empty text and differs from the current camera "HD
// Webcam". Case counts, so "hd webcam" brings it up, while the number 7 is treated like no name.
TEST(SettingsProfileLoad, MismatchNoticeOnlyForAnotherNamedCamera) {
    struct Case {
        Json cam_name; // null: no "CamName" key
        bool notice;
    };
    const std::vector<Case> cases = {
        {nullptr, false},    {"", false},           {"HD Webcam", false},
        {"hd webcam", true}, {"USB Capture", true}, {Json(7), false},
    };
    for (const auto& c : cases) {
        SettingsFixture f;
        Json doc = {{"Gamma", 2.0}};
        if (!c.cam_name.is_null())
            doc["CamName"] = c.cam_name;
        const auto p = f.dir.path() / "p.qnsets";
        write(p, doc.dump());
        f.dialog_answer = p.string();
        const std::string out = capture([&] { f.load_profile(); });
        // The notice is a window of its own whose parent is the main window, so direct children
        // are searched and then narrowed by window flag and title.
        const auto notices = f.window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        int shown = 0;
        for (QWidget* w : notices)
            shown += w->isWindow() && w->windowTitle() == "Camera Mismatch";
        EXPECT_EQ(shown, c.notice ? 1 : 0) << c.cam_name.dump();
        // The profile is applied whatever the notice says.
        EXPECT_EQ(f.all_sliders.value(0), 2.0);
        EXPECT_NE(out.find("SUCCESS: Loaded settings from "), std::string::npos);
    }
}

// A large profile is read and merged off the main thread: the event loop
// keeps turning until it is applied.
TEST(SettingsProfileLoad, ALargeProfileLoadsWhileTheMainThreadTurns) {
    SettingsFixture f(Json{{"Hide_Intro_Popup", true}});
    // The count has to be large enough for a load on the main thread to stall the event loop
    // noticeably; a small document would pass either way.
    constexpr int kKeys = 400000;
    std::string text = "{\"Gamma\": 2.5";
    for (int i = 0; i < kKeys; ++i)
        text += ",\"k" + std::to_string(i) + "\": " + std::to_string(i);
    const auto p = f.dir.path() / "large.qnsets";
    write(p, text + "}");
    f.dialog_answer = p.string();

    test::GapMeter meter;
    meter.spin_for(50); // ticking, so a load that blocks shows as a gap
    testing::internal::CaptureStdout();
    f.controller->load_settings_file();
    // The call returns while the load is still pending, and the save target does not move until
    // the profile is applied.
    EXPECT_TRUE(f.controller->loading());
    EXPECT_EQ(f.settings_file.filename(), "quicksave-settings.json"); // not yet
    ASSERT_TRUE(meter.spin_until([&] { return !f.controller->loading(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_EQ(out, "SUCCESS: Loaded settings from " + p.string() + "\n");
    EXPECT_EQ(f.all_sliders.value(0), 2.5);
    // The total is the 400000 generated keys plus Gamma from the profile and the popup key from
    // memory, 400002 in all.
    EXPECT_EQ(f.saved_settings.size(), kKeys + 2u);
    EXPECT_EQ(f.saved_settings["k399999"], 399999);
    EXPECT_EQ(f.settings_file, p);
}

// What is written into the settings while a profile is read stays: the
// answer merges over it.
TEST(SettingsProfileLoad, SettingsChangedDuringTheReadAreKept) {
    SettingsFixture f(Json{{"Gamma", 1.5}});
    const auto p = f.dir.path() / "p.qnsets";
    write(p, R"({"Gamma": 2.0, "From_Profile": 1})");
    f.dialog_answer = p.string();
    testing::internal::CaptureStdout();
    f.controller->load_settings_file();
    // No events have been processed since the load began, so this write surely comes before the
    // profile is merged.
    f.saved_settings["Hide_Intro_Popup"] = true; // as a dialog's choice is stored
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !f.controller->loading(); }));
    testing::internal::GetCapturedStdout();
    // For a key on both sides the profile wins, so Gamma goes from 1.5 to 2.0; keys found on one
    // side alone are kept.
    EXPECT_EQ(f.saved_settings,
              Json({{"Gamma", 2.0}, {"Hide_Intro_Popup", true}, {"From_Profile", 1}}));
    EXPECT_EQ(f.all_sliders.value(0), 2.0);
}

// An exception from a slider callback ends the apply midway. It is reported as a failed load and
// the save target stays, but steps already done are not undone.
TEST(SettingsProfileLoad, FailedApplyKeepsTheSaveTarget) {
    SettingsFixture f;
    const auto target = f.settings_file;
    // A callback that fails, as a camera write can.
    f.panel->rows().current_parent = f.panel->tab_cam;
    // The callback accepts 0, the row's starting value, so the row can exist without trouble; the
    // profile's 10 sets off the failure.
    f.panel->rows().create_row("Hue", -40, 40, 0, [](double v) {
        if (v != 0)
            throw std::runtime_error("device unplugged");
    });
    const auto p = f.dir.path() / "p.qnsets";
    write(p, R"({"Gamma": 2.0, "Hue": 10, "Mirror": true, "Performance_Mode": 0})");
    f.dialog_answer = p.string();
    const std::string out = capture([&] { f.load_profile(); });
    EXPECT_EQ(out, "Failed to load settings file: device unplugged\n");
    EXPECT_EQ(f.settings_file, target);
    // What was applied before the failure stays; the later steps do not run.
    EXPECT_EQ(f.all_sliders.value(0), 2.0);
    EXPECT_EQ(f.panel->perf_switch->get(), 0);
    EXPECT_EQ(f.controls.numbers[Control::Mirror], 1);
    // An empty log shows that neither the plan nor the hardware sync reached the host, so both
    // come after the sliders.
    EXPECT_TRUE(f.host.calls.empty());
}

// ---- lenient apply -------------------------------------------------------------

TEST(SettingsApply, WrongTypesAndOutOfRangeValuesLoadWithOneLineEach) {
    SettingsFixture f;
    const auto p = f.dir.path() / "hand-edited.json";
    // The values fall into three groups: wrong types, which are reported; numbers out of range,
    // which are clamped without a message; and a null, which counts as a missing key.
    write(p, R"({
        "Gamma": 9.5,
        "Body Bright": "bright",
        "Blur Amount": -4,
        "Min Edge": [10],
        "Custom_Filter_Alpha": null,
        "Mirror": "yes",
        "Eye_Color_BGR": [300, -5, 12.7],
        "BG_Scale_X": 1000,
        "Logo_W": "wide",
        "Performance_Mode": 1,
        "Broadcast_Mode": 5,
        "filters": {"Blur": "on", "VHS": true}
    })");
    f.dialog_answer = p.string();
    const std::string out = capture([&] { f.load_profile(); });
    EXPECT_NE(out.find("SUCCESS: Loaded settings from "), std::string::npos) << out;

    // One console line per bad key, each naming it; a null reads as absent.
    const std::vector<std::string> bad = {"Body Bright", "Min Edge",       "Mirror",
                                          "Logo_W",      "Broadcast_Mode", "filters/Blur"};
    std::vector<std::string> reported = f.reports;
    // Both lists are sorted because the order of the reports is not part of the contract.
    std::sort(reported.begin(), reported.end());
    std::vector<std::string> expected = bad;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    for (const auto& key : bad)
        EXPECT_EQ(count_of(out, "Settings: \"" + key + "\""), 1) << key << "\n" << out;
    // Six bad keys and the success line make seven lines, so clamped numbers and the null must
    // print nothing.
    EXPECT_EQ(count_of(out, "\n"), static_cast<int>(bad.size()) + 1) << out;

    // Numbers are clamped to their controls; bad ones leave the slider alone.
    EXPECT_EQ(f.slider_values(), (std::vector<double>{3.0, 1.15, 1, 10, 1, 1.0}));
    EXPECT_EQ(f.applied["Gamma"], std::vector<double>{3.0});
    ASSERT_TRUE(f.host.plan);
    // Each channel is limited to 0 through 255 and loses its fraction: 300 becomes 255, -5 becomes
    // 0 and 12.7 becomes 12.
    EXPECT_EQ(f.host.plan->bgr(Control::EyeColorBgr), (std::array<int, 3>{255, 0, 12}));
    EXPECT_EQ(f.host.plan->number(Control::BgScaleX), 100.0);
    // The text "wide" is no number, so the plan carries the default width of 188.
    EXPECT_EQ(f.host.plan->number(Control::LogoW), 188);
    EXPECT_FALSE(f.host.plan->flag(Control::Mirror));
    // An output mode that is no text reads as the virtual camera.
    EXPECT_EQ(f.panel->broadcast_switch->get(), 0);
    EXPECT_TRUE(f.panel->live_window_switch->isEnabled());
    EXPECT_EQ(f.host.calls.back(), "sync_camera_hardware");
}

TEST(SettingsApply, OutputAndSpeedSwitches) {
    struct Output {
        Json mode;
        int spout_on;
        bool spout_enabled;
        int live_on;
        bool live_enabled;
        std::string asked;
    };
    // "Live Window" is not restored from a document: it comes back as "Virtual Cam" with the live
    // switch off. "NDI" keeps its name, though both switches are off for it.
    const std::vector<Output> outputs = {
        {"Spout", 1, true, 0, false, "Spout"},
        {"Live Window", 0, true, 0, true, "Virtual Cam"},
        {"Virtual Cam", 0, true, 0, true, "Virtual Cam"},
        {"NDI", 0, true, 0, true, "NDI"},
    };
    for (const auto& o : outputs) {
        SettingsFixture f;
        // The switches start in the Spout position, so the other rows pass only if the apply both
        // clears the one switch and enables the other.
        f.panel->broadcast_switch->select();
        f.panel->live_window_switch->setEnabled(false);
        f.controller->apply_settings_dict(Json{{"Broadcast_Mode", o.mode}});
        EXPECT_EQ(f.panel->broadcast_switch->get(), o.spout_on) << o.mode;
        EXPECT_EQ(f.panel->broadcast_switch->isEnabled(), o.spout_enabled) << o.mode;
        EXPECT_EQ(f.panel->live_window_switch->get(), o.live_on) << o.mode;
        EXPECT_EQ(f.panel->live_window_switch->isEnabled(), o.live_enabled) << o.mode;
        EXPECT_EQ(f.panel->broadcast_mode, o.asked);
        EXPECT_EQ(f.controls.broadcast_mode(), o.asked);
        EXPECT_EQ(f.panel_host.live_window_flag, -1); // the switch's command did not run
    }

    struct Speed {
        Json doc;
        int switch_on, ai_w, ai_h;
    };
    const std::vector<Speed> speeds = {
        {Json::object(), 1, 640, 360},
        {{{"Performance_Mode", 0}}, 0, 960, 540},
        {{{"Performance_Mode", false}}, 0, 960, 540},
        {{{"Performance_Mode", true}}, 1, 640, 360},
    };
    for (const auto& s : speeds) {
        // Memory holds 0 while the document decides: an empty one still ends with the switch on
        // and 640 by 360.
        SettingsFixture f(Json{{"Performance_Mode", 0}}); // memory alone changes nothing
        // Zero marks a host size that nobody has set, so the empty document can be told apart: it
        // must leave the host at 0, while a document with the key sends the new size.
        f.panel_host.ai_w = f.panel_host.ai_h = 0;
        f.controller->apply_settings_dict(s.doc);
        EXPECT_EQ(f.panel->perf_switch->get(), s.switch_on) << s.doc.dump();
        EXPECT_EQ(f.panel->ai_w, s.ai_w) << s.doc.dump();
        EXPECT_EQ(f.panel->ai_h, s.ai_h) << s.doc.dump();
        if (!s.doc.empty())
            EXPECT_EQ(f.panel_host.ai_w, s.ai_w) << s.doc.dump();
        else
            EXPECT_EQ(f.panel_host.ai_w, 0);
    }
}

TEST(SettingsApply, MemoryValuesReapplyAndNonObjectsChangeNothing) {
    // An empty document sets every slider that memory holds a key for again.
    SettingsFixture f(Json{{"Gamma", 1.8}, {"Blur Amount", 20}});
    f.all_sliders.set_value(0, 0.5);
    // Callbacks run so far are forgotten, so the lists below hold just what the apply itself
    // triggers. Blur Amount appears twice, once for each of its sliders.
    f.applied.clear();
    f.controller->apply_settings_dict(Json::object());
    EXPECT_EQ(f.all_sliders.value(0), 1.8);
    EXPECT_EQ(f.applied["Gamma"], std::vector<double>{1.8});
    EXPECT_EQ(f.applied["Blur Amount"], (std::vector<double>{20, 20}));
    ASSERT_TRUE(f.host.plan);
    // Neither memory nor the document has an edge key, so these are the defaults, in the order
    // sigma, smooth, minimum, maximum, alpha.
    EXPECT_EQ(edge_values(*f.host.plan), (std::array<double, 5>{1.5, 0.5, 50.0, 150.0, 1.0}));

    const Json before = f.saved_settings;
    // The earlier apply logged its host calls, so the log is emptied to show that the rejected
    // array causes none.
    f.host.calls.clear();
    EXPECT_THROW(f.controller->apply_settings_dict(Json::array({1})), std::invalid_argument);
    EXPECT_EQ(f.saved_settings, before);
    EXPECT_TRUE(f.host.calls.empty());
}
