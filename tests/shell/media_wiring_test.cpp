// The window's keys and buttons reach the media layers.
#include "../settings/window_fixture.h"
#include "common/command_ids.h"
#include "media/media_layers.h"
#include "responsiveness.h"
#include "shell/lumivane.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace lumivane::shell;
namespace ids = lumivane::commands;

// Sends the same kinds of keys twice, first to the window and then to a text input inside it. The
// logo must react the first time and stay as it was the second.
TEST(MediaWiring, WindowKeysPlaceTheLayersButNotWhileTyping) {
    Lumivane lv;
    for (std::string_view id :
         {ids::load_background, ids::toggle_bg_interactive, ids::load_logo, ids::toggle_logo_adjust,
          ids::load_overlay_image, ids::toggle_overlay_adjust, ids::toggle_soft_pan})
        EXPECT_TRUE(lv.commands.has(id)) << id;
    lv.run_step(Lumivane::BootStep::Shortcuts);
    lv.inputs.sizes.publish({{1280, 720}, {1280, 720}});
    lv.inputs.logo.update([](auto& l) {
        l.custom_logo_active = true;
        // Height divided by width: the width of 204 expected after one enlarging key gives a
        // height of 204 * 0.5 = 102.
        l.logo_aspect_ratio = 0.5;
    });
    auto* entry = new QLineEdit(&lv);
    lv.show();
    lv.commands.run(ids::toggle_logo_adjust);
    // Moves the focus off the line edit, which could otherwise hold it once the window is shown
    // and take the first keys.
    lv.setFocus();
    // focusWidget() is null when nothing in the window has the focus, and the key then goes to the
    // window itself.
    auto press = [&](Qt::Key k) { QTest::keyClick(lv.focusWidget() ? lv.focusWidget() : &lv, k); };
    press(Qt::Key_Right);
    press(Qt::Key_Equal);
    auto logo = lv.inputs.logo.load();
    // 648 is 8 pixels to the right of 640, the middle of the 1280 wide frame, and 360 is half of
    // 720, so the Right key moved the logo sideways only.
    EXPECT_EQ(logo->logo_pos, cv::Point2d(648, 360));
    EXPECT_EQ(logo->logo_current_w, 204);
    EXPECT_EQ(logo->logo_current_h, 102);

    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Left);
    QTest::keyClick(entry, Qt::Key_Minus);
    QTest::keyClick(entry, Qt::Key_Return);
    // Loaded again so that the comparison sees the state after the typed keys, not the value read
    // before them.
    logo = lv.inputs.logo.load();
    EXPECT_EQ(logo->logo_pos, cv::Point2d(648, 360)) << "the text input keeps its keys";
    EXPECT_EQ(logo->logo_current_w, 204);
    EXPECT_TRUE(lv.inputs.modes.load()->logo_adjust_mode) << "Return stayed in the input";
    // Left has nowhere to go in an empty input and Return adds no text, so the lone "-" shows that
    // the Minus key was typed here instead of shrinking the logo.
    EXPECT_EQ(entry->text(), "-");
}

namespace {

using lumivane::settings::Json;

// The background tab's rows, the render input each one drives, and the value
// a user leaves there.
struct Row {
    const char* key;
    // A function rather than a pointer, because the table is shared by two windows and each has
    // its own widgets.
    std::function<lumivane::panel::Slider*(const lumivane::panel::BackgroundsTabWidgets&)> slider;
    // The values for the amounts have a fraction on purpose, so that a render input which drops it
    // can be told from a saved knob which keeps it.
    double to;
    std::function<double(const lumivane::render::RenderInputs&)> field;
};

const std::vector<Row>& background_rows() {
    using W = lumivane::panel::BackgroundsTabWidgets;
    using In = lumivane::render::RenderInputs;
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The lambdas capture nothing and so hold no window.
    static const std::vector<Row> rows = {
        {"Background Transparency", [](const W& w) { return w.slider_bg_alpha.data(); }, 0.42,
         [](const In& in) { return in.background.load()->custom_bg_alpha; }},
        {"BG_Additive_Bright", [](const W& w) { return w.slider_bg_bright.data(); }, -36.8,
         [](const In& in) { return double(in.background.load()->bg_additive_bright); }},
        {"Blur Amount", [](const W& w) { return w.slider_bg_blur.data(); }, 17.9,
         [](const In& in) { return double(in.background.load()->blur_val); }},
        {"Blur Subj Amount", [](const W& w) { return w.slider_subj_blur.data(); }, 44.5,
         [](const In& in) { return double(in.subject.load()->blur_subj_val); }},
        {"Logo Transparency", [](const W& w) { return w.logo_alpha_slider.data(); }, 0.35,
         [](const In& in) { return in.logo.load()->custom_logo_alpha; }},
        {"Overlay Transparency", [](const W& w) { return w.overlay_alpha_slider.data(); }, 0.65,
         [](const In& in) { return in.overlay.load()->custom_overlay_alpha; }},
    };
    return rows;
}

// A whole amount takes the whole part of a knob.
double whole_if_int(const Row& r, double v) {
    // A key without a declaration, or of another kind, keeps its fraction. trunc cuts toward zero:
    // -36.8 becomes -36, where floor would give -37.
    const auto* d = lumivane::settings::find_decl(r.key);
    return d && d->kind == lumivane::settings::Kind::Int ? std::trunc(v) : v;
}
double expected(const Row& r) {
    return whole_if_int(r, r.to);
}

} // namespace

// Through the real window: each of the background tab's rows reaches the
// render input its control names, the switches too, and the values come back
// after a save and a restart (the flip stored as 1 stays 1).
TEST(MediaWiring, TheBackgroundTabsRowsDriveTheirControlsAndComeBackAfterARestart) {
    // The flip starts as a number and the apply switch as a boolean. After the clicks they must be
    // saved as 1 and true, each in the form it was read in.
    lumivane::test::StartedWindow first(Json::parse(R"({"BG_Flip_H": 0, "BG_Apply": false})"));
    first.start();
    auto& w = first.lv.panel->bg_widgets;
    const auto& in = first.lv.inputs;
    for (const Row& r : background_rows()) {
        SCOPED_TRACE(r.key);
        r.slider(w)->apply_user_value(r.to);
        // Compares exactly, since the value has not yet been through a file. After the restart
        // below a tolerance of 1e-9 is used instead.
        EXPECT_EQ(r.field(in), expected(r));
    }
    EXPECT_EQ(w.lbl_bg_bright_val->text(), "-36");
    struct Box {
        lumivane::panel::CheckBox* box;
        std::function<bool()> field;
    } boxes[] = {
        {w.cb_bg_flip, [&] { return in.background.load()->bg_flip_h; }},
        {w.cb_bg_apply, [&] { return in.background.load()->custom_bg_active; }},
        {w.cb_logo_apply, [&] { return in.logo.load()->custom_logo_active; }},
        {w.cb_overlay_apply, [&] { return in.overlay.load()->overlay_active; }},
    };
    // A click toggles, so each box has to start unchecked for its field to be true afterwards.
    for (const Box& b : boxes) {
        QTest::mouseClick(b.box, Qt::LeftButton);
        EXPECT_TRUE(b.field()) << b.box->text().toStdString();
    }
    ASSERT_TRUE(first.lv.save_settings(false));
    const Json doc = first.saved();
    EXPECT_EQ(doc["BG_Flip_H"], 1) << "the form it was read in";
    EXPECT_EQ(doc["BG_Apply"], true);
    EXPECT_EQ(doc["BG_Additive_Bright"], -36.8) << "the knob, as every registry row saves it";
    EXPECT_EQ(doc["Logo_Apply"], true);

    lumivane::test::StartedWindow again(doc);
    again.start();
    auto& w2 = again.lv.panel->bg_widgets;
    for (const Row& r : background_rows()) {
        SCOPED_TRACE(r.key);
        EXPECT_NEAR(r.field(again.lv.inputs), expected(r), 1e-9);
        // The restored slider may hold the full knob value, such as -36.8, so it is cut the same
        // way before it is compared with -36.
        EXPECT_NEAR(whole_if_int(r, r.slider(w2)->get()), expected(r), 1e-9);
    }
    EXPECT_TRUE(w2.cb_bg_flip->isChecked());
    EXPECT_TRUE(again.lv.inputs.background.load()->bg_flip_h);
    EXPECT_TRUE(w2.cb_logo_apply->isChecked());
}

// The flip and the brightness reach the prepared picture: it is rebuilt from
// the values just set, not the ones before.
TEST(MediaWiring, TheBackgroundsPlacementRowsRebuildThePictureWithTheirValue) {
    lumivane::test::StartedWindow t;
    t.start();
    cv::Mat picture(90, 160, CV_8UC3, cv::Scalar(10, 20, 30));
    // A picture of one colour would look the same after a flip, and a lost flip would go
    // unnoticed.
    picture(cv::Rect(0, 0, 40, 90)).setTo(cv::Scalar(200, 180, 160)); // bright on the left only
    t.lv.media_layers.background.custom_bg_image = picture;
    auto& w = t.lv.panel->bg_widgets;
    const auto& in = t.lv.inputs;
    auto settled = [&] {
        lumivane::test::GapMeter meter;
        return meter.spin_until([&] { return !t.lv.media_layers.busy(); });
    };
    auto expect_prepared = [&](bool flip, int bright) {
        // An ASSERT leaves only this lambda and not the test, so the steps after a failed call
        // still run.
        ASSERT_TRUE(settled());
        const auto got = in.background.load()->processed_bg;
        ASSERT_TRUE(got);
        lumivane::media::BackgroundPlacement p;
        p.flip_h = flip;
        p.additive_bright = bright;
        // The expected picture comes from the same preparation function at the current work size,
        // so this checks which values reached it and not the drawing itself. A largest pixel
        // difference of 0 means that the two are identical.
        const cv::Mat want = lumivane::media::prepare_background(picture, in.sizes.load()->work, p);
        EXPECT_EQ(cv::norm(*got, want, cv::NORM_INF), 0.0) << flip << " " << bright;
    };
    // One change at a time: a rebuild asked for while another runs would
    // take the latest values anyway.
    QTest::mouseClick(w.cb_bg_flip, Qt::LeftButton);
    expect_prepared(true, 0);
    w.slider_bg_bright->apply_user_value(25.4);
    // The flip from the step before is still on, and the knob's 25.4 arrives as the whole amount
    // 25.
    expect_prepared(true, 25);
}
