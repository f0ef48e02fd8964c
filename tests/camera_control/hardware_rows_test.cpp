/*
 * Runs HardwareRows against fake rows, fake tab controls and, but for one test on sample clips, a
 * fake device that logs each write. A row's move goes one of two ways: through the controller's
 * worker to the device, seen in the log, or as a software value into inputs.colour, seen at once.
 * Tests therefore call settle before they read the log. Delayed steps land in a queue that the
 * test runs by hand, so no test waits for real delays. Most tests clear the log first, because
 * start-up and set-up may write too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera_control/camera_controller.h"
#include "camera_control/hardware_rows.h"
#include "camera_control/spin_until.h"
#include "capture/camera_fixture.h"
#include "platform/video_devices.h"

namespace lumivane::camera_control {
namespace {

using capture::test::CameraRig;
using capture::test::solid_camera;

using test::spin_until;

// Stands in for a slider row and keeps what HardwareRows puts into it. The knob and the read-out
// are separate fields, so a test can catch a knob that moved without its text. Tests also write
// the fields directly to set up a state, which skips the clamping.
struct FakeRow final : RowView {
    double v = 0, lo = 0, hi = 0;
    int st = 0;
    bool enabled = true;
    std::string value_label, name_label;
    FakeRow(const HardwareRowSpec& s) : v(s.dft), lo(s.start), hi(s.end), name_label(s.name) {}
    double value() const override { return v; }
    // Stops at the ends like a slider: 300 on a row of 0 to 255 leaves 255. The read-out is not
    // touched here; the code under test has to set it.
    void set_value(double x) override { v = std::clamp(x, lo, hi); }
    double lower() const override { return lo; }
    double upper() const override { return hi; }
    int steps() const override { return st; }
    // Changes the range and leaves v where it is, even outside the new ends; the next set_value
    // clamps. A step count of 0 is the state before the first call.
    void configure(double from, double to, int steps) override {
        lo = from;
        hi = to;
        st = steps;
    }
    void set_enabled(bool on) override { enabled = on; }
    void set_value_text(const std::string& t) override { value_label = t; }
    void set_name_text(const std::string& t) override { name_label = t; }
};

// The setters store the state and call nothing back. A test that plays the user's click must
// therefore change the flag and then call the matching toggle itself.
struct FakeControls final : TabControls {
    bool auto_exp = true, auto_wb = true, correct_running = false;
    int correct_changes = 0;
    bool auto_exp_checked() const override { return auto_exp; }
    void show_auto_exp(bool on) override { auto_exp = on; }
    bool auto_wb_checked() const override { return auto_wb; }
    void set_auto_wb_checked(bool on) override { auto_wb = on; }
    void show_correct_running(bool running) override {
        correct_running = running;
        ++correct_changes;
    }
};

// The ten rows over a fake device, with timers run by the test.
struct RowsRig {
    CameraRig rig;
    std::shared_ptr<capture::ThreadedCamera> camera;
    std::unique_ptr<CameraController> controller;
    render::RenderInputs inputs;
    std::atomic<bool> telemetry{false};
    // Each entry is a delay in milliseconds and the function to run. The delay is kept for tests
    // to check and is not waited for.
    std::deque<std::pair<int, std::function<void()>>> timers;
    // Borrowed pointers: hw receives the rows themselves, so these are dead once hw is reset. The
    // index is the one update() takes; the tests use 0 brightness, 1 contrast, 2 gamma, 4 balance,
    // 5 hue, 6 gain, 7 exposure and 9 zoom.
    std::vector<FakeRow*> rows;
    FakeControls controls;
    // Left unset, it makes read_frame return an empty Mat; the white balance test puts its
    // pictures here.
    std::function<cv::Mat()> frame;
    std::unique_ptr<HardwareRows> hw;
    std::vector<std::pair<nlohmann::ordered_json, double>> saved;

    explicit RowsRig(platform::FakeCameraScript script = solid_camera(64, 48, {10, 20, 30})) {
        rig.source->add_camera(0, std::move(script));
        camera = std::make_shared<capture::ThreadedCamera>(
            capture::CameraParams{.out_w = 64, .out_h = 48}, rig.services());
        build();
    }
    // The rows over a camera of the test's own.
    explicit RowsRig(std::shared_ptr<capture::ThreadedCamera> own) : camera(std::move(own)) {
        build();
    }
    void build() {
        camera->start();
        controller = std::make_unique<CameraController>(camera);
        // The services below capture this or point at members, so the rig must stay at one address
        // and hw must go before what they refer to.
        RowsServices s;
        s.controller = [this] { return controller.get(); };
        s.inputs = &inputs;
        s.show_telemetry = &telemetry;
        s.after = [this](int ms, std::function<void()> fn) {
            timers.emplace_back(ms, std::move(fn));
        };
        s.stored_setting = [](const std::string& key) -> std::optional<double> {
            // Hue is the one key with a stored value. A row that falls back to software for
            // another key finds none, which is why the refused balance in the probe test ends at
            // 0.
            if (key == "Hue")
                return 12.5;
            return std::nullopt;
        };
        s.save_profile = [this](const nlohmann::ordered_json& a, double e) {
            saved.emplace_back(a, e);
        };
        s.read_frame = [this] { return frame ? frame() : cv::Mat(); };
        s.is_running = [] { return true; };
        hw = std::make_unique<HardwareRows>(std::move(s));
        // Attached in the order of camera_tab_rows(), which keeps an index into rows equal to the
        // row number HardwareRows uses.
        for (const auto& spec : camera_tab_rows()) {
            auto row = std::make_unique<FakeRow>(spec);
            rows.push_back(row.get());
            hw->attach(std::move(row));
        }
        hw->attach_controls(&controls);
    }
    // Taken down from the user to the used: hw reaches the controller through its services, and
    // the controller works on the camera, which is released last.
    ~RowsRig() {
        hw.reset();
        controller.reset();
        camera->release();
    }
    // Waits until every device request so far has run and its answer arrived.
    void settle() {
        // A failed ASSERT here leaves settle and not the calling test, which goes on with its
        // failure already recorded.
        ASSERT_TRUE(spin_until([&] { return !controller->busy(); }));
        // Handles what is still posted to this thread, so that answers have taken effect on the
        // rows before the test looks at them. Functions waiting in timers are not run by this.
        QCoreApplication::processEvents();
    }
    // Runs in queue order, whatever the delays, and goes on through functions queued meanwhile.
    // Each entry is taken out before its call because the call may add to the queue. It does not
    // return while a step keeps queuing itself again, so a test with such a step has to run it by
    // hand.
    void run_timers() {
        while (!timers.empty()) {
            auto fn = std::move(timers.front().second);
            timers.pop_front();
            fn();
        }
    }
    // Keeps the log's order, so a test can compare sequences. rfind with position 0 matches at the
    // start of the line, which leaves out entries such as opens.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        for (const auto& line : rig.source->log())
            if (line.rfind("set ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Builds a log line in the fake device's form: property 10 with "140" gives "set 10 140 ok".
    static std::string set(int prop, const std::string& v, const char* answer = "ok") {
        return "set " + std::to_string(prop) + " " + v + " " + answer;
    }
};

TEST(HardwareRows, GenericRowsShowAndWriteTheWholeValueOnTheWorker) {
    RowsRig r;
    r.rig.source->clear_log();
    r.hw->update(7, -6.7);   // Exposure
    r.hw->update(6, 254.99); // Gain
    // The fraction is cut towards zero, so -6.7 becomes -6 and 254.99 becomes 254. The labels are
    // right before settle, since they do not wait for the worker.
    EXPECT_EQ(r.rows[7]->value_label, "-6");
    EXPECT_EQ(r.rows[6]->value_label, "254");
    r.settle();
    const auto w = r.writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], RowsRig::set(cv::CAP_PROP_GAIN, "254"));
    // Compared as a prefix, so whatever the log puts after -6 does not matter. The write goes
    // through although the fake's Auto Exp box starts ticked: the box alone does not bring in the
    // filter.
    EXPECT_EQ(w[0].rfind("set " + std::to_string(cv::CAP_PROP_EXPOSURE) + " -6", 0), 0u);
}

TEST(HardwareRows, TelemetryLinesAndTheUnknownPropertyLine) {
    RowsRig r;
    r.telemetry = true;
    testing::internal::CaptureStdout();
    r.hw->update(0, 140.6);
    // The "Hardware Set" line reports the result of the write, so the worker has to finish before
    // telemetry is switched off below.
    r.settle();
    r.hw->safe_set_prop("CAP_PROP_WARP_DRIVE", 3);
    r.telemetry = false;
    r.hw->safe_set_prop("CAP_PROP_WARP_DRIVE", 4);
    r.hw->update(1, 90);
    r.settle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SLIDER MOVE: Requesting CAP_PROP_BRIGHTNESS -> 140\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("   - Hardware Set: CAP_PROP_BRIGHTNESS (ID: 10) Success: True\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SLIDER MOVE: Requesting CAP_PROP_WARP_DRIVE -> 3\n"
                       "   - [!] ERROR: 'CAP_PROP_WARP_DRIVE' is not a valid attribute of cv2.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   - [!] ERROR: 'CAP_PROP_WARP_DRIVE' is not a valid attribute of cv2.\n",
                       out.find("-> 3")),
              std::string::npos)
        << "the error line whatever the telemetry";
    EXPECT_EQ(out.find("CAP_PROP_CONTRAST"), std::string::npos) << "nothing with telemetry off";
}

TEST(HardwareRows, SoftwareFallbacksPublishToTheRenderInputs) {
    RowsRig r;
    r.rig.source->clear_log();
    r.hw->update(2, 1.25);
    EXPECT_EQ(r.rows[2]->value_label, "1.25");
    EXPECT_EQ(r.inputs.colour.load()->cam_gamma, 1.25);
    r.hw->update(5, -0.04);
    // The read-out has one decimal and shows -0.0, while the published value keeps the full -0.04.
    EXPECT_EQ(r.rows[5]->value_label, "-0.0");
    EXPECT_EQ(r.inputs.colour.load()->cam_hue, -0.04);
    r.hw->update(4, 37.9);
    auto colour = r.inputs.colour.load();
    EXPECT_EQ(r.rows[4]->value_label, "37");
    EXPECT_EQ(colour->software_wb, 37);
    // The tables are held by pointer and may be absent, so this must stop the test before they are
    // dereferenced.
    ASSERT_TRUE(colour->wb_lut_B && colour->wb_lut_R);
    // A positive balance takes from blue and adds to red: at 37, an input of 100 becomes 81 in the
    // blue table and 118 in the red one.
    EXPECT_EQ((*colour->wb_lut_B)[100], 81);
    EXPECT_EQ((*colour->wb_lut_R)[100], 118);
    r.rig.source->clear_log();
    r.hw->update(4, -0.7);
    // Cutting towards zero turns -0.7 into 0, not -1.
    EXPECT_EQ(r.inputs.colour.load()->software_wb, 0);
    r.settle();
    EXPECT_TRUE(r.writes().empty()) << "software mode writes nothing";
}

TEST(HardwareRows, AutomaticWhiteBalanceSequencesInHardwareMode) {
    RowsRig r;
    r.hw->set_has_hw(RowKind::Balance, true);
    // Has to come before set_value: in the software range, which ends at 100, the fake would clamp
    // 4500 to 100. The 600 steps over 6000 make 10 units a step.
    r.rows[4]->configure(2000, 8000, 600);
    r.rig.source->clear_log();
    // The knob is moved as well as passed to update, because unticking the box later writes the
    // value the knob holds, here 4600.
    r.rows[4]->set_value(4500);
    r.hw->update(4, 4500); // box ticked: the value, then automatic off
    r.settle();
    r.rows[4]->set_value(4600);
    r.hw->update(4, 4600); // a second move writes only the value
    r.settle();
    EXPECT_FALSE(r.controls.auto_wb);
    const int wb = cv::CAP_PROP_WHITE_BALANCE_BLUE_U, auto_wb = cv::CAP_PROP_AUTO_WB;
    EXPECT_EQ(r.writes(),
              (std::vector<std::string>{RowsRig::set(wb, "4500"), RowsRig::set(auto_wb, "0"),
                                        RowsRig::set(wb, "4600")}));
    r.rig.source->clear_log();
    r.controls.auto_wb = true; // the user ticks "A": automatic on only
    r.hw->toggle_auto_wb();
    r.settle();
    r.controls.auto_wb = false; // and unticks it: off, then the value again
    r.hw->toggle_auto_wb();
    r.settle();
    EXPECT_EQ(r.writes(),
              (std::vector<std::string>{RowsRig::set(auto_wb, "1"), RowsRig::set(auto_wb, "0"),
                                        RowsRig::set(wb, "4600")}));
    // In hardware mode the balance is the device's work; a software value as well would correct
    // the picture twice.
    EXPECT_EQ(r.inputs.colour.load()->software_wb, 0);
}

TEST(HardwareRows, ProbeMarksAbsentRefusedAndSupportedRows) {
    platform::FakeCameraScript script = solid_camera(64, 48, {10, 20, 30});
    // The probe tells two cases apart: an absent property cannot be queried and ends as "N/A",
    // while a refused one is there but does not take the test write and ends as "Locked". Rows
    // with a software fallback stay usable and take the "(SW)" name instead.
    script.absent = {cv::CAP_PROP_ZOOM, cv::CAP_PROP_HUE};
    script.refused[cv::CAP_PROP_BRIGHTNESS] = std::nullopt;
    script.refused[cv::CAP_PROP_WHITE_BALANCE_BLUE_U] = std::nullopt;
    RowsRig r(script);
    r.hw->set_auto_exp(false);
    bool done = false;
    r.hw->auto_lock_unsupported_sliders([&] { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_FALSE(r.rows[9]->enabled);
    EXPECT_EQ(r.rows[9]->value_label, "N/A");
    EXPECT_FALSE(r.rows[0]->enabled);
    EXPECT_EQ(r.rows[0]->value_label, "Locked");
    EXPECT_TRUE(r.rows[1]->enabled);
    EXPECT_TRUE(r.hw->has_hw(RowKind::Gamma));
    EXPECT_EQ(r.rows[2]->name_label, "Gamma");
    // A gamma the device supports leaves software mode and takes the hardware range: 499 steps
    // from 1 to 500 are one unit each.
    EXPECT_EQ(r.rows[2]->lo, 1.0);
    EXPECT_EQ(r.rows[2]->hi, 500.0);
    EXPECT_EQ(r.rows[2]->st, 499);
    EXPECT_FALSE(r.hw->has_hw(RowKind::Hue));
    EXPECT_EQ(r.rows[5]->name_label, "Hue (SW)");
    EXPECT_EQ(r.rows[5]->lo, -40.0) << "an absent fallback keeps its range";
    // Refused balance: software range, the stored value applied (none: 0).
    EXPECT_EQ(r.rows[4]->name_label, "Balance (SW)");
    EXPECT_EQ(r.rows[4]->lo, -100.0);
    EXPECT_EQ(r.rows[4]->value_label, "0");
}

// A probe asked for while the camera is switched off (a Reset, or a power
// switch within the sync's delay) waits for the camera instead of reading the
// closed device, whose failed test writes would lock every row.
TEST(HardwareRows, ProbeOnAStandbyCameraWaitsForTheCameraToRun) {
    RowsRig r;
    r.hw->set_auto_exp(false);
    bool off = false;
    r.controller->set_standby(true, false, [&](const StandbyResult&) { off = true; });
    ASSERT_TRUE(spin_until([&] { return off; }));
    bool done = false;
    r.hw->auto_lock_unsupported_sliders([&] { done = true; });
    r.settle();
    for (int i = 0; i < 3; ++i) { // the camera stays off for a few retries
        ASSERT_EQ(r.timers.size(), 1u) << "the probe waits on a timer";
        EXPECT_EQ(r.timers.front().first, HardwareRows::kProbeRetryMs);
        // Taken out and run singly because each retry queues the next one while the camera is off;
        // run_timers would not come to an end here.
        auto retry = std::move(r.timers.front().second);
        r.timers.pop_front();
        retry();
        r.settle();
    }
    EXPECT_FALSE(done);
    for (size_t i = 0; i < r.rows.size(); ++i)
        EXPECT_TRUE(r.rows[i]->enabled) << r.rows[i]->name_label << " was locked while off";
    bool on = false;
    r.controller->set_standby(false, false, [&](const StandbyResult&) { on = true; });
    ASSERT_TRUE(spin_until([&] { return on; }));
    ASSERT_EQ(r.timers.size(), 1u);
    // With the camera on, the waiting retry starts the probe and queues no further one, so the
    // queue runs empty. The probe's answer still has to come from the worker, hence the wait
    // below.
    r.run_timers();
    ASSERT_TRUE(spin_until([&] {
        QCoreApplication::processEvents();
        return done;
    }));
    for (size_t i = 0; i < r.rows.size(); ++i) {
        EXPECT_TRUE(r.rows[i]->enabled) << r.rows[i]->name_label;
        EXPECT_NE(r.rows[i]->value_label, "Locked") << r.rows[i]->name_label;
    }
    // A newer probe replaces one still waiting.
    off = false;
    r.controller->set_standby(true, false, [&](const StandbyResult&) { off = true; });
    ASSERT_TRUE(spin_until([&] { return off; }));
    int first = 0, second = 0;
    // Both probes are asked for in standby. Once the camera is back the second reports done once,
    // and the first one's callback is not called at all.
    r.hw->auto_lock_unsupported_sliders([&] { ++first; });
    r.settle();
    r.hw->auto_lock_unsupported_sliders([&] { ++second; });
    r.settle();
    on = false;
    r.controller->set_standby(false, false, [&](const StandbyResult&) { on = true; });
    ASSERT_TRUE(spin_until([&] { return on; }));
    r.run_timers();
    ASSERT_TRUE(spin_until([&] {
        QCoreApplication::processEvents();
        return second == 1;
    }));
    EXPECT_EQ(first, 0);
}

// A row locked by one device shows its value again once a probe finds the
// property writable.
TEST(HardwareRows, ProbeThatFindsARowWritableClearsItsLockedText) {
    RowsRig r;
    r.hw->set_auto_exp(false);
    // Sets by hand the state an earlier probe on another device would leave; the knob itself still
    // stands at 128.
    r.rows[0]->enabled = false;
    r.rows[0]->value_label = "Locked";
    bool done = false;
    r.hw->auto_lock_unsupported_sliders([&] { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_TRUE(r.rows[0]->enabled);
    EXPECT_EQ(r.rows[0]->value_label, "128");
}

TEST(HardwareRows, AutoExposureFiltersBothWritePathsAndRestoresManualValues) {
    RowsRig r;
    r.controls.auto_exp = true;
    r.hw->toggle_auto_exp();
    EXPECT_FALSE(r.rows[6]->enabled);
    EXPECT_FALSE(r.rows[7]->enabled);
    // Ticking the box saves the profile once, with the flag as 1 and the exposure row's value of
    // -6, which the filter is about to hide from the device.
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0].first, 1);
    EXPECT_EQ(r.saved[0].second, -6);
    r.rig.source->clear_log();
    // The filter has to hold on both ways to the device: through the rows here and straight
    // through the camera below. The brightness write shows that other properties still pass and
    // that the worker has run.
    r.hw->safe_set_prop("CAP_PROP_EXPOSURE", -3);
    EXPECT_TRUE(r.camera->set(cv::CAP_PROP_GAIN, 10)) << "a dropped write reports success";
    r.hw->safe_set_prop("CAP_PROP_BRIGHTNESS", 99);
    r.settle();
    EXPECT_EQ(r.writes(), (std::vector<std::string>{RowsRig::set(cv::CAP_PROP_BRIGHTNESS, "99")}));

    // Two toggles within 150 ms: two delayed steps, each with the state it finds.
    r.controls.auto_exp = false;
    r.hw->toggle_auto_exp();
    r.controls.auto_exp = true;
    r.hw->toggle_auto_exp();
    r.controls.auto_exp = false;
    r.hw->toggle_auto_exp();
    EXPECT_TRUE(r.rows[7]->enabled);
    r.rig.source->clear_log();
    // The queued steps run after the last toggle and so find the box unticked, whatever it was
    // when they were queued. Gain 70 and exposure -6 come from the knobs, and exposure is the last
    // write.
    r.run_timers();
    r.settle();
    // Off: automatic exposure off, then gain, then exposure from the sliders.
    const auto w = r.writes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_NE(std::find(w.begin(), w.end(), RowsRig::set(cv::CAP_PROP_GAIN, "70")), w.end());
    EXPECT_EQ(w.back().rfind("set " + std::to_string(cv::CAP_PROP_EXPOSURE) + " -6", 0), 0u);
}

TEST(HardwareRows, WhiteBalanceRunStopsWhenBalancedOrAtStepFifteen) {
    RowsRig r;
    // Already balanced: one measurement, no write.
    r.frame = [] { return cv::Mat(60, 60, CV_8UC3, cv::Scalar(100, 100, 100)); };
    r.hw->auto_correct_wb();
    EXPECT_TRUE(r.controls.correct_running);
    r.run_timers();
    EXPECT_FALSE(r.controls.correct_running);
    EXPECT_EQ(r.rows[4]->v, 0);

    // A bluish frame that never changes: the value climbs, stays at the end
    // of the slider, and the run stops at step 15 without writing there.
    r.frame = [] { return cv::Mat(60, 60, CV_8UC3, cv::Scalar(200, 100, 10)); };
    int updates = 0;
    r.hw->auto_correct_wb();
    // The cap of 40 makes a run that does not stop show up as a failed check instead of a hang.
    // Steps run singly so that each one's effect on the published value can be counted.
    for (int step = 0; step < 40 && !r.timers.empty(); ++step) {
        auto fn = std::move(r.timers.front().second);
        r.timers.pop_front();
        const double before = r.inputs.colour.load()->software_wb;
        fn();
        if (r.inputs.colour.load()->software_wb != before)
            ++updates;
    }
    EXPECT_FALSE(r.controls.correct_running);
    EXPECT_EQ(r.rows[4]->v, 100);
    // Steps that leave the value at 100 do not count as updates, so the count may be below 15 but
    // not above it.
    EXPECT_LE(updates, 15);
    EXPECT_EQ(r.inputs.colour.load()->software_wb, 100);
}

TEST(HardwareRows, RenderThreadReadsTheTablesWhileRowsMove) {
    RowsRig r;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto c = r.inputs.colour.load();
            // One load gives one snapshot, and its tables must belong to the balance in the same
            // snapshot. Publishing value and tables separately would let the reader meet a new
            // value with old tables. A balance of 0 is passed over.
            if (c->wb_lut_B && c->wb_lut_R && c->software_wb != 0) {
                const auto expect = software_wb_tables(c->software_wb);
                ASSERT_EQ(*c->wb_lut_B, expect.blue);
                ASSERT_EQ(*c->wb_lut_R, expect.red);
            }
        }
    });
    for (int i = 0; i < 400; ++i) {
        // The balance runs from -100 to 99 and wraps. Gamma and hue go into the same published
        // colour state, so their updates must carry the balance and its tables along unchanged.
        r.hw->update(4, (i % 200) - 100);
        r.hw->update(2, 0.1 + (i % 29) * 0.1);
        r.hw->update(5, (i % 80) - 40);
    }
    // Must be set before the join, since the reader loops until it sees it.
    stop = true;
    reader.join();
}

// An exposure of 0.5 s reads -1, inside the row's own range: the probe and
// the sync take it as a value. Only a failed query means "not supported".
TEST(HardwareRows, AnExposureOfMinusOneIsAValueNotAMissingControl) {
    platform::FakeCameraScript script = solid_camera(64, 48, {10, 20, 30});
    script.values[cv::CAP_PROP_EXPOSURE] = -1.0;
    script.absent = {cv::CAP_PROP_ZOOM};
    RowsRig r(script);
    r.hw->set_auto_exp(false);
    const int exposure = row_index("Exposure"), zoom = row_index("Zoom");
    // The index is checked before use because a negative one means the row was not found.
    ASSERT_GE(exposure, 0);
    ASSERT_GE(zoom, 0);
    bool done = false;
    r.hw->auto_lock_unsupported_sliders([&] { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_TRUE(r.rows[exposure]->enabled);
    EXPECT_NE(r.rows[exposure]->value_label, "N/A");
    EXPECT_FALSE(r.rows[zoom]->enabled) << "a failed query still marks the row";
    EXPECT_EQ(r.rows[zoom]->value_label, "N/A");

    // The flag is reused, so it has to be cleared or the next wait would end at once.
    done = false;
    r.hw->fetch_hardware_data(
        nlohmann::ordered_json::object(), [] { return true; }, [&] { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(r.rows[exposure]->v, -1) << "the sync moves the knob to the reading";
}

// The sync's device half for each kind of stored profile.
TEST(HardwareRows, SyncFetchScenarios) {
    using J = nlohmann::ordered_json;
    auto fetch = [](RowsRig& r, const J& profile) {
        bool done = false;
        // Cleared after the scenario's set-up, so what is returned are the writes of the sync
        // alone.
        r.rig.source->clear_log();
        r.hw->fetch_hardware_data(
            profile, [] { return true; }, [&] { done = true; });
        EXPECT_TRUE(spin_until([&] { return done; }));
        return r.writes();
    };
    {
        // No profile: every row that is not in software mode reads the device.
        RowsRig r;
        r.camera->set(cv::CAP_PROP_BRIGHTNESS, -5.7);
        r.camera->set(cv::CAP_PROP_CONTRAST, 0.0);
        // The range is widened so that -5 can show; otherwise the clamp at the low end would hide
        // how -5.7 is cut.
        r.rows[0]->lo = -255;
        r.rows[2]->v = 2.0;
        EXPECT_TRUE(fetch(r, J::object()).empty()) << "nothing is written";
        EXPECT_EQ(r.rows[0]->v, -5);
        EXPECT_EQ(r.rows[1]->v, 0) << "0.0 is an ordinary reading";
        EXPECT_EQ(r.rows[2]->v, 2.0) << "a software row is not read back";
        EXPECT_TRUE(r.hw->profile_restored());
    }
    {
        // Saved brightness with automatic exposure off: moved and written;
        // halves round to even.
        RowsRig r;
        r.hw->set_auto_exp(false);
        r.rows[0]->value_label = "128";
        const auto w = fetch(r, J{{"CAP_PROP_BRIGHTNESS", 140.0},
                                  {"CAP_PROP_CONTRAST", 126.5},
                                  {"CAP_PROP_SATURATION", 127.5},
                                  {"AutoExp", false}});
        EXPECT_EQ(w, (std::vector<std::string>{RowsRig::set(cv::CAP_PROP_BRIGHTNESS, "140"),
                                               RowsRig::set(cv::CAP_PROP_CONTRAST, "126"),
                                               RowsRig::set(cv::CAP_PROP_SATURATION, "128")}));
        EXPECT_EQ(r.rows[0]->v, 140);
        // The sync rounds for the device and the read-out but leaves the knob on the stored 126.5.
        // Halves go to the even neighbour, 126.5 to 126 and 127.5 to 128, where update() would cut
        // both down.
        EXPECT_EQ(r.rows[1]->v, 126.5);
        EXPECT_EQ(r.rows[0]->value_label, "140") << "the read-out follows the knob";
        EXPECT_EQ(r.rows[1]->value_label, "126");
    }
    {
        // Automatic exposure on: exposure and gain move, nothing is written;
        // a software gamma keeps its knob with the value it applies.
        RowsRig r;
        r.controls.auto_exp = true;
        r.hw->toggle_auto_exp();
        r.rows[2]->v = 1.1;
        r.hw->update(2, 1.1);
        const auto w = fetch(
            r, J{{"CAP_PROP_EXPOSURE", -4.0}, {"CAP_PROP_GAIN", 90.0}, {"CAP_PROP_GAMMA", 1.4}});
        EXPECT_TRUE(w.empty()) << w.size();
        EXPECT_EQ(r.rows[7]->v, -4);
        EXPECT_EQ(r.rows[6]->v, 90);
        // The stored 1.4 is passed over for a row in software mode; knob and applied gamma stay
        // together at 1.1.
        EXPECT_EQ(r.rows[2]->v, 1.1);
        EXPECT_EQ(r.inputs.colour.load()->cam_gamma, 1.1);
    }
    {
        // An older sync's answer is dropped.
        RowsRig r;
        r.camera->set(cv::CAP_PROP_BRIGHTNESS, 30);
        bool current = true;
        r.hw->fetch_hardware_data(J::object(), [&] { return current; });
        // Turned false after the request and before its answer is handled in settle. The predicate
        // is asked then, so the reading of 30 is dropped and the knob stays at 128.
        current = false;
        r.settle();
        EXPECT_EQ(r.rows[0]->v, 128);
    }
}

// A stored hardware value outside its row's range (a hand-edited 99999) is
// clamped before it reaches the device, on each path that writes one.
TEST(HardwareRows, StoredValuesOutOfRangeAreClampedBeforeTheDeviceWrite) {
    using J = nlohmann::ordered_json;
    const J stored{{"CAP_PROP_BRIGHTNESS", 99999.0}, {"CAP_PROP_CONTRAST", -500.0}};
    // 99999 stops at the top of brightness, 255, and -500 at the bottom of contrast, 0. All three
    // paths have to give the same two writes.
    const std::vector<std::string> clamped{RowsRig::set(cv::CAP_PROP_BRIGHTNESS, "255"),
                                           RowsRig::set(cv::CAP_PROP_CONTRAST, "0")};
    const std::pair<const char*, std::function<void(RowsRig&)>> paths[] = {
        {"sync",
         [&](RowsRig& r) {
             bool done = false;
             r.hw->fetch_hardware_data(
                 stored, [] { return true; }, [&] { done = true; });
             ASSERT_TRUE(spin_until([&] { return done; }));
         }},
        {"start-up re-push", [&](RowsRig& r) { r.hw->repush(stored); }},
        {"per-camera values", [&](RowsRig& r) { r.hw->apply_hw_settings(stored); }},
    };
    for (const auto& [name, run] : paths) {
        SCOPED_TRACE(name);
        // A new rig for each path, so that knobs already at their ends from one path cannot make
        // the next one pass.
        RowsRig r;
        r.hw->set_auto_exp(false);
        r.rig.source->clear_log();
        run(r);
        // The re-push and the per-camera path have no done callback, so the writes are waited for
        // here.
        r.settle();
        EXPECT_EQ(r.writes(), clamped);
        EXPECT_EQ(r.rows[0]->v, 255);
        EXPECT_EQ(r.rows[1]->v, 0);
        EXPECT_EQ(r.rows[0]->value_label, "255");
    }
}

// A camera switch: the per-camera values set knob and read-out to 200, then
// the sync moves the knob to the new camera's 128. The read-out must follow,
// also for a row the sync reads back from the device.
TEST(HardwareRows, AfterASwitchEachKnobAndReadOutShowTheDevicesValue) {
    using J = nlohmann::ordered_json;
    RowsRig r;
    r.hw->set_auto_exp(false);
    r.hw->apply_hw_settings(J{{"CAP_PROP_BRIGHTNESS", 200.0}, {"CAP_PROP_CONTRAST", 90.0}});
    r.settle();
    ASSERT_EQ(r.rows[0]->value_label, "200");
    // Set on the device behind the row's back: the knob still says 90. The profile below has no
    // contrast, so the sync has to read it and find 40.
    r.camera->set(cv::CAP_PROP_CONTRAST, 40);
    bool done = false;
    r.hw->fetch_hardware_data(
        J{{"CAP_PROP_BRIGHTNESS", 128.0}}, [] { return true; }, [&] { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(r.rows[0]->v, 128);
    EXPECT_EQ(r.rows[0]->value_label, "128");
    EXPECT_EQ(r.rows[1]->v, 40) << "read back from the device";
    EXPECT_EQ(r.rows[1]->value_label, "40");
}

// A stand-in camera nobody has written to reads like a webcam at power-on, so
// the sync after a switch to the second clip leaves every knob on the value
// its read-out shows.
TEST(HardwareRows, SyncAfterASwitchToTheSecondStandInKeepsKnobsOnTheirReadouts) {
    const std::string data = "/usr/share/doc/opencv-doc/examples/data/";
    const std::string a = data + "vtest.avi", b = data + "tree.avi";
    if (!std::filesystem::exists(a) || !std::filesystem::exists(b))
        GTEST_SKIP() << "opencv-doc's sample clips are not installed";
    setenv(platform::kCameraSourceEnv, (a + ":" + b).c_str(), 1);
    {
        RowsRig r(std::make_shared<capture::ThreadedCamera>(
            capture::CameraParams{.src = platform::kStandInCameraIndex, .out_w = 64, .out_h = 48}));
        ASSERT_FALSE(r.camera->camera_failed.load());
        std::optional<SourceResult> switched;
        r.controller->change_source(
            {.src_index = platform::kStandInCameraIndex + 1, .target_w = 320, .target_h = 240},
            [&](const SourceResult& res) { switched = res; });
        ASSERT_TRUE(spin_until([&] { return switched.has_value(); }));
        ASSERT_TRUE(switched->ok) << switched->error;

        bool done = false;
        r.hw->fetch_hardware_data(
            nlohmann::ordered_json::object(), [] { return true; }, [&] { done = true; });
        ASSERT_TRUE(spin_until([&] { return done; }));
        const auto& specs = camera_tab_rows();
        for (size_t i = 0; i < specs.size(); ++i) {
            // Rows with a software fallback are not read back from the device by the sync, so they
            // prove nothing here.
            if (specs[i].fallback())
                continue;
            EXPECT_EQ(r.rows[i]->v, specs[i].dft) << specs[i].name;
        }
    }
    // Comes after the block, so the camera and its threads are gone before the environment
    // changes, and later tests do not see the clips.
    unsetenv(platform::kCameraSourceEnv);
}

TEST(HardwareRows, StartUpRepushTable) {
    using J = nlohmann::ordered_json;
    RowsRig r;
    r.hw->set_auto_exp(false);
    r.controls.auto_exp = true;
    r.hw->toggle_auto_exp(); // the filter, on
    r.rows[9]->enabled = false;
    r.rows[9]->value_label = "N/A";
    r.rig.source->clear_log();
    testing::internal::CaptureStdout();
    // One entry for each case: a fraction, a value past the end, a text, a filtered property and a
    // disabled row. The text costs its own row a message and the rest go on. Exposure changes its
    // read-out but is missing from the writes because the filter drops it.
    r.hw->repush(J{{"CAP_PROP_BRIGHTNESS", 127.6},
                   {"CAP_PROP_CONTRAST", 300},
                   {"CAP_PROP_SATURATION", "lots"},
                   {"CAP_PROP_EXPOSURE", -3},
                   {"CAP_PROP_ZOOM", 12},
                   {"AutoExp", true}});
    r.settle();
    const std::string out = testing::internal::GetCapturedStdout();
    // The re-push cuts the fraction, so 127.6 gives 127; the sync would round it to 128.
    EXPECT_EQ(r.rows[0]->value_label, "127");
    EXPECT_EQ(r.rows[1]->v, 255) << "the slider stops at its end";
    EXPECT_EQ(r.rows[1]->value_label, "255") << "and the device gets what it shows";
    EXPECT_NE(out.find("Refocus skipped for Saturation: "), std::string::npos) << out;
    EXPECT_EQ(r.rows[7]->value_label, "-3");
    EXPECT_EQ(r.rows[9]->value_label, "12") << "a disabled row is relabelled and written";
    EXPECT_EQ(r.writes(), (std::vector<std::string>{RowsRig::set(cv::CAP_PROP_BRIGHTNESS, "127"),
                                                    RowsRig::set(cv::CAP_PROP_CONTRAST, "255"),
                                                    RowsRig::set(cv::CAP_PROP_ZOOM, "12")}));
}

TEST(HardwareRows, PerCameraPropertyValues) {
    using J = nlohmann::ordered_json;
    RowsRig r;
    r.hw->set_auto_exp(false);
    r.rig.source->clear_log();
    r.hw->apply_hw_settings(
        J{{"CAP_PROP_GAIN", 6.7}, {"CAP_PROP_GAMMA", 1.5}, {"CAP_PROP_NOPE", 3}});
    r.settle();
    EXPECT_EQ(r.rows[6]->value_label, "6");
    EXPECT_EQ(r.rows[2]->value_label, "1");
    // The writes follow the order of the rows, gamma before gain, not that of the JSON. Gamma goes
    // to the device as a whole number here, 1.5 as 1, and the unknown property leaves no write.
    EXPECT_EQ(r.writes(), (std::vector<std::string>{RowsRig::set(cv::CAP_PROP_GAMMA, "1"),
                                                    RowsRig::set(cv::CAP_PROP_GAIN, "6")}));
    // Unlike the re-push, which skips a text with a message, this path throws.
    EXPECT_THROW(r.hw->apply_hw_settings(J{{"CAP_PROP_HUE", "x"}}), std::runtime_error);
}

// A row's write made before the filter came in reaches the device, even when
// the worker gets to it after the filter is in place.
TEST(HardwareRows, AWriteQueuedBeforeAutoExposureStillReachesTheDevice) {
    RowsRig r;
    r.rig.source->clear_log();
    // The worker is busy while the row writes and the filter comes in.
    r.controller->run("hold", [](capture::ThreadedCamera&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    r.hw->update(7, -6);     // the build's start value
    r.hw->toggle_auto_exp(); // "Auto Exp" ticked: the filter
    r.settle();
    const auto w = r.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind("set " + std::to_string(cv::CAP_PROP_EXPOSURE) + " -6", 0), 0u);
}

} // namespace
} // namespace lumivane::camera_control
