// The video window: key routing, geometry, its controls, loading, the
// automatic balance, the recorder and the missing-video prompt.
#include "comma_locale.h"
#include "platform/window_geometry.h"
#include "responsiveness.h"
#include "test_support.h"
#include "video/fake_reader.h"
#include "video/video_controller.h"
#include "video/video_window.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <opencv2/videoio.hpp>

#include <fstream>
#include <functional>

namespace lumivane::video {
namespace {
// Lets a video opened on a worker reach the window.
void wait_loaded(const VideoControlWindow& w) {
    // ASSERT_TRUE returns from this helper only. If the wait fails, the calling test is marked
    // failed but goes on to its next checks.
    test::GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !w.video_loading(); }));
}

namespace fs = std::filesystem;

TEST(VideoKeys, RoutingTable) {
    // The inputs of route_key come first, then the route it must return. Parts of a route that a
    // row leaves out keep their defaults, so an empty {} is the route of a key that does nothing
    // here.
    struct Case {
        int key;
        bool shift, placement, text_focus;
        KeyRoute route;
    };
    // Plain Left steps by -2 but plain Right by 1; with Shift both step by 20. Shift also wins
    // over the placement mode, as the Shift+Right row with placement set shows. Without Shift, the
    // placement mode turns Left and Right into nudges of 8. Up and Down nudge without needing the
    // mode: Up is checked outside it, Down inside.
    const Case cases[] = {
        {Qt::Key_Left, false, false, false, {KeyAction::StepFrame, -2}},
        {Qt::Key_Right, false, false, false, {KeyAction::StepFrame, 1}},
        {Qt::Key_Left, false, true, false, {KeyAction::Nudge, -8, 0}},
        {Qt::Key_Right, false, true, false, {KeyAction::Nudge, 8, 0}},
        {Qt::Key_Left, true, false, false, {KeyAction::StepFrame, -20}},
        {Qt::Key_Right, true, true, false, {KeyAction::StepFrame, 20}},
        {Qt::Key_Up, false, false, false, {KeyAction::Nudge, 0, -8}},
        {Qt::Key_Down, false, true, false, {KeyAction::Nudge, 0, 8}},
        {Qt::Key_Equal, false, false, false, {KeyAction::Resize, 8}},
        {Qt::Key_Plus, false, false, false, {KeyAction::Resize, 8}},
        {Qt::Key_Minus, false, false, false, {KeyAction::Resize, -8}},
        {Qt::Key_Comma, false, false, false, {KeyAction::Resize, -8, 0, true}},
        {Qt::Key_Period, false, false, false, {KeyAction::Resize, 8, 0, true}},
        {Qt::Key_Space, false, false, false, {KeyAction::TogglePlay}},
        {Qt::Key_R, false, false, false, {KeyAction::ResetPlacement}},
        {Qt::Key_R, true, false, false, {KeyAction::ResetPlacement}},
        // Typed into the base-name entry: the entry keeps the key.
        {Qt::Key_R, false, false, true, {}},
        {Qt::Key_Space, false, false, true, {}},
        {Qt::Key_Left, false, true, true, {}},
        {Qt::Key_A, false, false, false, {}},
    };
    // The rows carry no names, so the key code is printed to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(route_key(c.key, c.shift, c.placement, c.text_focus), c.route) << c.key;
}

TEST(VideoGeometry, ParseAndNames) {
    bool pos = false;
    EXPECT_EQ(parse_geometry("470x420+1290+300", &pos), QRect(1290, 300, 470, 420));
    EXPECT_TRUE(pos);
    // pos is still true from the first call, so the check below proves that a text without a
    // position writes false to it and does not leave it alone.
    EXPECT_EQ(parse_geometry("470x420", &pos), QRect(0, 0, 470, 420));
    EXPECT_FALSE(pos);
    // The plus sign separates the fields and the minus belongs to the number, so +-20 reads as x =
    // -20, a place left of the origin.
    EXPECT_EQ(parse_geometry("470x420+-20+5"), QRect(-20, 5, 470, 420));
    // A zero width, an x offset without a y offset and a number in exponent form are refused as a
    // whole; no part of the text is used.
    for (const char* bad : {"", "x", "470x", "0x10+1+1", "abc", "470x420+1", "1e9x5"})
        EXPECT_EQ(parse_geometry(bad), std::nullopt) << bad;
    // A stored text of any length (a damaged or crafted settings file) is
    // read without exhausting the stack.
    const std::string pad(200000, ' ');
    // Blanks and tabs on either side are skipped, however many there are.
    EXPECT_EQ(parse_geometry(pad + "470x420+1+2\t" + pad), QRect(1, 2, 470, 420));
    EXPECT_EQ(parse_geometry(pad), std::nullopt);
    // The height has 200003 digits, far beyond an int. The answer is no rectangle, not a wrapped
    // or clipped number.
    EXPECT_EQ(parse_geometry("470x420" + std::string(200000, '1')), std::nullopt);
    // The folder is dropped for backslash paths as well as for slash paths, whatever system the
    // test runs on. This name has 24 characters and is shown whole.
    EXPECT_EQ(video_display_name("C:\\clips\\summer_party_clip_01.mp4"),
              "summer_party_clip_01.mp4");
    // At 25 characters the name is cut to its first 22 plus three dots. The 22nd character here is
    // the dot before the extension, which is why four dots stand at the end.
    EXPECT_EQ(video_display_name("/v/summer_party_clip_001.mp4"), "summer_party_clip_001....");
    EXPECT_EQ(video_display_name("my_holiday_video_final_cut.mp4"), "my_holiday_video_final...");
}

// A 300-frame clip at 25 fps, its index drawn in.
fs::path make_clip(const fs::path& folder, int frames = 300) {
    const fs::path p = folder / "clip.avi";
    // The writer is destroyed when the function returns, and that completes the file. A caller can
    // open the returned path at once.
    cv::VideoWriter w(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, {64, 48});
    // The index is the blue value modulo 256, so in a 300-frame clip frame 256 looks like frame 0
    // again.
    for (int i = 0; i < frames; ++i)
        w.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i % 256, 50, 50)));
    return p;
}

// Stands in for the program around the window: it supplies the host's callbacks and records what
// they are asked. The host holds pointers to the rig's own members and the callbacks capture this,
// so a rig must stay where it was built and outlive its window. The tests declare the rig first,
// which destroys the window before it.
struct WindowRig {
    WindowRig() {
        // Both sizes equal the 64x48 frames of the small clips and recordings. The test with the
        // full queue publishes larger ones before it makes its window.
        state.inputs.sizes.publish({{64, 48}, {64, 48}});
        // The default position of a new window is checked against this rectangle, so changing it
        // moves the expected 510+250 in the geometry test.
        main.setGeometry(100, 100, 400, 300);
        host.main = &main;
        host.saved_settings = &settings;
        host.save_settings = [this] { ++saves; };
        host.videos_folder = tmp.path() / "Videos";
        host.render = &state;
        host.nudge_items = [this](int dx, int dy) { nudges.push_back({dx, dy}); };
        host.resize_items = [](int, bool) {};
        host.ask_video_path = [this]() -> std::optional<std::string> { return dialog_answer; };
        host.ask_folder = [this](const std::string&) -> std::optional<std::string> {
            return folder_answer;
        };
    }
    std::unique_ptr<VideoControlWindow> window() {
        return std::make_unique<VideoControlWindow>(host);
    }

    test::TempDir tmp;
    QWidget main;
    // Starts as an empty object because a default-constructed document is null, and value() throws
    // on null.
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    render::RenderState state;
    VideoHost host;
    int saves = 0;
    std::vector<std::pair<int, int>> nudges;
    // Read when a callback runs, not when the rig is built, so a test can set them later. Left
    // unset, the dialogs return no path.
    std::optional<std::string> dialog_answer, folder_answer;
};

TEST(VideoWindow, AFreshWindowShowsTheBuildValues) {
    WindowRig rig;
    // Has to be stored before window() is called: the check box and the model are expected to show
    // it as soon as the window exists.
    rig.settings["Video_Flip"] = true;
    auto w = rig.window();
    EXPECT_EQ(w->windowTitle(), "Lumivane Video Control");
    EXPECT_EQ(w->lbl_vid_bright->text(), "1.00");
    EXPECT_EQ(w->lbl_vid_contrast->text(), "1.00");
    EXPECT_EQ(w->lbl_vid_balance->text(), "0");
    EXPECT_EQ(w->lbl_vid_sat->text(), "1.00");
    EXPECT_EQ(w->lbl_file->text(), "Loaded: None");
    EXPECT_EQ(w->lbl_frame->text(), "0 / 0");
    EXPECT_FALSE(w->btn_stop_rec->isEnabled());
    EXPECT_EQ(w->entry_base->text(), "Orvanta_Rec");
    EXPECT_TRUE(w->cb_vid_flip->isChecked());
    EXPECT_TRUE(w->model()->is_video_flipped);
    EXPECT_FALSE(w->switch_video->isChecked());
    EXPECT_EQ(w->rec_path, (rig.tmp.path() / "Videos").string())
        << "no Rec_Path: the videos folder";
    // The render thread sees the window's player.
    EXPECT_TRUE(*rig.state.video_feed.load());
    // The flag is already true once the window is constructed; nothing in this test shows it.
    EXPECT_TRUE(rig.state.inputs.background.load()->video_window_open);
}

// The read-outs use '.' whatever the user's locale.
TEST(VideoWindow, ReadOutsIgnoreACommaDecimalLocale) {
    // Declared ahead of the rig, so the window is built, changed and destroyed while the comma
    // locale is in force.
    lumivane::test::CommaDecimalLocale comma;
    LUMIVANE_REQUIRE_COMMA_LOCALE(comma);
    WindowRig rig;
    auto w = rig.window();
    // The sliders hold whole hundredths: 125 reads as 1.25 and 75 as 0.75. A read-out formatted by
    // the locale would give 1,25. Saturation is left untouched, which checks the text written at
    // construction too.
    w->slider_v_bright->setValue(125);
    w->slider_v_contrast->setValue(75);
    EXPECT_EQ(w->lbl_vid_bright->text(), "1.25");
    EXPECT_EQ(w->lbl_vid_contrast->text(), "0.75");
    EXPECT_EQ(w->lbl_vid_sat->text(), "1.00");
}

// The window's stored values are read like every other stored value: a flag
// set from its check box (1/0) counts, a value of the wrong kind is named
// once and reads as its default.
TEST(VideoWindow, StoredFlipAndFolderAreReadLeniently) {
    // The last field counts the lines printed while the window is built. A number counts as set
    // when it is not zero, so 2.5 flips without a line. Null is taken as absent, also without a
    // line. The text "yes" and the folder 5 are both of the wrong kind, which makes two lines,
    // while the array beside a null flip makes one.
    struct Case {
        nlohmann::ordered_json flip, rec;
        bool flipped;
        bool own_folder;
        int lines;
    } cases[] = {
        {true, "/tmp/rec", true, true, 0},
        {1, nullptr, true, false, 0},
        {0, "", false, false, 0},
        {2.5, nullptr, true, false, 0},
        {"yes", 5, false, false, 2},
        {nullptr, nlohmann::ordered_json::array(), false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip.dump() + " / " + c.rec.dump());
        WindowRig rig;
        rig.settings["Video_Flip"] = c.flip;
        rig.settings["Rec_Path"] = c.rec;
        // The complaints are printed while the window is being constructed, so the capture has to
        // begin before that.
        testing::internal::CaptureStdout();
        auto w = rig.window();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(w->cb_vid_flip->isChecked(), c.flipped);
        EXPECT_EQ(w->model()->is_video_flipped, c.flipped);
        // get<std::string>() throws on a value that is not a string. The conditional evaluates it
        // just for rows that expect their own folder, and those hold a string.
        EXPECT_EQ(w->rec_path,
                  c.own_folder ? c.rec.get<std::string>() : (rig.tmp.path() / "Videos").string());
        // The flag feeds both the check box and the model, yet a bad one may add a single line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines) << out;
    }
}

TEST(VideoWindow, GeometryNothingStoredStoredAndMalformed) {
    {
        WindowRig rig;
        auto w = rig.window();
        // qWait keeps the event loop running, so geometry work that the window puts off is
        // finished before the checks read the result.
        QTest::qWait(300);
        // The main window spans x from 100 to 500, so 510 puts the new window 10 pixels to the
        // right of it. The default is also written to the settings, not just applied.
        EXPECT_EQ(rig.settings["Video_GUI_Geometry"], "470x420+510+250");
        EXPECT_EQ(w->pos(), QPoint(510, 250));
    }
    {
        WindowRig rig;
        rig.settings["Video_GUI_Geometry"] = "300x200+40+60";
        auto w = rig.window();
        QTest::qWait(300);
        EXPECT_EQ(w->size(), QSize(300, 200));
        // A usable stored geometry is applied as it is and comes back unchanged.
        EXPECT_EQ(rig.settings["Video_GUI_Geometry"], "300x200+40+60");
    }
    {
        // A stored size beyond the screens is cut to them, the window kept on them.
        WindowRig rig;
        rig.settings["Video_GUI_Geometry"] = "99999x99999+90000+5";
        auto w = rig.window();
        QTest::qWait(300);
        const QRect screens = platform::screens_area();
        // With an empty screen area the checks below would fail for a reason that has nothing to
        // do with the window, so the test stops here first.
        ASSERT_FALSE(screens.isEmpty());
        EXPECT_LE(w->width(), screens.width());
        EXPECT_LE(w->height(), screens.height());
        // Just the top-left corner has to be on the screens; the size has its own limits above.
        EXPECT_TRUE(screens.contains(w->pos()));
    }
    {
        WindowRig rig;
        rig.settings["Video_GUI_Geometry"] = "huge";
        auto w = rig.window();
        QTest::qWait(300);
        // A text that cannot be parsed counts as nothing stored and is replaced by the default.
        EXPECT_EQ(rig.settings["Video_GUI_Geometry"], "470x420+510+250");
    }
}

TEST(VideoWindow, ClosingHidesStoresTheGeometryAndSaves) {
    WindowRig rig;
    auto w = rig.window();
    w->deiconify();
    // Closing does not destroy the object, which still belongs to w, so its state can be read
    // afterwards. One close makes exactly one save.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(rig.settings["Video_GUI_Geometry"].is_string());
    EXPECT_EQ(rig.saves, 1);
    EXPECT_TRUE(*rig.state.video_feed.load()) << "a hidden window keeps playing";
}

TEST(VideoWindow, LoadingAClipShowsItsNameAndCount) {
    WindowRig rig;
    auto w = rig.window();
    const fs::path clip = make_clip(rig.tmp.path());
    w->load_video(clip.string());
    // The labels, the slider range and the stored path are the result of the finished load, so
    // none of them may be checked before this wait.
    wait_loaded(*w);
    EXPECT_EQ(w->lbl_file->text(), "Loaded: clip.avi");
    EXPECT_EQ(w->lbl_frame->text(), "0 / 300");
    EXPECT_EQ(w->scrub_slider->maximum(), 300);
    EXPECT_EQ(rig.settings["Loaded_Video_Path"], clip.string());
    EXPECT_EQ(rig.saves, 1);
    EXPECT_TRUE(w->model()->last_video_frame());
    // Stepping moves the slider and the label.
    QTest::keyClick(w.get(), Qt::Key_Right, Qt::ShiftModifier);
    // Shift+Right is routed as a step of 20, which takes the position from 0 to 20.
    EXPECT_EQ(w->lbl_frame->text(), "20 / 300");
    // A file that does not open is reported and not remembered.
    std::ofstream(rig.tmp.path() / "broken.mp4") << "not a video";
    // The capture has to span the wait, because a load's failure is known once the worker has
    // answered and not when load_video returns.
    testing::internal::CaptureStdout();
    w->load_video((rig.tmp.path() / "broken.mp4").string());
    wait_loaded(*w);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Video load error: "), std::string::npos) << out;
    EXPECT_EQ(rig.settings["Loaded_Video_Path"], clip.string());
    EXPECT_EQ(w->lbl_file->text(), "Loaded: clip.avi") << "the loaded video is still named";
    EXPECT_TRUE(w->lbl_status->text().contains(QStringLiteral("broken.mp4")));
    EXPECT_FALSE(w->lbl_status->isHidden());
    EXPECT_TRUE(w->model()->last_video_frame()) << "and still plays";
    // Removal resets everything and forgets the path.
    w->remove_video();
    EXPECT_EQ(w->lbl_file->text(), "Loaded: None");
    EXPECT_EQ(w->lbl_frame->text(), "0 / 0");
    // Without a video the slider goes back to a range up to 100, not 0, although the label counts
    // to 0.
    EXPECT_EQ(w->scrub_slider->maximum(), 100);
    // The path becomes an empty string; the key itself stays in the settings.
    EXPECT_EQ(rig.settings["Loaded_Video_Path"], "");
}

TEST(VideoWindow, PlacementModeLabelsAndReset) {
    WindowRig rig;
    auto w = rig.window();
    w->toggle_video_adjust();
    EXPECT_EQ(w->btn_adjust_video->text(), "Pin Video");
    EXPECT_TRUE(rig.state.inputs.modes.load()->video_adjust_mode);
    // These two calls change the shared inputs directly, without going through the window's keys.
    nudge_video(rig.state.inputs, 8, -8);
    resize_video(rig.state.inputs, -8, true);
    EXPECT_EQ(rig.state.inputs.video.load()->video_pan, cv::Point(8, -8));
    // A step of -8 takes 0.08 off the stretch of 1.0. The true argument is the flag that the comma
    // and period keys set in their routes.
    EXPECT_DOUBLE_EQ(rig.state.inputs.video.load()->video_stretch_x, 0.92);
    // The nudge goes to the host's nudge_items, which in the rig just records it, so the pan of
    // (8, -8) is not changed by this key.
    QTest::keyClick(w.get(), Qt::Key_Left);
    ASSERT_EQ(rig.nudges.size(), 1u) << "Left nudges in the placement mode";
    w->toggle_video_adjust();
    EXPECT_EQ(w->btn_adjust_video->text(), "Adjust Size/Pos");
    // The mode is switched on again so that R has a mode to leave as well as an offset and a
    // stretch to undo.
    w->toggle_video_adjust();
    QTest::keyClick(w.get(), Qt::Key_R);
    EXPECT_FALSE(rig.state.inputs.modes.load()->video_adjust_mode);
    EXPECT_EQ(w->btn_adjust_video->text(), "Adjust Size/Pos");
    EXPECT_EQ(rig.state.inputs.video.load()->video_pan, cv::Point(0, 0));
    EXPECT_DOUBLE_EQ(rig.state.inputs.video.load()->video_stretch_x, 1.0);
    // Keys typed into the name entry stay there.
    w->show();
    w->entry_base->setFocus();
    // The route depends on whether the entry has the keyboard focus, so the show and focus events
    // are processed before a key is sent.
    QApplication::processEvents();
    // R taken as a shortcut would reset the placement and leave this mode. The mode still being on
    // afterwards shows that the entry kept the key.
    w->toggle_video_adjust();
    QTest::keyClick(w->entry_base, Qt::Key_R);
    EXPECT_TRUE(rig.state.inputs.modes.load()->video_adjust_mode);
}

TEST(VideoWindow, AutoBalanceRunsAndGivesTheButtonBack) {
    WindowRig rig;
    auto w = rig.window();
    w->auto_correct_vid_wb(); // no video: back at once
    // Even with no video to measure, the button changes back later from the event loop, so the
    // busy text is still there right after the call.
    EXPECT_EQ(w->btn_v_auto_wb->text(), "...");
    QTest::qWait(120);
    EXPECT_EQ(w->btn_v_auto_wb->text(), "Auto");
    EXPECT_TRUE(w->btn_v_auto_wb->isEnabled());
    // A clip with a blue cast in its middle.
    const fs::path p = rig.tmp.path() / "cast.avi";
    {
        // The writer lives in its own block, so the file is complete before load_video opens it.
        cv::VideoWriter vw(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, {64, 48});
        for (int i = 0; i < 5; ++i)
            vw.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(150, 120, 110)));
    }
    w->load_video(p.string());
    wait_loaded(*w);
    w->auto_correct_vid_wb();
    QTest::qWait(400);
    EXPECT_EQ(w->btn_v_auto_wb->text(), "Auto");
    // The channels are blue 150, green 120 and red 110. Blue leads red by 40 and the balance found
    // is half of that, 20. The margin of 2 leaves room for the losses of JPEG coding, so the label
    // is compared with the model and not with 20.
    EXPECT_NEAR(w->model()->vid_balance.load(), 20, 2);
    EXPECT_EQ(w->lbl_vid_balance->text().toInt(), w->model()->vid_balance.load());
}

TEST(VideoWindow, RecordingWritesAFileAndStopSaysSo) {
    WindowRig rig;
    rig.settings["Rec_Path"] = rig.tmp.path().string();
    auto w = rig.window();
    // A slash in the base name is refused and nothing starts. Blanks around a name are no error:
    // the second attempt's "  take " is trimmed and ends up as take_001.mp4.
    w->entry_base->setText("  my/take ");
    testing::internal::CaptureStdout();
    w->start_rec();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Recording error: "), std::string::npos);
    EXPECT_FALSE(w->is_recording());
    w->entry_base->setText("  take ");
    w->start_rec();
    ASSERT_TRUE(w->is_recording());
    EXPECT_FALSE(w->btn_rec->isEnabled());
    EXPECT_EQ(w->btn_rec->text(), "RECORDING...");
    EXPECT_FALSE(w->entry_base->isEnabled());
    const auto held = rig.state.output_recorder.load();
    // Two levels are checked: the published slot has to exist, and it has to hold a recorder.
    // After the stop either one may be empty.
    ASSERT_TRUE(held && *held);
    // The test feeds the recorder itself through this copy, with frames of the published size.
    auto rec = *held;
    for (int i = 0; i < 10; ++i)
        rec->offer(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)),
                   common::SystemClock::instance().now());
    // The capture starts before the stop and is read after the wait, since the SUCCESS line is
    // printed when the file is finished and not when stop_rec returns.
    testing::internal::CaptureStdout();
    w->stop_rec();
    test::GapMeter meter;
    EXPECT_TRUE(meter.spin_until([&] { return !w->rec_stop_pending(); }));
    out = testing::internal::GetCapturedStdout();
    const fs::path file = rig.tmp.path() / "take_001.mp4";
    EXPECT_NE(out.find("SUCCESS: Video saved to " + file.string()), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(file));
    const auto after = rig.state.output_recorder.load();
    EXPECT_TRUE(!after || !*after);
    EXPECT_TRUE(w->btn_rec->isEnabled());
    EXPECT_EQ(w->btn_rec->text(), "REC");
    // A folder that cannot be written: an error and no SUCCESS line.
    w->rec_path = (rig.tmp.path() / "missing").string();
    testing::internal::CaptureStdout();
    // A chosen folder that does not exist is not created, unlike the default videos folder. The
    // output is read after both calls, so an error from either of them counts, and stopping after
    // the failure must not claim a saved file.
    w->start_rec();
    w->stop_rec();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Recording error: "), std::string::npos);
    EXPECT_EQ(out.find("SUCCESS"), std::string::npos);
}

// A full writer queue takes a while to write: STOP REC gives the buttons back
// at once and the SUCCESS line follows once the file is written.
TEST(VideoWindow, StopWithAFullQueueReturnsAtOnceAndReportsLater) {
    WindowRig rig;
    rig.state.inputs.sizes.publish({{1920, 1080}, {1920, 1080}});
    rig.settings["Rec_Path"] = rig.tmp.path().string();
    auto w = rig.window();
    w->entry_base->setText("queued");
    // Random pixels hardly compress, so each large frame costs the encoder real time and the queue
    // is still being written when the stop comes.
    cv::Mat noise(1080, 1920, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    // 60 offers at one instant, no later than the start (a loaded machine may
    // take longer than a frame to get here): one frame each, the whole queue.
    const double now = common::SystemClock::instance().now();
    testing::internal::CaptureStdout();
    w->start_rec();
    // The streamed text is evaluated only when the assertion fails. Otherwise the capture stays
    // open until the SUCCESS line has been waited for.
    ASSERT_TRUE(w->is_recording()) << testing::internal::GetCapturedStdout();
    auto rec = *rig.state.output_recorder.load();
    for (int i = 0; i < 60; ++i)
        rec->offer(noise, now);
    test::GapMeter meter;
    meter.spin_for(50);
    w->stop_rec();
    EXPECT_TRUE(w->btn_rec->isEnabled());
    EXPECT_EQ(w->btn_rec->text(), "REC");
    // This holds only while the file is still being written. Together with the checks above it
    // shows that the buttons did not wait for the writer.
    EXPECT_TRUE(w->rec_stop_pending());
    ASSERT_TRUE(meter.spin_until([&] { return !w->rec_stop_pending(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    const fs::path file = rig.tmp.path() / "queued_001.mp4";
    EXPECT_NE(out.find("SUCCESS: Video saved to " + file.string()), std::string::npos) << out;
    cv::VideoCapture back(file.string());
    // The finished file is opened again and counted: 60 offers must give 60 frames, so stopping
    // drops nothing that was queued.
    EXPECT_EQ(back.get(cv::CAP_PROP_FRAME_COUNT), 60);
    // The meter was running before stop_rec was called, so a stop that held up the main thread
    // would show here as a long gap.
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
}

// Every save writes "Rec_Path" as "" until a folder is chosen: from the next
// start that is still the videos folder (created when a recording starts),
// shown in the label, and never the folder the program was started from.
TEST(VideoWindow, AnEmptyRecPathRecordsIntoTheVideosFolder) {
    for (const bool stored_empty : {true, false}) {
        SCOPED_TRACE(stored_empty ? "stored empty" : "missing");
        WindowRig rig;
        if (stored_empty)
            rig.settings["Rec_Path"] = "";
        // The label is cut to its last 40 characters.
        rig.host.videos_folder = rig.tmp.path() / "a-long-folder-name-for-the-label" / "Videos";
        // The folder is replaced before the window is made, because the window takes its default
        // from the host at that point.
        const fs::path videos = rig.host.videos_folder;
        auto w = rig.window();
        EXPECT_EQ(w->rec_path, videos.string());
        // The folder name and "/Videos" together have 39 characters, so the 20 compared here lie
        // well inside the 40 that the label keeps.
        EXPECT_TRUE(w->lbl_path->text().endsWith(QStringLiteral("for-the-label/Videos")))
            << w->lbl_path->text().toStdString();
        // Checked after the window exists and before the start, which shows that building the
        // window does not create the folder.
        ASSERT_FALSE(fs::exists(videos));
        w->entry_base->setText("take");
        testing::internal::CaptureStdout();
        w->start_rec();
        ASSERT_TRUE(w->is_recording()) << testing::internal::GetCapturedStdout();
        auto rec = *rig.state.output_recorder.load();
        for (int i = 0; i < 3; ++i)
            rec->offer(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)),
                       common::SystemClock::instance().now());
        w->stop_rec();
        test::GapMeter meter;
        EXPECT_TRUE(meter.spin_until([&] { return !w->rec_stop_pending(); }));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fs::exists(videos / "take_001.mp4"));
        // The fallback "-" tells a missing key from a stored empty string. Recording into the
        // default folder must neither add the key nor fill it in.
        EXPECT_EQ(rig.settings.value("Rec_Path", std::string("-")), stored_empty ? "" : "-")
            << "the stored value is left as it was";
    }
}

// Recording errors are shown in the window, not only on the console.
TEST(VideoWindow, RecordingErrorsAreShownInTheWindow) {
    WindowRig rig;
    rig.settings["Rec_Path"] = (rig.tmp.path() / "missing" / "deeper").string();
    auto w = rig.window();
    EXPECT_TRUE(w->lbl_status->text().isEmpty());
    testing::internal::CaptureStdout();
    // The bad name and the missing folder are separate causes of failure. The name is tried first,
    // then a good name lets the folder be the cause.
    w->entry_base->setText("a/b");
    w->start_rec();
    EXPECT_TRUE(w->lbl_status->text().startsWith(QStringLiteral("Recording error: ")));
    EXPECT_FALSE(w->lbl_status->isHidden());
    w->entry_base->setText("take");
    w->start_rec();
    w->stop_rec();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(w->lbl_status->text().startsWith(QStringLiteral("Recording error: ")))
        << w->lbl_status->text().toStdString();
    EXPECT_FALSE(w->lbl_status->isHidden());
    // A recording that works clears it.
    w->rec_path = rig.tmp.path().string();
    testing::internal::CaptureStdout();
    w->start_rec();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(w->is_recording());
    // The message goes as soon as a recording has started, before any frame is offered or the file
    // is finished.
    EXPECT_TRUE(w->lbl_status->isHidden());
    w->stop_rec();
}

TEST(MissingVideo, NoForgetsThePathYesOpensTheDialog) {
    {
        WindowRig rig;
        rig.settings["Loaded_Video_Path"] = "/gone.mp4";
        VideoController c(rig.host);
        c.prompt_missing_video();
        ASSERT_TRUE(c.missing_prompt);
        EXPECT_EQ(c.missing_prompt->size(), QSize(320, 160));
        auto buttons = c.missing_prompt->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2);
        // The order in which findChildren returns the buttons is not relied on; the text decides
        // which one is clicked.
        QPushButton* no = buttons[0]->text() == "No" ? buttons[0] : buttons[1];
        no->click();
        EXPECT_EQ(rig.settings["Loaded_Video_Path"], "");
        EXPECT_EQ(rig.saves, 1);
        // Answering No is settled in the settings alone, and no video window is made for it.
        EXPECT_FALSE(c.window());
    }
    {
        WindowRig rig;
        int asked = 0;
        rig.host.ask_video_path = [&]() -> std::optional<std::string> {
            ++asked;
            return std::nullopt;
        };
        VideoController c(rig.host);
        c.prompt_missing_video();
        auto buttons = c.missing_prompt->findChildren<QPushButton*>();
        QPushButton* yes = buttons[0]->text() == "Yes" ? buttons[0] : buttons[1];
        yes->click();
        ASSERT_TRUE(c.window());
        EXPECT_TRUE(c.window()->isVisible());
        // The window is shown first and the file dialog follows from the event loop, so nothing
        // has been asked yet. The wait below is long enough to cover that delay.
        EXPECT_EQ(asked, 0);
        QTest::qWait(250);
        EXPECT_EQ(asked, 1) << "the file dialog 150 ms after Yes";
    }
}

TEST(OpenVideoControl, SwitchesTheOverlayAndTheLiveWindowOnOnce) {
    WindowRig rig;
    VideoController c(rig.host);
    int overlay = 0, live = 0;
    c.switch_video_overlay_on = [&] { ++overlay; };
    c.live_window_can_switch_on = [] { return true; };
    c.switch_live_window_on = [&] { ++live; };
    c.open_video_control();
    ASSERT_TRUE(c.window());
    EXPECT_TRUE(c.window()->isVisible());
    // Hiding keeps the window, so the second call shows the same one again. The overlay is
    // switched on by both calls, the live window just by the first.
    c.window()->hide();
    c.open_video_control();
    EXPECT_EQ(overlay, 2);
    EXPECT_EQ(live, 1) << "only when the window is made";
}

} // namespace
} // namespace lumivane::video

namespace lumivane::video {
namespace {

TEST(VideoFlip, ALoadedProfileTicksTheBoxWithoutItsCallback) {
    WindowRig rig;
    VideoController c(rig.host);
    c.apply_flip(true); // no window yet: nothing
    c.ensure_window();
    c.apply_flip(true);
    EXPECT_TRUE(c.window()->cb_vid_flip->isChecked());
    EXPECT_TRUE(c.window()->model()->is_video_flipped);
    // contains() is needed here, since reading settings with [] would itself add the missing key.
    EXPECT_FALSE(rig.settings.contains("Video_Flip")) << "the callback did not run";
    c.window()->cb_vid_flip->click(); // the user's click stores it at once
    // The profile had ticked the box, so the click unticks it and false is what gets stored.
    EXPECT_EQ(rig.settings["Video_Flip"], false);
}

} // namespace
} // namespace lumivane::video

namespace lumivane::video {
namespace {

TEST(VideoRestore, ASavedVideoIsLoadedIntoAHiddenWindow) {
    WindowRig rig;
    const fs::path clip = make_clip(rig.tmp.path(), 30);
    VideoController c(rig.host);
    // The window exists as soon as this returns, while the clip may still be loading on the
    // worker. It is never shown in this test.
    c.load_video_silently(clip.string());
    ASSERT_TRUE(c.window());
    wait_loaded(*c.window());
    ASSERT_TRUE(c.window());
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(c.window()->lbl_file->text(), "Loaded: clip.avi");
    EXPECT_EQ(rig.settings["Loaded_Video_Path"], clip.string()) << "stored again";
    EXPECT_EQ(rig.saves, 1);
}

} // namespace
} // namespace lumivane::video

namespace lumivane::video {
namespace {

// A click on the scrub bar's track and the wheel over it jump; playback goes
// on from there instead of showing the jumped-to frame for good.
TEST(VideoWindow, ATrackClickOrTheWheelOnTheScrubBarLeavesPlaybackRunning) {
    WindowRig rig;
    auto w = rig.window();
    w->load_video(make_clip(rig.tmp.path()).string());
    wait_loaded(*w);
    w->show();
    // The click and the wheel are aimed by the bar's width, so the window has to be laid out and
    // on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    VideoModel& model = *w->model();
    model.play();
    QSlider& bar = *w->scrub_slider;
    // Drives the player by hand and reports whether a new frame appears. It tries up to 20 times,
    // 20 ms apart; at 25 fps a frame lasts 40 ms, so several are due in that time. A worker that
    // does not answer within the timeout counts as no movement.
    auto playback_moves = [&] {
        const auto before = model.last_video_frame();
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(20);
            model.advance(common::SystemClock::instance().now(), {64, 48}, true);
            if (!model.wait_for_worker(5.0))
                return false;
            if (model.last_video_frame() != before)
                return true;
        }
        return false;
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"track click",
         [&] { QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() * 9 / 10, 6)); }},
        {"wheel",
         [&] {
             // A delta of -120 is one wheel notch towards the user. sendEvent delivers it before
             // it returns, so the bar can be checked straight away.
             QWheelEvent wheel(QPointF(bar.width() / 2.0, 6), bar.mapToGlobal(QPointF(0, 6)),
                               QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(&bar, &wheel);
         }},
    };
    for (const auto& c : cases) {
        // Read anew for each case, because both act on the same bar: the wheel starts from where
        // the track click left it.
        const int before = bar.sliderPosition();
        c.act();
        // If the input missed the bar, the checks below would pass without testing anything.
        ASSERT_NE(bar.sliderPosition(), before) << c.name << ": the bar moved";
        // A frame held here would be the jumped-to picture that stays in front of playback.
        EXPECT_FALSE(model.instant_scrub_frame()) << c.name;
        EXPECT_TRUE(playback_moves()) << c.name;
    }
}

} // namespace
} // namespace lumivane::video

namespace lumivane::video {
namespace {

// A decoder whose seeks and reads each take 300 ms once it is slowed down, as
// a large file's do.
class SlowDecoder final : public VideoReader {
public:
    SlowDecoder(test::FakeVideo v, std::shared_ptr<std::atomic<bool>> slow)
        : inner_(std::move(v)), slow_(std::move(slow)) {}
    bool is_opened() const override { return inner_.is_opened(); }
    // Waiting comes before the read, and seek does the same, so one step that seeks and reads
    // takes at least 600 ms. The position, count and rate answer at once.
    bool read(cv::Mat& frame) override {
        wait();
        return inner_.read(frame);
    }
    double position() const override { return inner_.position(); }
    void seek(double f) override {
        wait();
        inner_.seek(f);
    }
    double frame_count() const override { return inner_.frame_count(); }
    double fps() const override { return inner_.fps(); }
    void release() override {}

private:
    void wait() const {
        if (*slow_)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    test::FakeReader inner_;
    // Shared with the test, which sets it after the decoder has been handed over. It is atomic
    // because the worker reads it while the main thread writes it.
    std::shared_ptr<std::atomic<bool>> slow_;
};

// Arrow-key steps seek and read on the player's worker: with a slow decoder
// the main thread's timer keeps going, the slider shows each step's frame at
// once, and the picture is the last step's frame when the reads are done.
TEST(VideoWindow, ArrowKeyStepsWithASlowDecoderLeaveTheMainThreadFree) {
    WindowRig rig;
    // Off during loading, so opening the clip is quick and the delay applies just to the steps.
    auto slow = std::make_shared<std::atomic<bool>>(false);
    rig.host.open_video = [slow](const std::string&) {
        return std::make_unique<SlowDecoder>(test::FakeVideo{}, slow);
    };
    // load_video() without a path asks the host for one. No such file is needed, since open_video
    // above returns the fake decoder for any name.
    rig.dialog_answer = "clip.mp4";
    auto w = rig.window();
    w->load_video();
    wait_loaded(*w);
    ASSERT_EQ(w->lbl_frame->text(), "0 / 300");
    *slow = true;
    test::GapMeter meter;
    // The expected positions add up from 0: two Shift+Right steps give 20 and 40, then a plain
    // Left takes off 2 and gives 38.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int shown;
    } steps[] = {
        {Qt::Key_Right, Qt::ShiftModifier, 20},
        {Qt::Key_Right, Qt::ShiftModifier, 40},
        {Qt::Key_Left, Qt::NoModifier, 38},
    };
    for (const auto& st : steps) {
        QTest::keyClick(w.get(), st.key, st.mods);
        // No events are processed between the key and this check, so the slider must be set by the
        // key handling itself and not by the worker's answer.
        EXPECT_EQ(w->scrub_slider->value(), st.shown);
        EXPECT_EQ(w->lbl_frame->text(), QString::number(st.shown) + " / 300");
    }
    // A timeout of 0 asks without blocking. A real wait here would stop the main thread and spoil
    // the gaps being measured.
    ASSERT_TRUE(meter.spin_until([&] { return w->model()->wait_for_worker(0.0); }));
    meter.spin_for(100); // the last answer reaches the window
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_EQ(w->scrub_slider->value(), 38);
    ASSERT_TRUE(w->model()->last_video_frame());
    // The index is read from the picture itself, so a frame left over from the steps to 20 or 40
    // would be noticed.
    EXPECT_EQ(test::frame_index(*w->model()->last_video_frame()), 38);
}

} // namespace
} // namespace lumivane::video
