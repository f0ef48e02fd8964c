// The background tab's rows: start values, the registry, the callbacks and
// the reset, over a recording host.
#include "fake_host.h"
#include "panel/backgrounds_tab.h"
#include "panel/control_panel.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "settings/effect_names.h"
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using lumivane::common::Effect;

using namespace lumivane::panel;
using json = nlohmann::ordered_json;

namespace {

struct FakeBackgrounds : BackgroundsTabHost {
    std::vector<std::string> calls;
    bool loaded = false, flip = false, active = false;
    bool logo = false, logo_on = false, overlay = false, overlay_on = false;
    double logo_alpha = 1.0, overlay_alpha = 1.0;
    int blur = 8;

    void note(const std::string& what, double v) {
        std::ostringstream s;
        s << what << " " << v;
        calls.push_back(s.str());
    }
    bool background_loaded() const override { return loaded; }
    bool bg_flip_h() const override { return flip; }
    bool custom_bg_active() const override { return active; }
    bool logo_loaded() const override { return logo; }
    bool custom_logo_active() const override { return logo_on; }
    double custom_logo_alpha() const override { return logo_alpha; }
    bool overlay_loaded() const override { return overlay; }
    bool overlay_active() const override { return overlay_on; }
    double custom_overlay_alpha() const override { return overlay_alpha; }
    bool filter_on(Effect effect) const override { return effect == Effect::BlurSubj; }
    int blur_val() const override { return blur; }
    void set_bg_blend(double v) override { note("blend", v); }
    void set_bg_bright(double v) override { note("bright", v); }
    void set_custom_bg_alpha(double v) override { note("alpha", v); }
    void set_bg_additive_bright(int v) override { note("additive", v); }
    void set_bg_flip_h(bool on) override { note("flip", on); }
    void set_custom_bg_active(bool on) override { note("apply", on); }
    void toggle_filter(Effect effect) override {
        calls.push_back("toggle " + std::string(lumivane::settings::effect_name(effect)));
    }
    void set_blur_val(int v) override { note("blur", v); }
    void set_blur_subj_val(double v) override { note("blur subj", v); }
    void set_custom_logo_active(bool on) override { note("logo on", on); }
    void set_custom_logo_alpha(double v) override { note("logo alpha", v); }
    void set_overlay_active(bool on) override { note("overlay on", on); }
    void set_custom_overlay_alpha(double v) override { note("overlay alpha", v); }
};

struct Tab {
    explicit Tab(json stored = json::object(), FakeBackgrounds fake = {})
        : settings(std::move(stored)), bg(std::move(fake)) {
        window.resize(440, 800);
        auto* layout = new QVBoxLayout(&window);
        PanelContext ctx;
        ctx.window = &window;
        ctx.window_layout = layout;
        ctx.splash_frame = new QWidget(&window);
        ctx.host = &host;
        ctx.commands = &host.commands;
        ctx.scheduler = &timers;
        ctx.saved_settings = &settings;
        ctx.all_sliders = &all_sliders;
        ctx.backgrounds = &bg;
        panel = std::make_unique<ControlPanel>(std::move(ctx));
        panel->build_ui_synchronous();
    }
    BackgroundsTabWidgets& w() { return panel->bg_widgets; }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& e : all_sliders)
            out.push_back(e.name);
        return out;
    }
    json settings;
    lumivane::test::FakeHost host;
    FakeBackgrounds bg;
    ManualScheduler timers;
    SliderRegistry all_sliders;
    QWidget window;
    std::unique_ptr<ControlPanel> panel;
};

} // namespace

// Stored values far outside their sliders start clamped, as a profile load
// clamps them: 1e10 brightness is +100, not an overflow that blackens the
// picture.
TEST(BackgroundsTab, StoredValuesOutsideTheSlidersAreClampedAtStart) {
    Tab t(json{{"BG_Additive_Bright", 1e10},
               {"Background Transparency", 7.5},
               {"BG_Blend", -3},
               {"Blur Subj Amount", 500}});
    auto& w = t.w();
    auto noted = [&](const std::string& what) {
        std::string last;
        for (const auto& c : t.bg.calls)
            if (c.rfind(what + " ", 0) == 0)
                last = c;
        return last;
    };
    EXPECT_EQ(noted("additive"), "additive 100");
    EXPECT_EQ(w.slider_bg_bright->get(), 100);
    EXPECT_EQ(w.lbl_bg_bright_val->text(), "100");
    EXPECT_EQ(noted("alpha"), "alpha 1");
    EXPECT_EQ(w.slider_bg_alpha->get(), 1.0);
    EXPECT_EQ(noted("blend"), "blend 0");
    EXPECT_EQ(noted("blur subj"), "blur subj 80");
    EXPECT_EQ(w.slider_subj_blur->get(), 80);
}

TEST(BackgroundsTab, FirstStartWithNoSettings) {
    Tab t;
    auto& w = t.w();
    EXPECT_EQ(t.keys(),
              (std::vector<std::string>{"BG_Blend", "BG_Bright", "Background Transparency",
                                        "BG_Additive_Bright", "Blur Subj Amount",
                                        "Logo Transparency", "Overlay Transparency"}));
    EXPECT_EQ(w.bg_blend_slider->get(), 1.0);
    EXPECT_EQ(w.bg_bright_slider->get(), 1.0);
    EXPECT_FALSE(w.bg_blend_slider->isEnabled());
    EXPECT_FALSE(w.bg_bright_slider->isEnabled());
    EXPECT_EQ(w.bg_status_lbl->text(), "Not loaded");
    EXPECT_FALSE(w.cb_bg_flip->isChecked());
    EXPECT_FALSE(w.cb_bg_apply->isChecked());
    EXPECT_EQ(w.lbl_bg_alpha_val->text(), "0.25");
    EXPECT_EQ(w.lbl_bg_bright_val->text(), "0");
    EXPECT_EQ(w.logo_status_lbl->text(), "Not loaded");
    EXPECT_EQ(w.btn_logo_adjust->caption(), "Adjust Loc");
    EXPECT_EQ(w.logo_alpha_slider->get(), 1.0);
    EXPECT_TRUE(w.cb_blur_subj->isChecked());
    EXPECT_FALSE(w.cb_blur_bg->isChecked());
    // The attributes are set from the loaded values; no callback ran.
    EXPECT_EQ(t.bg.calls, (std::vector<std::string>{"blend 1", "bright 1", "alpha 0.25",
                                                    "additive 0", "blur subj 8"}));
}

TEST(BackgroundsTab, StoredValuesAndALoadedPicture) {
    FakeBackgrounds fake;
    fake.loaded = fake.active = true;
    fake.logo = true;
    fake.logo_alpha = 0.5;
    Tab t(json{{"BG_Blend", 1.5},
               {"BG_Additive_Bright", 30},
               {"Background Transparency", 0.6},
               {"Blur Subj Amount", 12.37}},
          fake);
    auto& w = t.w();
    EXPECT_EQ(w.bg_status_lbl->text(), "Loaded");
    EXPECT_TRUE(w.cb_bg_apply->isChecked());
    EXPECT_EQ(w.lbl_bg_bright_val->text(), "30");
    EXPECT_EQ(w.bg_blend_slider->get(), 1.0) << "the knob stays at the end of its range";
    EXPECT_EQ(w.logo_status_lbl->text(), "Loaded");
    EXPECT_EQ(w.logo_alpha_slider->get(), 0.5);
    EXPECT_EQ(t.bg.calls, (std::vector<std::string>{"blend 1", "bright 1", "alpha 0.6",
                                                    "additive 30", "blur subj 12.37"}));
}

TEST(BackgroundsTab, CallbackTable) {
    Tab t;
    auto& w = t.w();
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string call;
    };
    const Case cases[] = {
        {"Brightness -37.6 truncates", [&] { w.slider_bg_bright->apply_user_value(-37.6); },
         "additive -37"},
        {"Brightness 37.6", [&] { w.slider_bg_bright->apply_user_value(37.6); }, "additive 37"},
        {"Transparency", [&] { w.slider_bg_alpha->apply_user_value(0.5); }, "alpha 0.5"},
        {"Flip", [&] { QTest::mouseClick(w.cb_bg_flip, Qt::LeftButton); }, "flip 1"},
        {"Apply", [&] { QTest::mouseClick(w.cb_bg_apply, Qt::LeftButton); }, "apply 1"},
        {"Blur Background", [&] { QTest::mouseClick(w.cb_blur_bg, Qt::LeftButton); },
         "toggle Blur"},
        {"Blur amount 12.9", [&] { w.slider_bg_blur->apply_user_value(12.9); }, "blur 12"},
        {"Subject amount 30.5", [&] { w.slider_subj_blur->apply_user_value(30.5); },
         "blur subj 30"},
        {"Logo ON", [&] { QTest::mouseClick(w.cb_logo_apply, Qt::LeftButton); }, "logo on 1"},
        {"Overlay opacity", [&] { w.overlay_alpha_slider->apply_user_value(0.8); },
         "overlay alpha 0.8"},
    };
    for (const Case& c : cases) {
        t.bg.calls.clear();
        c.act();
        EXPECT_EQ(t.bg.calls, std::vector<std::string>{c.call}) << c.name;
    }
    EXPECT_EQ(w.lbl_bg_bright_val->text(), "37");
    EXPECT_EQ(w.lbl_bg_alpha_val->text(), "0.50");

    // The buttons run their commands.
    lumivane::common::CommandRegistry& cmds = t.host.commands;
    std::vector<std::string> ran;
    namespace ids = lumivane::commands;
    for (std::string_view id :
         {ids::trigger_snapshot, ids::load_snapshot, ids::toggle_hold, ids::load_background,
          ids::toggle_bg_interactive, ids::load_logo, ids::toggle_logo_adjust,
          ids::load_overlay_image, ids::toggle_overlay_adjust})
        cmds.add(std::string(id), [&ran, id] { ran.emplace_back(id); });
    for (Button* b :
         {w.btn_snap.data(), w.btn_load_snap.data(), w.btn_hold.data(), w.btn_bg_interactive.data(),
          w.btn_logo_adjust.data(), w.btn_overlay_adjust.data()})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(ran, (std::vector<std::string>{"trigger_snapshot", "load_snapshot", "toggle_hold",
                                             "toggle_bg_interactive", "toggle_logo_adjust",
                                             "toggle_overlay_adjust"}));
}

// The reset restores Blend and Bright to 1.0 and the others to their build
// values, each callback once; the disabled snapshot sliders ignore the mouse
// but a settings load still sets them.
TEST(BackgroundsTab, ResetAndDisabledSliders) {
    Tab t(json{{"BG_Blend", 0.4}, {"Background Transparency", 0.7}, {"BG_Additive_Bright", -20}});
    auto& w = t.w();
    QTest::mouseClick(w.bg_blend_slider, Qt::LeftButton, {}, QPoint(80, 5));
    EXPECT_DOUBLE_EQ(w.bg_blend_slider->get(), 0.4) << "disabled: the mouse does nothing";
    w.slider_bg_alpha->apply_user_value(0.1);
    w.slider_bg_bright->apply_user_value(50);
    t.bg.calls.clear();
    t.all_sliders.reset_all();
    EXPECT_EQ(w.bg_blend_slider->get(), 1.0);
    EXPECT_EQ(w.slider_bg_alpha->get(), 0.7);
    EXPECT_EQ(w.slider_bg_bright->get(), -20);
    EXPECT_EQ(t.bg.calls,
              (std::vector<std::string>{"blend 1", "bright 1", "alpha 0.7", "additive -20",
                                        "blur subj 8", "logo alpha 1", "overlay alpha 1"}));
    const auto i = t.all_sliders.find("BG_Bright").front();
    t.all_sliders.set_value(i, 1.3);
    EXPECT_DOUBLE_EQ(w.bg_bright_slider->get(), 1.3);
    EXPECT_FALSE(w.bg_bright_slider->isEnabled());
}

TEST(BackgroundsTab, ModeAndSnapshotLooks) {
    Tab t;
    auto& w = t.w();
    show_logo_adjust_look(w.btn_logo_adjust, true);
    EXPECT_EQ(w.btn_logo_adjust->caption(), "Pin Logo");
    show_logo_adjust_look(w.btn_logo_adjust, false);
    EXPECT_EQ(w.btn_logo_adjust->caption(), "Adjust Locn");
    show_overlay_adjust_look(w.btn_overlay_adjust, true);
    show_overlay_adjust_look(w.btn_overlay_adjust, false);
    EXPECT_EQ(w.btn_overlay_adjust->caption(), "Adjust");
    show_bg_adjust_look(w.btn_bg_interactive, true);
    EXPECT_EQ(w.btn_bg_interactive->caption(), "Pin BG");
    show_snap_look(w.btn_snap, true);
    EXPECT_EQ(w.btn_snap->caption(), "Snapped");
    show_hold_look(w.btn_hold, true);
    EXPECT_EQ(w.btn_hold->caption(), "Holding");
    show_status_look(w.overlay_status_lbl, true);
    EXPECT_EQ(w.overlay_status_lbl->text(), "Loaded");
    show_load_error_look(w.overlay_status_lbl);
    EXPECT_EQ(w.overlay_status_lbl->text(), "Error loading");
    EXPECT_EQ(w.overlay_status_lbl->styleSheet(), "color: red;");
    show_snap_look(nullptr, true); // a widget not built is skipped
}

// Every other copy of a blur amount follows this tab's sliders, without its
// callback, so the save (the last row of a key wins) keeps the user's value.
TEST(BackgroundsTab, BlurAmountsMoveTheirTwins) {
    Tab t;
    auto& rows = t.panel->rows();
    rows.current_parent = t.panel->tab_interactive;
    int twin_callbacks = 0;
    auto count = [&](double) { ++twin_callbacks; };
    rows.create_row("Blur Amount", 1, 40, 8, count);
    rows.create_row("Amount", 1, 40, 8, count);
    rows.create_row("Blur Subj Amount", 1, 80, 8, count);
    twin_callbacks = 0;
    t.w().slider_bg_blur->apply_user_value(12.9);
    t.w().slider_subj_blur->apply_user_value(30.5);
    auto knob = [&](const char* key) {
        return t.all_sliders.value(t.all_sliders.find(key).back());
    };
    EXPECT_EQ(knob("Blur Amount"), 12);
    EXPECT_EQ(knob("Amount"), 12);
    EXPECT_EQ(knob("Blur Subj Amount"), 30);
    EXPECT_EQ(twin_callbacks, 0);
}
