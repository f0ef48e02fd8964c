// The blur amounts have a copy on several tabs: moving any one moves all the
// others, and the amount the user left comes back after a save and a restart.
#include "window_fixture.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <cmath>

using namespace lumivane;
using Json = nlohmann::ordered_json;

namespace {

struct Window : test::StartedWindow {
    // start() runs inside the constructor, so the panel and its sliders are there as soon as a
    // test asks for the copies.
    explicit Window(Json stored = Json::object()) : StartedWindow(std::move(stored)) { start(); }

    // Background amount: creative, camera, backgrounds, interact.
    std::vector<std::pair<const char*, panel::Slider*>> background_copies() const {
        auto& p = *lv.panel;
        // findChild gives null when no slider has that name, which is why the checks below test
        // each pointer before reading it.
        return {{"creative", p.tab_filters->findChild<panel::Slider*>("s_blur")},
                {"camera", p.camera_widgets.slider_bg_blur_cam},
                {"backgrounds", p.bg_widgets.slider_bg_blur},
                {"interact", p.interact.slider_bg_blur_int}};
    }
    std::vector<std::pair<const char*, panel::Slider*>> subject_copies() const {
        auto& p = *lv.panel;
        return {{"camera", p.camera_widgets.slider_subj_blur_cam},
                {"backgrounds", p.bg_widgets.slider_subj_blur},
                {"interact", p.interact.slider_subj_blur_int}};
    }
    std::string creative_readout() const {
        return lv.panel->tab_filters->findChild<QLabel*>("blur_val_lbl")->text().toStdString();
    }
    int blur_val() const { return lv.inputs.background.load()->blur_val; }
    double blur_subj_val() const { return lv.inputs.subject.load()->blur_subj_val; }
};

// Compares the render input, each slider and the label with one whole number. A failed ASSERT
// leaves only this helper, so the calling test carries on.
void expect_background_amount(const Window& w, int want) {
    EXPECT_EQ(w.blur_val(), want);
    for (const auto& [tab, s] : w.background_copies()) {
        ASSERT_NE(s, nullptr) << tab;
        // The knob may keep the fraction the user dragged to, so it is cut to a whole number
        // first: 11.6 counts as 11.
        EXPECT_EQ(std::trunc(s->get()), want) << tab;
    }
    EXPECT_EQ(w.creative_readout(), std::to_string(want));
}

void expect_subject_amount(const Window& w, int want) {
    // The field is a double compared untruncated, so a fraction that reached the render input
    // would fail here.
    EXPECT_EQ(w.blur_subj_val(), want);
    for (const auto& [tab, s] : w.subject_copies()) {
        ASSERT_NE(s, nullptr) << tab;
        EXPECT_EQ(std::trunc(s->get()), want) << tab;
    }
}

} // namespace

TEST(BlurTwins, EveryBackgroundCopyMovesTheOthersAndComesBackAfterARestart) {
    // A throwaway window supplies the count; each pass then builds its own, so no amount carries
    // over from the copy moved before.
    const size_t copies = Window().background_copies().size();
    for (size_t moved = 0; moved < copies; ++moved) {
        // Each copy gets its own amount, 11, 16, 21 and 26 for the four.
        const int want = 11 + 5 * static_cast<int>(moved);
        Window first;
        const auto [tab, slider] = first.background_copies()[moved];
        SCOPED_TRACE(tab);
        // The fraction tells cutting from rounding: 11.6 must give 11, where rounding would give
        // 12.
        slider->apply_user_value(want + 0.6);
        expect_background_amount(first, want);

        // The save must come before the second window is built, because that window starts from
        // what first.saved() returns.
        ASSERT_TRUE(first.lv.save_settings(false));
        Window again(first.saved());
        expect_background_amount(again, want);
        // A profile load of the same file leaves it there as well.
        testing::internal::CaptureStdout();
        again.lv.apply_settings_dict(first.saved());
        testing::internal::GetCapturedStdout();
        expect_background_amount(again, want);
    }
}

TEST(BlurTwins, EverySubjectCopyMovesTheOthersAndComesBackAfterARestart) {
    const size_t copies = Window().subject_copies().size();
    for (size_t moved = 0; moved < copies; ++moved) {
        // The three copies get 21, 28 and 35, again a different amount for each pass.
        const int want = 21 + 7 * static_cast<int>(moved);
        Window first;
        const auto [tab, slider] = first.subject_copies()[moved];
        SCOPED_TRACE(tab);
        slider->apply_user_value(want + 0.5);
        expect_subject_amount(first, want);

        ASSERT_TRUE(first.lv.save_settings(false));
        Window again(first.saved());
        expect_subject_amount(again, want);
    }
}

// The start-up amount reaches the copy built before the stored one is read.
TEST(BlurTwins, AStoredAmountShowsOnEveryCopyAtStart) {
    Window w(Json{{"Blur Amount", 23}, {"Blur Subj Amount", 40}});
    expect_background_amount(w, 23);
    expect_subject_amount(w, 40);
    ASSERT_TRUE(w.lv.save_settings(false));
    // One stored amount is written under both keys. JSON numbers compare by value, so an integer
    // 23 would pass as well.
    EXPECT_EQ(w.saved()["Amount"], 23.0);
    EXPECT_EQ(w.saved()["Blur Amount"], 23.0);
}
