// The interact tab and the matting tuning rows over the main window's own
// state: what each control writes, what it starts from, and what a restart
// gives back.
#include "../platform/crafted_images.h"
#include "capture/threaded_camera.h"
#include "common/command_ids.h"
#include "panel/scheduler.h"
#include "platform/fake_capture.h"
#include "settings/settings_file.h"
#include "shell/control_feeds.h"
#include "shell/panel_controls.h"
#include "shell/held_keys.h"
#include "shell/interact_bridge.h"
#include "shell/lumivane.h"
#include "shell/node_editor_wiring.h"
#include "test_support.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using lumivane::common::Effect;

using namespace lumivane;
using lumivane::test::TempDir;
using panel::Bgr;
using Json = nlohmann::ordered_json;

namespace {

// A main window over its own temporary data folder. The constructor only fills in paths and stored
// settings, so a test can still change lv before start() builds the panel. dir is declared before
// lv and is therefore destroyed after it, so the folder outlasts the window that writes into it.
struct Window {
    explicit Window(Json stored = Json::object(), bool manual_timers = false) {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.saved_settings = std::move(stored);
        lv.current_cam_name = "HD Webcam";
        if (manual_timers) {
            // lv takes ownership; timers is only a view for advancing the clock by hand. It stays
            // null unless manual_timers was asked for.
            auto t = std::make_unique<panel::ManualScheduler>();
            timers = t.get();
            lv.timers = std::move(t);
        }
    }
    void start() {
        // Google Test allows one stdout capture at a time, so a test with a capture of its own has
        // to end it before calling start().
        testing::internal::CaptureStdout();
        using Step = shell::Lumivane::BootStep;
        lv.read_first_settings();
        // The boot steps up to the panel, in this order. tab() and bridge() dereference what they
        // build, so they are for use after start().
        for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash, Step::ControlPanel})
            lv.run_step(step);
        console = testing::internal::GetCapturedStdout();
    }
    panel::InteractTab& tab() { return lv.panel->interact; }
    shell::InteractBridge& bridge() { return *lv.interact_bridge; }
    // Several tabs can register a slider under one key; nth picks among them in order of
    // registration. Gives null when there are not that many, so a test should check before using a
    // key that may be missing.
    panel::Slider* slider(const std::string& key, size_t nth = 0) {
        const auto found = lv.all_sliders.find(key);
        return found.size() > nth ? lv.all_sliders[found[nth]].slider.data() : nullptr;
    }
    // A copy of the values at this moment; call it again after moving a control.
    capture::MattingTuning tuning() const { return *lv.matting_tuning->load(); }
    bool filter(Effect effect) const { return lv.inputs.filters.load()->on(effect); }
    // Keeps the loaded snapshot in fin, so the returned reference stays valid after the call. The
    // next call replaces fin, so don't hold a reference across two calls.
    const render::inputs::Finishing& finishing() { return *(fin = lv.inputs.finishing.load()); }
    // Reads the file on disk, so a change shows up here only after save_settings.
    Json saved() const { return settings::load_settings(lv.settings_file, false); }

    TempDir dir;
    shell::Lumivane lv;
    panel::ManualScheduler* timers = nullptr;
    std::string console;
    std::shared_ptr<const render::inputs::Finishing> fin;
};

// Searches all levels below parent and returns the first match, or null.
panel::CheckBox* box_with_text(QWidget* parent, const QString& text) {
    for (auto* b : parent->findChildren<panel::CheckBox*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Delivers the event directly and at once, so the handlers run without the window needing real
// keyboard focus.
void focus(QWidget* w, QEvent::Type type) {
    QFocusEvent e(type);
    QCoreApplication::sendEvent(w, &e);
}

// The matting fields in the rows' order.
std::vector<double> fields_of(const capture::MattingTuning& t) {
    // Whole-number fields are widened to double so that one vector comparison covers all nine. The
    // expected lists below depend on this order.
    return {t.ai_downsample,       double(t.mask.anti_alias),
            double(t.mask.choke),  double(t.mask.feather),
            t.mask.clip,           t.mask.boost,
            double(t.mask.dilate), t.mask.smooth,
            double(t.mask_shift_x)};
}

} // namespace

// ---- matting tuning rows ------------------------------------------------------------

TEST(MattingRows, FreshSettingsPutThePanelValuesIntoEveryCameraOnTheWindowsTuning) {
    Window w;
    auto devices = std::make_shared<platform::FakeCaptureSource>();
    devices->add_camera(0, {});
    // The cameras are real ThreadedCamera objects over a fake device source, so their tuning
    // pointer is the one the program would use.
    w.lv.make_camera = [&](const capture::CameraParams& p) {
        return std::make_shared<capture::ThreadedCamera>(
            p, capture::CameraServices{devices, nullptr, {}});
    };
    testing::internal::CaptureStdout();
    // Made before the panel exists, so it shows the value that start() has to replace. The capture
    // around it has ended before start() begins its own.
    auto first = w.lv.new_camera({});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first->tuning->load()->mask.smooth, 0.1) << "the camera's own start value";
    w.start();

    // In the order of fields_of: resolution 0.65, choke 2 and boost 1.3; the other six are zero.
    const std::vector<double> want = {0.65, 0, 2, 0, 0.0, 1.3, 0, 0.0, 0};
    EXPECT_EQ(fields_of(w.tuning()), want) << "temporal smoothing is off, not 0.1";
    // The camera made before the panel sees the panel's values as well, so it reads the window's
    // tuning and not a copy taken when it was made.
    EXPECT_EQ(fields_of(*first->tuning->load()), want);

    // A camera made later to replace the first runs with the panel's values,
    // and a row moved afterwards reaches it.
    testing::internal::CaptureStdout();
    auto replacing = w.lv.new_camera({});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fields_of(*replacing->tuning->load()), want);
    // No new camera is made after these two moves, so the values below can only arrive through the
    // shared tuning. The choke row drops the fraction, 5.8 to 5, while the resolution row keeps
    // 0.8.
    w.slider("Edge Choke")->apply_user_value(5.8);
    w.slider("AI Structure Res")->apply_user_value(0.8);
    EXPECT_EQ(replacing->tuning->load()->mask.choke, 5);
    EXPECT_EQ(replacing->tuning->load()->ai_downsample, 0.8);
}

TEST(MattingRows, RowsStartFromTheSavedValueAndWriteWholeNumbersOnIntegerRows) {
    // Three kinds of stored value: a fraction on a whole-number row, a text, and a number beyond
    // the range.
    Window w(Json{{"Edge Choke", 3.7}, {"Edge Boost", "abc"}, {"Edge Feather", 40}});
    w.start();
    panel::Slider* choke = w.slider("Edge Choke");
    ASSERT_TRUE(choke);
    EXPECT_EQ(choke->get(), 3.7) << "the knob keeps the saved position";
    QStringList texts;
    // The number beside the knob is found among the labels of the slider's row. It shows the value
    // in use, 3, not the knob's 3.7.
    for (auto* l : choke->parentWidget()->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("3")) << texts.join(",").toStdString();
    EXPECT_EQ(w.tuning().mask.choke, 3);
    EXPECT_EQ(w.tuning().mask.boost, 1.3) << "a value that is no number takes the default";
    EXPECT_EQ(w.tuning().mask.feather, 14) << "clamped to the row's range";
    // The heading sits on the backgrounds tab, above the rows.
    bool heading = false;
    for (auto* l : w.lv.panel->tab_bg->findChildren<QLabel*>())
        heading = heading || l->text() == "AI Segmentation Edge Tuning";
    EXPECT_TRUE(heading);

    // The fraction is cut towards zero on both sides, so -0.9 gives 0 and -1.5 gives -1. Rounding
    // down would give -1 and -2 and shift the mask for a knob just left of the middle.
    struct {
        double knob;
        int shift;
    } shifts[] = {{-0.9, 0}, {0.9, 0}, {0.0, 0}, {-1.5, -1}, {3.9, 3}, {4.0, 4}, {-4.0, -4}};
    for (const auto& c : shifts) {
        w.slider("Horiz. Shift")->apply_user_value(c.knob);
        EXPECT_EQ(w.tuning().mask_shift_x, c.shift) << c.knob;
    }
}

// Each row through the real window: a drag reaches the field its declaration
// names, and the program's value reads back as the save and the sink see it.
TEST(InteractTargets, EveryRowReachesItsFieldAndReadsBack) {
    Window w;
    w.start();
    const auto& in = w.lv.inputs;
    using settings::Control;
    // to is where the knob is dragged and want is what must be stored. They differ on whole-number
    // rows, where the fraction is cut: 9.9 becomes 9 and -2.5 becomes -2.
    struct Case {
        Control id;
        double to, want;
        // Reads the published input itself and not the control's getter, so a setter and getter
        // that are wrong in the same way cannot hide each other. It runs after the drag and loads
        // a fresh snapshot.
        std::function<double()> field;
    } cases[] = {
        {Control::AiStructureRes, 0.42, 0.42, [&] { return w.tuning().ai_downsample; }},
        {Control::AntiAlias, 3.6, 3, [&] { return double(w.tuning().mask.anti_alias); }},
        {Control::EdgeChoke, 9.9, 9, [&] { return double(w.tuning().mask.choke); }},
        {Control::EdgeFeather, 11.5, 11, [&] { return double(w.tuning().mask.feather); }},
        {Control::EdgeClip, 0.31, 0.31, [&] { return w.tuning().mask.clip; }},
        {Control::EdgeBoost, 2.2, 2.2, [&] { return w.tuning().mask.boost; }},
        {Control::EdgeDilate, 5.1, 5, [&] { return double(w.tuning().mask.dilate); }},
        {Control::TempSmooth, 0.55, 0.55, [&] { return w.tuning().mask.smooth; }},
        {Control::HorizShift, -2.5, -2, [&] { return double(w.tuning().mask_shift_x); }},
        {Control::FaceBlurRes, 22.4, 22, [&] { return in.face_blur.load()->face_blur_res; }},
        {Control::FaceBlurScale, 1.6, 1.6, [&] { return in.face_blur.load()->face_blur_scale; }},
        {Control::EyeColorAlpha, 0.9, 0.9, [&] { return in.eye_colour.load()->eye_color_alpha; }},
        {Control::EyeColorScale, 0.8, 0.8, [&] { return in.eye_colour.load()->eye_color_scale; }},
        {Control::CustomFilterAlpha, 0.2, 0.2,
         [&] { return in.custom_filters.load()->custom_filter_alpha_val; }},
        {Control::VideoFilterAlpha, 0.7, 0.7,
         [&] { return in.video.load()->video_filter_alpha_val; }},
        {Control::BlurAmount, 33.3, 33, [&] { return double(in.background.load()->blur_val); }},
        {Control::BlurSubjAmount, 70.9, 70, [&] { return double(in.subject.load()->blur_subj_val); }},
    };
    ASSERT_TRUE(w.lv.panel_controls);
    for (const Case& c : cases) {
        SCOPED_TRACE(settings::key_of(c.id));
        // The interact tab's copy of a key is the last one registered.
        const auto found = w.lv.all_sliders.find(settings::key_of(c.id));
        // Stops here for an unknown key, since back() on an empty list is undefined.
        ASSERT_FALSE(found.empty());
        w.lv.all_sliders[found.back()].slider->apply_user_value(c.to);
        // One drag, three views that must agree: the field the renderer reads, the program's own
        // getter, and the sink the panel uses.
        EXPECT_DOUBLE_EQ(c.field(), c.want);
        EXPECT_DOUBLE_EQ(settings::number_of(shell::get_control(w.lv, c.id)), c.want);
        EXPECT_EQ(w.lv.panel_controls->get(c.id), c.want);
    }
    // The colours, read by the swatches through the same sink.
    w.lv.panel_controls->set_bgr(Control::EyeColorBgr, {9, 8, 7});
    EXPECT_EQ(in.eye_colour.load()->eye_color_bgr, (Bgr{9, 8, 7}));
    EXPECT_EQ(w.lv.panel_controls->get_bgr(Control::EyeColorBgr), (Bgr{9, 8, 7}));
    w.lv.panel_controls->set_bgr(Control::BrbTextColor, {1, 2, 3});
    EXPECT_EQ(w.finishing().brb_text_color_bgr, (Bgr{1, 2, 3}));
    EXPECT_EQ(w.lv.panel_controls->get_bgr(Control::BrbTextColor), (Bgr{1, 2, 3}));
}

// ---- pointer, gestures, GIF ---------------------------------------------------------

TEST(InteractGestures, BoxesFlipTheirKeysClearAsksAndACancelledGifStaysOff) {
    // Both effects are stored as on, yet every gesture and the pointer must come up off after a
    // start.
    Window w(Json{{"filters", {{"Star", true}, {"Pointer", true}}}});
    w.start();
    auto& tab = w.tab();
    // The panel fills these in while it is built; a null one would crash the steps below.
    ASSERT_TRUE(tab.cb_pointer && tab.grid_frame && tab.cb_custom_gif);
    for (const char* text : {"Fingr Star", "ZAP 2fings", "Chicken", "Fingr Flame", "ZAP 2hands"}) {
        panel::CheckBox* b = box_with_text(tab.grid_frame, text);
        ASSERT_TRUE(b) << text;
        EXPECT_FALSE(b->isChecked()) << text << ": every gesture starts off";
    }
    EXPECT_FALSE(tab.cb_pointer->isChecked());
    panel::CheckBox* star = box_with_text(tab.grid_frame, "Fingr Star");
    QTest::mouseClick(star, Qt::LeftButton);
    // The box and the filter are checked together with each click, as a box that is ticked but not
    // connected would look right on screen.
    EXPECT_TRUE(w.filter(Effect::Star));
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_FALSE(w.filter(Effect::Star));
    QTest::mouseClick(tab.cb_pointer, Qt::LeftButton);
    EXPECT_TRUE(w.filter(Effect::Pointer));

    // The button is not a member of the tab, so it is found by its text among the widgets that
    // share the pointer box's parent.
    auto* clear = [&]() -> panel::Button* {
        for (auto* b : tab.cb_pointer->parentWidget()->findChildren<panel::Button*>())
            if (b->text() == "Clear")
                return b;
        return nullptr;
    }();
    ASSERT_TRUE(clear);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(w.lv.render_state.trigger_arrow_clear.load());

    int asked = 0;
    // Replaces the file dialog, which would block the test. An empty path is what a cancelled
    // dialog returns.
    w.bridge().gif_dialog = [&] {
        ++asked;
        return std::string();
    };
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(tab.cb_custom_gif->isChecked()) << "a cancelled dialog unticks the box";
    EXPECT_FALSE(w.lv.inputs.custom_gif.load()->custom_gif_active);

    w.bridge().gif_dialog = [] {
        return (test::source_dir() / "resources" / "flame.gif").string();
    };
    // The capture has to last through the decode, because the success line is printed when that
    // ends.
    testing::internal::CaptureStdout();
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton);
    EXPECT_TRUE(tab.cb_custom_gif->isChecked()) << "ticked while the file decodes";
    // Decoding finishes after the click has returned, so this runs the event loop until the effect
    // is on. The box is ticked earlier than the effect, which makes it useless as a sign of
    // completion.
    QTRY_VERIFY(w.lv.inputs.custom_gif.load()->custom_gif_active);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tab.cb_custom_gif->isChecked());
    const auto gif = w.lv.inputs.custom_gif.load();
    EXPECT_TRUE(gif->custom_gif_active);
    EXPECT_FALSE(gif->custom_gif_frames->empty());
    EXPECT_NE(out.find("SUCCESS: Loaded custom animated GIF from "), std::string::npos) << out;

    w.bridge().gif_dialog = [] { return std::string("/no/such/file.gif"); };
    testing::internal::CaptureStdout();
    // The GIF from before is still on, so the first click only turns it off; the second opens the
    // dialog and starts the load that fails.
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton); // off
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton); // on: the load fails
    QTRY_VERIFY(!tab.cb_custom_gif->isChecked());
    const std::string failed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(tab.cb_custom_gif->isChecked());
    // The earlier GIF does not come back after a failed load.
    EXPECT_FALSE(w.lv.inputs.custom_gif.load()->custom_gif_active);
    EXPECT_NE(failed.find("Failed to load custom GIF: "), std::string::npos) << failed;
}

// ---- face blur and eye colour ---------------------------------------------------------

TEST(InteractFaceAndEyes, StartValuesAndTheColourDialog) {
    {
        Window w;
        w.start();
        const auto fb = w.lv.inputs.face_blur.load();
        const auto eye = w.lv.inputs.eye_colour.load();
        EXPECT_EQ(fb->face_blur_res, 12);
        EXPECT_EQ(fb->face_blur_scale, 1.0);
        EXPECT_EQ(eye->eye_color_alpha, 0.3);
        EXPECT_EQ(eye->eye_color_scale, 1.0);
        // Colours are stored blue first. In hex, red leads: 100, 230, 255 is 64, e6, ff, the
        // "#64e6ff" expected on the swatch.
        EXPECT_EQ(eye->eye_color_bgr, (Bgr{255, 230, 100}));
        EXPECT_EQ(w.tab().btn_eye_color->look().fill, "#64e6ff");
        EXPECT_EQ(w.tab().cb_eye_color->text_color(), QColor("#64e6ff"));

        // Cancel changes nothing; red colours the swatch and the text, also
        // while the effect is off.
        std::optional<Bgr> answer;
        // The dialog answers with whatever answer holds at the time of the click. It is empty at
        // first, which means cancelled, and set to a colour later.
        w.bridge().colour_dialog = [&](const std::string& title, const Bgr&) {
            EXPECT_EQ(title, "Choose Eye Color");
            return answer;
        };
        QTest::mouseClick(w.tab().btn_eye_color, Qt::LeftButton);
        EXPECT_EQ(w.lv.inputs.eye_colour.load()->eye_color_bgr, (Bgr{255, 230, 100}));
        EXPECT_EQ(w.tab().btn_eye_color->look().fill, "#64e6ff");
        // Red, as the last of the three numbers is the red one.
        answer = Bgr{0, 0, 255};
        QTest::mouseClick(w.tab().btn_eye_color, Qt::LeftButton);
        EXPECT_EQ(w.lv.inputs.eye_colour.load()->eye_color_bgr, (Bgr{0, 0, 255}));
        EXPECT_EQ(w.tab().btn_eye_color->look().fill, "#ff0000");
        EXPECT_EQ(w.tab().cb_eye_color->text_color(), QColor("#ff0000"));
        EXPECT_FALSE(w.filter(Effect::EyeColor));

        // Dragging cuts 17.8 to 17, unlike a stored value, which the loop at the end of this test
        // shows keeps its fraction.
        w.slider("Face_Blur_Res")->apply_user_value(17.8);
        EXPECT_EQ(w.lv.inputs.face_blur.load()->face_blur_res, 17) << "a drag writes whole blocks";
    }
    EXPECT_EQ(panel::bgr_to_hex({255, 230, 100}), "#64e6ff");
    EXPECT_EQ(panel::hex_to_bgr("#ff8000"), (Bgr{0, 128, 255}));
    // Leading "#" signs may be repeated and capital letters are accepted.
    EXPECT_EQ(panel::hex_to_bgr("##FF8000"), (Bgr{0, 128, 255}));

    // Saved effects on still start off; a saved block size is kept as it is
    // (within the row's range, which a larger one is clamped to).
    for (auto [stored, want] : {std::pair{17.37, 17.37}, std::pair{50.0, 30.0}}) {
        Window w(Json{{"filters", {{"Eye color", true}, {"Face Blur", true}}},
                      {"Face_Blur_Res", stored}});
        w.start();
        EXPECT_FALSE(w.tab().cb_eye_color->isChecked());
        EXPECT_FALSE(w.tab().cb_face_blur->isChecked());
        EXPECT_FALSE(w.filter(Effect::EyeColor));
        EXPECT_FALSE(w.filter(Effect::FaceBlur));
        EXPECT_EQ(w.lv.inputs.face_blur.load()->face_blur_res, want);
        EXPECT_EQ(w.tab().face_blur_res_slider->get(), want);
    }
}

TEST(InteractFaceAndEyes, AProfileLoadColoursTheSwatchesAndTicksTheEyeBox) {
    Window w;
    w.start();
    testing::internal::CaptureStdout();
    // A profile loaded into a running window does turn the eye effect on, whereas the same stored
    // entry is ignored at a start.
    w.lv.apply_settings_dict(Json{{"Eye_Color_BGR", {0, 0, 255}},
                                  {"BRB_Text_Color", {255, 0, 0}},
                                  {"filters", {{"Eye color", true}}}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.tab().btn_eye_color->look().fill, "#ff0000");
    EXPECT_TRUE(w.tab().cb_eye_color->isChecked());
    // Blue first again: {255, 0, 0} is blue, so the swatch shows "#0000ff".
    EXPECT_EQ(w.tab().btn_brb_color->look().fill, "#0000ff");
    // One click turns it off, so the profile really switched the effect on and did not just tick
    // the box.
    QTest::mouseClick(w.tab().cb_eye_color, Qt::LeftButton);
    EXPECT_FALSE(w.filter(Effect::EyeColor));
    EXPECT_FALSE(w.tab().cb_eye_color->isChecked());
}

// ---- custom filters ------------------------------------------------------------------

TEST(InteractCustomFilter, DefaultOnRunsThePipeline800msAfterTheBuild) {
    auto flag = [](Window& w) { return w.lv.inputs.composition.load()->custom_pipeline_flag; };
    {
        // With manual timers, time moves only through advance(), so the 800 ms delay can be tested
        // to the millisecond.
        Window w(Json::object(), true);
        w.start();
        EXPECT_FALSE(w.lv.panel->apply_custom_switch->get());
        EXPECT_FALSE(w.tab().default_on_switch->get());
        // With the setting off no timer is started at all, and letting the time pass changes
        // nothing.
        EXPECT_FALSE(w.tab().default_on_timer);
        w.timers->advance(800);
        EXPECT_FALSE(flag(w));
    }
    {
        Window w(Json{{"Custom_Filter_Default_On", true}}, true);
        w.start();
        // The switch shows on straight away; the pipeline itself follows only after the delay.
        EXPECT_TRUE(w.lv.panel->apply_custom_switch->get());
        EXPECT_TRUE(w.tab().default_on_switch->get());
        // One millisecond short of the delay, then exactly on it.
        w.timers->advance(799);
        EXPECT_FALSE(flag(w));
        w.timers->advance(1);
        EXPECT_TRUE(flag(w));
    }
    {
        Window w(Json{{"Custom_Filter_Default_On", true}}, true);
        w.start();
        // Switched off at 500 ms; the timer still fires at 800 and must not turn the pipeline back
        // on.
        w.timers->advance(500);
        QTest::mouseClick(w.lv.panel->apply_custom_switch, Qt::LeftButton); // off
        w.timers->advance(300);
        EXPECT_FALSE(flag(w)) << "the timer takes the switch as it is then";
        // The switch's state is saved only by "At start".
        ASSERT_TRUE(w.lv.save_settings(false));
        // The live switch is off here, yet the stored setting stays true, because turning the
        // filter off for now should not change the next start.
        EXPECT_EQ(w.saved()["Custom_Filter_Default_On"], true);
        QTest::mouseClick(w.tab().default_on_switch, Qt::LeftButton);
        ASSERT_TRUE(w.lv.save_settings(false));
        EXPECT_EQ(w.saved()["Custom_Filter_Default_On"], false);
    }
}

TEST(InteractCustomFilter, TheBuilderAndSettingsButtonsSwitchThePipelineOnAndOpenTheEditor) {
    Window w;
    // Whether the editor window is shown, counted by the window itself.
    auto editor_shown = [&] {
        // There is no editor until it is first opened, so both pointers are checked.
        auto* e = w.lv.node_editor_ ? w.lv.node_editor_->window() : nullptr;
        return e && e->isVisible();
    };
    w.start();
    auto& tab = w.tab();
    // Asks whether the button itself is hidden within its row, which does not depend on the row
    // being on screen.
    EXPECT_FALSE(tab.script_settings_btn->isVisibleTo(tab.control_row));
    QTest::mouseClick(tab.builder_btn, Qt::LeftButton);
    EXPECT_TRUE(w.lv.panel->apply_custom_switch->get());
    EXPECT_TRUE(w.lv.inputs.composition.load()->custom_pipeline_flag);
    EXPECT_TRUE(editor_shown());
    w.lv.node_editor_->window()->close(); // hidden, not destroyed
    EXPECT_FALSE(editor_shown());

    tab.show_script_settings_button(true);
    auto* row = tab.control_row->layout();
    EXPECT_TRUE(tab.script_settings_btn->isVisibleTo(tab.control_row));
    // The button goes in before the opacity slider, not at the end of the row.
    EXPECT_LT(row->indexOf(tab.script_settings_btn), row->indexOf(tab.custom_alpha_slider));
    const int items = row->count();
    tab.show_script_settings_button(true); // placed once, not twice
    EXPECT_EQ(row->count(), items);
    // Turned off first, so that the settings button has something to switch on.
    QTest::mouseClick(w.lv.panel->apply_custom_switch, Qt::LeftButton); // off
    QTest::mouseClick(tab.script_settings_btn, Qt::LeftButton);
    EXPECT_TRUE(w.lv.inputs.composition.load()->custom_pipeline_flag);
    EXPECT_TRUE(editor_shown());
    tab.show_script_settings_button(false);
    // Hiding takes the button out of the layout, so it leaves no gap and showing it again can
    // insert it afresh.
    EXPECT_EQ(row->indexOf(tab.script_settings_btn), -1);

    tab.custom_alpha_slider->apply_user_value(0.456);
    EXPECT_EQ(w.lv.inputs.custom_filters.load()->custom_filter_alpha_val, 0.456);

    // "Bypass All" holds the pipeline off through this switch and restores it.
    auto flag = [&] { return w.lv.inputs.composition.load()->custom_pipeline_flag; };
    ASSERT_TRUE(w.lv.panel->apply_custom_switch->get());
    // The switch has to be on beforehand, or the second click would have nothing to restore.
    QTest::mouseClick(w.lv.panel->bypass_switch, Qt::LeftButton);
    EXPECT_FALSE(w.lv.panel->apply_custom_switch->get());
    EXPECT_FALSE(flag());
    QTest::mouseClick(w.lv.panel->bypass_switch, Qt::LeftButton);
    EXPECT_TRUE(w.lv.panel->apply_custom_switch->get());
    EXPECT_TRUE(flag());
}

// ---- video and live text -----------------------------------------------------------------

TEST(InteractVideo, OpenTurnsTheLayerOnAndApplySwitchesItAlone) {
    Window w;
    w.start();
    auto& tab = w.tab();
    // The panel opens the video window through a named command, so that command has to be
    // registered for the button to work.
    ASSERT_TRUE(w.lv.commands.has(commands::open_video_control));
    EXPECT_FALSE(w.lv.inputs.video.load()->apply_video_flag);
    for (int n = 1; n <= 2; ++n) { // also when the window exists
        QTest::mouseClick(tab.btn_open_video, Qt::LeftButton);
        EXPECT_TRUE(tab.apply_video_switch->get());
        EXPECT_TRUE(w.lv.inputs.video.load()->apply_video_flag);
    }
    // The layer can be turned off with this switch while the video window stays as it is.
    QTest::mouseClick(tab.apply_video_switch, Qt::LeftButton);
    EXPECT_FALSE(w.lv.inputs.video.load()->apply_video_flag);
    // The window's own opener (a restored video) moves the switch too.
    w.lv.commands.run(commands::open_video_control);
    EXPECT_TRUE(tab.apply_video_switch->get());
    EXPECT_TRUE(w.lv.inputs.video.load()->apply_video_flag);
    tab.video_alpha_slider->apply_user_value(0.456);
    EXPECT_EQ(w.lv.inputs.video.load()->video_filter_alpha_val, 0.456);
    ASSERT_TRUE(w.lv.save_settings(false));
    // Saving rounds to two decimals, 0.456 to 0.46, while the live value keeps all three.
    EXPECT_EQ(w.saved()["Video_Filter_Alpha"], 0.46);
}

// Stored slider values are applied at start-up: a save the user did not ask
// for through a change writes them back as they were (the three opacities and
// the pixel size, which used to come back as their build values).
TEST(InteractVideo, AStartAndASaveKeepTheStoredSliderValues) {
    // Values other than the build values, so that a slider never set from the settings would show
    // up as a changed number in the saved file.
    const Json stored{{"Custom_Filter_Alpha", 0.4},
                      {"Video_Filter_Alpha", 0.3},
                      {"Eye_Color_Alpha", 0.7},
                      {"Pixel All Size", 22}};
    Window w(stored);
    w.start();
    EXPECT_EQ(w.lv.inputs.video.load()->video_filter_alpha_val, 0.3);
    // No control was touched: the save writes what the start put into the controls.
    ASSERT_TRUE(w.lv.save_settings(false));
    const Json doc = w.saved();
    for (const auto& [key, value] : stored.items())
        EXPECT_EQ(doc[key], value) << key;
}

TEST(InteractLiveText, TheRowSetsTheTextAndTakesColourAndSizeFromTheSettings) {
    // Red and size 40 come from the settings. The text does not; every start begins with the
    // built-in one, hidden.
    Window w(Json{{"BRB_Text_Color", {0, 0, 255}}, {"BRB_Text_Size", 40}});
    w.start();
    EXPECT_EQ(w.finishing().brb_display_text, "  Be right back ...");
    EXPECT_EQ(w.finishing().brb_text_size, 40);
    EXPECT_FALSE(w.finishing().brb_active);
    EXPECT_EQ(w.tab().btn_brb_color->look().fill, "#ff0000");
    EXPECT_EQ(w.tab().brb_entry->text().toStdString(), panel::InteractTab::kPlaceholder);

    std::optional<Bgr> answer;
    // The dialog is given the colour in use as its starting point. It is still red at the second
    // click, because the first was cancelled.
    w.bridge().colour_dialog = [&](const std::string& title, const Bgr& now) {
        EXPECT_EQ(title, "Choose Text Color");
        EXPECT_EQ(now, (Bgr{0, 0, 255}));
        return answer;
    };
    QTest::mouseClick(w.tab().btn_brb_color, Qt::LeftButton);
    EXPECT_EQ(w.finishing().brb_text_color_bgr, (Bgr{0, 0, 255}));
    answer = Bgr{255, 0, 0};
    QTest::mouseClick(w.tab().btn_brb_color, Qt::LeftButton);
    EXPECT_EQ(w.finishing().brb_text_color_bgr, (Bgr{255, 0, 0}));
    EXPECT_EQ(w.tab().btn_brb_color->look().fill, "#0000ff");
    ASSERT_TRUE(w.lv.save_settings(false));
    EXPECT_EQ(w.saved()["BRB_Text_Color"], Json({255, 0, 0}));
    // No control here changed the size; saving must carry it over instead of dropping it.
    EXPECT_EQ(w.saved()["BRB_Text_Size"], 40);
}

TEST(InteractLiveText, TheEntryAcrossFocusInFocusOutAndReturn) {
    const std::string placeholder = panel::InteractTab::kPlaceholder;
    // Passed through name() so that it has the same "#rrggbb" form as the text looked for in the
    // style sheet.
    const QString typed_colour = QColor("#999999").name();
    const QString lightgray = panel::color_of("lightgray").name();
    const QString gray = panel::color_of("gray").name();
    enum Event { In, Out, Return };
    // Three rules lie behind the table. Focus in empties the entry only when it holds the exact
    // placeholder, and focus out brings that back for text that is empty or blank. Return shows
    // the text, without outer spaces, unless it is blank or the placeholder. So " word " is shown
    // as "word", and the entry itself keeps its spaces.
    struct Case {
        std::string text;
        Event event;
        std::string text_after;
        QString colour_after;
        std::string shown; // "" when the live text stays hidden
    } cases[] = {
        {placeholder, In, "", lightgray, ""},
        {placeholder, Out, placeholder, typed_colour, ""},
        {placeholder, Return, placeholder, typed_colour, ""},
        {"", In, "", typed_colour, ""},
        {"", Out, placeholder, gray, ""},
        {"", Return, "", typed_colour, ""},
        {"   ", In, "   ", typed_colour, ""},
        {"   ", Out, placeholder, gray, ""},
        {"   ", Return, "   ", typed_colour, ""},
        {" word ", In, " word ", typed_colour, ""},
        {" word ", Out, " word ", typed_colour, ""},
        {" word ", Return, " word ", typed_colour, "word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" " + std::to_string(c.event));
        // A new window for each case, since the colour and the live text would otherwise carry
        // over from the one before.
        Window w;
        w.start();
        panel::TextEntry* entry = w.tab().brb_entry;
        entry->setText(QString::fromStdString(c.text));
        if (c.event == In)
            focus(entry, QEvent::FocusIn);
        else if (c.event == Out)
            focus(entry, QEvent::FocusOut);
        else
            QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(entry->text().toStdString(), c.text_after);
        EXPECT_TRUE(entry->styleSheet().contains(c.colour_after))
            << entry->styleSheet().toStdString();
        EXPECT_EQ(w.finishing().brb_active, !c.shown.empty());
        // The switch has to agree with the live text, also when Return did nothing.
        EXPECT_EQ(w.tab().brb_switch->get() != 0, !c.shown.empty());
        if (!c.shown.empty())
            EXPECT_EQ(w.finishing().brb_display_text, c.shown);
        else
            EXPECT_EQ(w.finishing().brb_display_text, "  Be right back ...");
    }
}

TEST(InteractLiveText, ShowTextAndReturnFollowTheLiveTextState) {
    Window w;
    w.start();
    auto& tab = w.tab();
    // Never focused: the placeholder counts as no text.
    QTest::mouseClick(tab.brb_switch, Qt::LeftButton);
    EXPECT_TRUE(w.finishing().brb_active);
    // Not the text from the start: the switch puts in its own default, with different spacing.
    // Both are compared exactly, so a change to one needs its own change here.
    EXPECT_EQ(w.finishing().brb_display_text, "   Be right back... ");
    QTest::mouseClick(tab.brb_switch, Qt::LeftButton);
    EXPECT_FALSE(w.finishing().brb_active);
    EXPECT_FALSE(tab.brb_switch->get());

    tab.brb_entry->setText("  On a call ");
    // The switch reads the entry when clicked, so text that was typed but not confirmed is shown
    // too, with its outer spaces removed.
    QTest::mouseClick(tab.brb_switch, Qt::LeftButton); // typed, no Return
    EXPECT_EQ(w.finishing().brb_display_text, "On a call");
    tab.brb_entry->setText(" Back at 3 ");
    QTest::keyClick(tab.brb_entry, Qt::Key_Return); // shown: only the text changes
    EXPECT_TRUE(w.finishing().brb_active);
    EXPECT_EQ(w.finishing().brb_display_text, "Back at 3");
    EXPECT_TRUE(tab.brb_switch->get());
    EXPECT_EQ(tab.brb_entry->text(), " Back at 3 ") << "the entry keeps its text";

    // "Clear" in the quick text window hides the text and leaves the switch
    // on: the next click shows the text again and the switch ends on.
    w.lv.live_text.clear_live_text();
    // The text and the switch can disagree from here on, and the next clicks show which of them
    // counts.
    EXPECT_FALSE(w.finishing().brb_active);
    EXPECT_TRUE(tab.brb_switch->get());
    // What a click does depends on whether text is shown, not on the switch's position. The text
    // is hidden, so this shows it, and the switch is set on to match instead of flipping to off.
    QTest::mouseClick(tab.brb_switch, Qt::LeftButton);
    EXPECT_TRUE(w.finishing().brb_active);
    EXPECT_TRUE(tab.brb_switch->get());
    // Closing the window hides the text and turns the switch off.
    w.lv.live_text.close_window();
    EXPECT_FALSE(tab.brb_switch->get());
    // Text shown from the window leaves the switch off: a click hides it.
    w.lv.live_text.on_key_release("From the window", false);
    EXPECT_TRUE(w.finishing().brb_active);
    EXPECT_FALSE(tab.brb_switch->get());
    // The opposite case: text is shown while the switch is off, so the click hides it and the
    // switch ends off.
    QTest::mouseClick(tab.brb_switch, Qt::LeftButton);
    EXPECT_FALSE(w.finishing().brb_active);
    EXPECT_FALSE(tab.brb_switch->get());
}

// ---- blur rows -------------------------------------------------------------------------

TEST(InteractBlur, EverySliderOfAKeyFollowsAndOneValueIsSaved) {
    Window w;
    // Twins of other tabs, registered before the interact tab as theirs are.
    panel::Slider cam_bg(1, 40), cam_subj(1, 80), bg_subj(1, 80);
    // Counts callbacks of the twins. If moving a twin ran its callback, the cut value would be
    // written a second time and sliders could set each other off.
    int twin_runs = 0;
    auto count = [&](double) { ++twin_runs; };
    // Key, slider, default and callback, as a tab would register them. They are added before
    // start(), so they come before the panel's own sliders in the list.
    w.lv.all_sliders.append({"Blur Amount", &cam_bg, 8, count});
    w.lv.all_sliders.append({"Blur Subj Amount", &cam_subj, 8, count});
    w.lv.all_sliders.append({"Blur Subj Amount", &bg_subj, 8, count});
    w.start();
    auto& tab = w.tab();
    EXPECT_EQ(tab.slider_bg_blur_int->get(), 8);
    EXPECT_EQ(tab.slider_subj_blur_int->get(), 8);

    // The dragged slider keeps 12.7 while the stored amount and the other copies get 12.
    tab.slider_bg_blur_int->apply_user_value(12.7);
    EXPECT_EQ(w.lv.inputs.background.load()->blur_val, 12);
    EXPECT_EQ(cam_bg.get(), 12);
    ASSERT_TRUE(w.lv.panel->bg_widgets.slider_bg_blur);
    EXPECT_EQ(w.lv.panel->bg_widgets.slider_bg_blur->get(), 12) << "the unregistered copy too";
    EXPECT_EQ(tab.slider_bg_blur_int->get(), 12.7);
    tab.slider_subj_blur_int->apply_user_value(80.0);
    EXPECT_EQ(w.lv.inputs.subject.load()->blur_subj_val, 80);
    EXPECT_EQ(cam_subj.get(), 80);
    EXPECT_EQ(bg_subj.get(), 80);
    EXPECT_EQ(twin_runs, 0) << "a twin is moved, its callback not run";
    ASSERT_TRUE(w.lv.save_settings(false));
    // The save takes the dragged slider's 12.7 and not the 12 of its twins, so registration order
    // and the choice of slider to save from belong together.
    EXPECT_EQ(w.saved()["Blur Amount"], 12.7);
    EXPECT_EQ(w.saved()["Blur Subj Amount"], 80.0);

    // The boxes: every box of the key shows its state after any click.
    panel::CheckBox* other =
        w.lv.panel->make_effect_box(w.lv.panel->tab_filters, "Blur Backgd", Effect::Blur);
    // A click on either box moves both, whichever tab it is on.
    QTest::mouseClick(tab.cb_blur_bg_int, Qt::LeftButton);
    EXPECT_TRUE(w.filter(Effect::Blur));
    EXPECT_TRUE(other->isChecked());
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_FALSE(w.filter(Effect::Blur));
    EXPECT_FALSE(tab.cb_blur_bg_int->isChecked());
    QTest::mouseClick(tab.cb_blur_subj_int, Qt::LeftButton);
    EXPECT_TRUE(w.filter(Effect::BlurSubj));
    // Boxes are matched by their effect: ticking the subject blur leaves the background blur box
    // alone.
    EXPECT_FALSE(other->isChecked());
}

TEST(InteractBlur, TheRowsStartFromTheSavedAmountsAndSwitches) {
    // Unlike the gestures and the eye colour, a stored background blur does come back on at a
    // start.
    Window w(Json{{"Blur Amount", 20}, {"Blur Subj Amount", 12.9}, {"filters", {{"Blur", true}}}});
    w.start();
    EXPECT_EQ(w.tab().slider_bg_blur_int->get(), 20);
    EXPECT_EQ(w.lv.inputs.background.load()->blur_val, 20);
    EXPECT_EQ(w.lv.panel->bg_widgets.slider_bg_blur->get(), 20);
    // Here the knob itself loses the fraction, 12.9 to 12, while the edge rows keep the stored
    // position and cut only the value in use.
    EXPECT_EQ(w.tab().slider_subj_blur_int->get(), 12);
    EXPECT_EQ(w.lv.inputs.subject.load()->blur_subj_val, 12);
    EXPECT_TRUE(w.tab().cb_blur_bg_int->isChecked());
    EXPECT_FALSE(w.tab().cb_blur_subj_int->isChecked());
}

// ---- a restart -----------------------------------------------------------------------------

TEST(InteractRestart, EverySavedControlComesBack) {
    Window first;
    first.start();
    auto& tab = first.tab();
    // Values away from the defaults, so that a control which was not restored cannot pass by
    // chance.
    first.slider("Edge Choke")->apply_user_value(5);
    first.slider("Temp. Smooth")->apply_user_value(0.4);
    first.slider("Horiz. Shift")->apply_user_value(-3);
    tab.face_blur_res_slider->apply_user_value(20);
    tab.eye_size_slider->apply_user_value(1.2);
    tab.eye_alpha_slider->apply_user_value(0.7);
    tab.custom_alpha_slider->apply_user_value(0.4);
    tab.video_alpha_slider->apply_user_value(0.6);
    tab.slider_bg_blur_int->apply_user_value(15);
    tab.slider_subj_blur_int->apply_user_value(30);
    QTest::mouseClick(tab.default_on_switch, Qt::LeftButton);
    // Both swatches get the same answer. The three numbers differ, so a mix-up of the colour order
    // between saving and loading would show.
    first.bridge().colour_dialog = [](const std::string&, const Bgr&) {
        return std::optional<Bgr>(Bgr{1, 2, 3});
    };
    QTest::mouseClick(tab.btn_eye_color, Qt::LeftButton);
    QTest::mouseClick(tab.btn_brb_color, Qt::LeftButton);
    ASSERT_TRUE(first.lv.save_settings(false));

    // The second window has its own folder; the settings read from the first one's file are all
    // that passes between them.
    Window again(first.saved());
    again.start();
    const capture::MattingTuning t = again.tuning();
    EXPECT_EQ(t.mask.choke, 5);
    EXPECT_EQ(t.mask.smooth, 0.4);
    EXPECT_EQ(t.mask_shift_x, -3);
    EXPECT_EQ(again.lv.inputs.face_blur.load()->face_blur_res, 20);
    EXPECT_EQ(again.lv.inputs.eye_colour.load()->eye_color_scale, 1.2);
    EXPECT_EQ(again.lv.inputs.eye_colour.load()->eye_color_alpha, 0.7);
    EXPECT_EQ(again.lv.inputs.eye_colour.load()->eye_color_bgr, (Bgr{1, 2, 3}));
    EXPECT_EQ(again.lv.inputs.custom_filters.load()->custom_filter_alpha_val, 0.4);
    EXPECT_EQ(again.lv.inputs.video.load()->video_filter_alpha_val, 0.6);
    EXPECT_EQ(again.lv.inputs.background.load()->blur_val, 15);
    EXPECT_EQ(again.lv.inputs.subject.load()->blur_subj_val, 30);
    EXPECT_EQ(again.finishing().brb_text_color_bgr, (Bgr{1, 2, 3}));
    // One stored setting drives both: the "at start" switch and the filter switch that it turns
    // on.
    EXPECT_TRUE(again.tab().default_on_switch->get());
    EXPECT_TRUE(again.lv.panel->apply_custom_switch->get());
}

TEST(InteractGestures, BadGifFilesAreOneLineAndLeaveTheEffectOff) {
    Window w;
    w.start();
    auto& tab = w.tab();
    // A placed sprite from before: a failed load must not move it.
    w.lv.inputs.custom_gif.update([](auto& g) {
        g.custom_gif_size = {40, 20};
        g.custom_gif_pos = {100, 50};
    });
    // The failing files come first. A successful load resets the size to 0, and the check for a
    // kept width of 40 would no longer hold after one.
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        std::size_t frames;
    } cases[] = {
        {"over the decoder's limits", test::crafted_gif(6324, 6324, 10), false, 0},
        {"not a picture", "this is not a picture\n", false, 0},
        {"a GIF of one frame", test::crafted_gif(4, 3, 1), true, 1},
        {"three frames", test::crafted_gif(4, 3, 3), true, 3},
    };
    for (const auto& c : cases) {
        // The same file name for every case, so a result cannot come from remembering an earlier
        // path.
        const auto path = w.dir.path() / "picked.gif";
        test::write_file(path, c.bytes);
        w.bridge().gif_dialog = [path] { return path.string(); };
        // After a successful case the box is still ticked, and a click would turn the effect off
        // instead of opening the dialog.
        if (tab.cb_custom_gif->isChecked())
            QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton); // off first
        testing::internal::CaptureStdout();
        QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton);
        // Each outcome has its own sign of completion: the effect turning on for a good file, the
        // box unticking itself for a bad one.
        if (c.loads)
            QTRY_VERIFY(w.lv.inputs.custom_gif.load()->custom_gif_active);
        else
            QTRY_VERIFY(!tab.cb_custom_gif->isChecked());
        const std::string out = testing::internal::GetCapturedStdout();
        const auto gif = w.lv.inputs.custom_gif.load();
        EXPECT_EQ(tab.cb_custom_gif->isChecked(), c.loads) << c.name;
        EXPECT_EQ(gif->custom_gif_active, c.loads) << c.name;
        // The place is kept in every case, also when a new GIF is loaded.
        EXPECT_EQ(gif->custom_gif_pos, cv::Point2d(100, 50)) << c.name;
        if (c.loads) {
            EXPECT_EQ(gif->custom_gif_frames->size(), c.frames) << c.name;
            EXPECT_EQ(gif->custom_gif_size.width, 0) << "sized anew by the next pointer";
            // Height divided by width: 3 / 4.
            EXPECT_DOUBLE_EQ(gif->custom_gif_aspect, 0.75);
        } else {
            // A picture error must not spread over several lines or add messages of the decoder's
            // own to the output.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
            EXPECT_EQ(out.rfind("Failed to load custom GIF: ", 0), 0u) << c.name << ": " << out;
            EXPECT_EQ(gif->custom_gif_size.width, 40) << c.name;
        }
    }
}

// The held "r"/"c" keys: the render thread has reset the zoom; the slider
// only shows it, its callback does not run.
TEST(HeldKeys, ZoomResetMovesTheSliderWithoutItsCallback) {
    Window w;
    w.start();
    panel::Slider* zoom = w.slider("Soft Zoom");
    ASSERT_TRUE(zoom);
    zoom->apply_user_value(2.0);
    ASSERT_EQ(w.lv.inputs.zoom.load()->soft_zoom_val, 2.0);
    // A marker value: if showing the reset also changed the view, the pan would move.
    w.lv.inputs.zoom.update([](auto& z) { z.pan = {7, 8}; });
    shell::show_zoom_reset(w.lv.panel.get());
    EXPECT_EQ(zoom->get(), 1.0);
    // The callback would have written the slider's new 1.0 here. Nothing in this test resets the
    // zoom itself, so the 2.0 has to remain.
    EXPECT_EQ(w.lv.inputs.zoom.load()->soft_zoom_val, 2.0) << "no callback";
    EXPECT_EQ(w.lv.inputs.zoom.load()->pan, cv::Point(7, 8));
    shell::show_zoom_reset(nullptr); // no panel yet: nothing
}

// The decode runs off the main thread; unticking before it ends voids it.
TEST(InteractGestures, UntickingWhileTheGifDecodesLeavesItOff) {
    Window w;
    w.start();
    auto& tab = w.tab();
    w.bridge().gif_dialog = [] {
        return (test::source_dir() / "resources" / "flame.gif").string();
    };
    testing::internal::CaptureStdout();
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton); // on: decoding
    // The file is good and would load, so only this second click can keep the effect off.
    QTest::mouseClick(tab.cb_custom_gif, Qt::LeftButton); // off at once
    // Nothing should happen, so there is no condition to wait for. The pause lets the decode end
    // and its late result arrive, which is the moment the effect could wrongly turn on.
    QTest::qWait(300);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(tab.cb_custom_gif->isChecked());
    EXPECT_FALSE(w.lv.inputs.custom_gif.load()->custom_gif_active);
}
