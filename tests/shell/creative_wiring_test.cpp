// The creative tab's rows through the real window: each reaches the render
// input its control names, the stored ones come back after a restart, and the
// ones never stored start at their defaults again.
#include "../settings/window_fixture.h"
#include "effects/posterize.h"
#include "panel/creative_rules.h"
#include "panel/widgets.h"
#include "settings/controls.h"
#include "shell/control_feeds.h"
#include "shell/panel_controls.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using lumivane::panel::Slider;
using lumivane::panel::Switch;
using lumivane::render::RenderInputs;
using lumivane::settings::Control;
using lumivane::settings::Json;
using lumivane::test::StartedWindow;

template <typename W> W* find(StartedWindow& w, const char* name) {
    W* found = w.lv.panel->tab_filters->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A row, where a user leaves it, the render input field it drives, and
// whether a restart brings the value back (the damage is saved, but every
// start begins at the program's 3, as before; only a profile load takes the
// saved one).
struct Row {
    const char* slider;
    Control id;
    double to, want;
    std::function<double(const RenderInputs&)> field;
    bool restored = true;
};

const std::vector<Row>& creative_rows() {
    using In = RenderInputs;
    static const std::vector<Row> rows = {
        {"s_z", Control::SoftZoom, 2.25, 2.25,
         [](const In& in) { return in.zoom.load()->soft_zoom_val; }},
        {"s_vhs", Control::VhsDamage, 12.7, 12,
         [](const In& in) { return double(in.finishing.load()->vhs_damage); }, false},
        {"s_pix_bg", Control::PixelSize, 17.2, 17,
         [](const In& in) { return double(in.background.load()->pixel_val); }},
        {"s_pix_subj", Control::PixelSubjSize, 23.9, 23,
         [](const In& in) { return double(in.subject.load()->pixel_subj_val); }},
        {"s_pix_all", Control::PixelAllSize, 31.5, 31,
         [](const In& in) { return double(in.finishing.load()->pixel_all_val); }},
        {"s_blur", Control::BlurAmount, 17.9, 17,
         [](const In& in) { return double(in.background.load()->blur_val); }},
        {"slider_edge_alpha", Control::EdgeAlpha, 0.4, 0.4,
         [](const In& in) { return in.subject_edges.load()->edge_subj_alpha; }},
        {"slider_edge_bw_alpha", Control::EdgeBwAlpha, 0.3, 0.3,
         [](const In& in) { return in.subject_edges.load()->edge_subj_bw_alpha; }, false},
        {"slider_edge_sigma", Control::EdgeSigma, 2.5, 2.5,
         [](const In& in) { return in.subject_edges.load()->edge_sigma; }},
        {"slider_edge_smooth", Control::EdgeSmooth, 0.75, 0.75,
         [](const In& in) { return in.subject_edges.load()->edge_smooth; }},
        {"slider_edge_min", Control::EdgeMin, 20, 20,
         [](const In& in) { return in.subject_edges.load()->edge_subj_min; }},
        {"slider_edge_max", Control::EdgeMax, 200, 200,
         [](const In& in) { return in.subject_edges.load()->edge_subj_max; }},
        {"slider_edge_thick", Control::EdgeThick, 5, 5,
         [](const In& in) { return in.subject_edges.load()->edge_thick; }, false},
        {"cubic_slider", Control::CubicWidth, 12.7, 12,
         [](const In& in) { return double(in.subject.load()->gap_width); }, false},
        {"min_edge_slider", Control::MinEdge, 14, 14,
         [](const In& in) { return in.mesh_edges.load()->edge_min; }},
        {"max_edge_slider", Control::MaxEdge, 33, 33,
         [](const In& in) { return in.mesh_edges.load()->edge_max; }},
    };
    return rows;
}

} // namespace

TEST(CreativeWiring, EachRowDrivesItsControlAndTheStoredOnesComeBackAfterARestart) {
    StartedWindow first(Json::parse(R"({"Edge_Color_Hex": "#00FF80"})"));
    first.start();
    const RenderInputs& in = first.lv.inputs;
    EXPECT_EQ(in.subject_edges.load()->edge_color_bgr, (std::array<int, 3>{128, 255, 0}));
    for (const Row& r : creative_rows()) {
        SCOPED_TRACE(r.slider);
        find<Slider>(first, r.slider)->apply_user_value(r.to);
        EXPECT_DOUBLE_EQ(r.field(in), r.want);
        EXPECT_DOUBLE_EQ(
            lumivane::settings::number_of(lumivane::shell::get_control(first.lv, r.id)), r.want);
    }
    // The creative blur row moves the one amount, and its twin on the camera tab.
    EXPECT_EQ(first.lv.panel->camera_widgets.slider_bg_blur_cam->get(), 17);
    const auto mesh_alpha = first.lv.all_sliders.find("Mesh Alpha").front();
    first.lv.all_sliders[mesh_alpha].slider->apply_user_value(0.35);
    EXPECT_DOUBLE_EQ(in.mesh_edges.load()->mesh_alpha_val, 0.35);

    for (const char* name : {"switch_edge_bw", "switch_edge_invert", "edge_full_switch"})
        find<Switch>(first, name)->click();
    find<QPushButton>(first, "btn_mesh_freeze")->click();
    EXPECT_TRUE(in.subject_edges.load()->edge_subj_bw);
    EXPECT_TRUE(in.subject_edges.load()->edge_subj_invert);
    EXPECT_TRUE(in.mesh_edges.load()->mesh_rendering_mode_full);
    EXPECT_TRUE(in.mesh_edges.load()->mesh_frozen);
    find<QPushButton>(first, "btn_mesh_freeze")->click();
    EXPECT_FALSE(in.mesh_edges.load()->mesh_frozen);

    // A picked edge colour goes where the stored one goes: text and channels.
    first.lv.panel_controls->set_text(Control::EdgeColorHex, "#102030");
    EXPECT_EQ(in.subject_edges.load()->edge_color_hex, "#102030");
    EXPECT_EQ(in.subject_edges.load()->edge_color_bgr, (std::array<int, 3>{48, 32, 16}));
    EXPECT_EQ(find<lumivane::panel::Button>(first, "btn_edge_color")->look().fill, "#102030");

    // The method menu, the mesh colour and the posterize counts reach their
    // render inputs through the same sink.
    emit find<lumivane::panel::OptionMenu>(first, "dropdown_edge_method")->activated(3);
    EXPECT_EQ(in.subject_edges.load()->edge_method, "Laplacian");
    first.lv.panel_controls->set_bgr(Control::MeshColor, {1, 2, 3});
    EXPECT_EQ(in.mesh_edges.load()->mesh_color_bgr, (std::array<int, 3>{1, 2, 3}));
    find<Slider>(first, "s_palette")->apply_user_value(5.7);
    find<Slider>(first, "s_palette_subj")->apply_user_value(9);
    auto table_of = [](const std::shared_ptr<const cv::Mat>& lut) {
        lumivane::effects::PosterizeTable t{};
        if (lut && lut->total() == t.size())
            std::copy(lut->begin<std::uint8_t>(), lut->end<std::uint8_t>(), t.begin());
        return t;
    };
    EXPECT_EQ(table_of(in.background.load()->palette_lut), lumivane::effects::posterize_table(5));
    EXPECT_EQ(table_of(in.subject.load()->palette_subj_lut), lumivane::effects::posterize_table(9));

    ASSERT_TRUE(first.lv.save_settings(false));
    const Json doc = first.saved();
    // The registry rows save their knobs; the camera's twin followed the amount.
    EXPECT_EQ(doc["Amount"], 17.9);
    EXPECT_EQ(doc["Blur Amount"], 17);
    EXPECT_EQ(doc["Damage"], 12.7);
    EXPECT_EQ(doc["Edge Sigma"], 2.5);
    EXPECT_EQ(doc["Edge_Color_Hex"], "#102030");
    // Never stored: no key of theirs reaches the file.
    for (Control id : {Control::EdgeThick, Control::CubicWidth, Control::EdgeBwAlpha,
                       Control::EdgeBw, Control::EdgeInvert, Control::MeshFrozen, Control::MeshFull,
                       Control::EdgeMethod, Control::MeshColor})
        EXPECT_FALSE(doc.contains(lumivane::settings::key_of(id)))
            << lumivane::settings::key_of(id);

    StartedWindow again(doc);
    again.start();
    const RenderInputs& next = again.lv.inputs;
    EXPECT_EQ(next.background.load()->blur_val, 17);
    EXPECT_EQ(next.subject_edges.load()->edge_color_hex, "#102030");
    for (const Row& r : creative_rows()) {
        SCOPED_TRACE(r.slider);
        const double want = r.restored ? r.want : lumivane::settings::decl(r.id).default_number();
        EXPECT_DOUBLE_EQ(r.field(next), want);
        EXPECT_DOUBLE_EQ(find<Slider>(again, r.slider)->get(), want);
    }
    EXPECT_FALSE(next.subject_edges.load()->edge_subj_bw);
    EXPECT_FALSE(next.subject_edges.load()->edge_subj_invert);
    EXPECT_FALSE(next.mesh_edges.load()->mesh_rendering_mode_full);
    EXPECT_FALSE(find<Switch>(again, "edge_full_switch")->isChecked());
    EXPECT_EQ(next.subject_edges.load()->edge_method, "Canny");
    EXPECT_EQ(next.mesh_edges.load()->mesh_color_bgr, (std::array<int, 3>{234, 58, 2}));
    EXPECT_EQ(table_of(next.background.load()->palette_lut), lumivane::effects::posterize_table(5));
}

// A profile load shows its edge values on the tab's edge rows and swatch; the
// never-stored rows stay where the user left them.
TEST(CreativeWiring, AProfileLoadShowsItsEdgeValuesOnTheTab) {
    StartedWindow w;
    w.start();
    find<Slider>(w, "slider_edge_bw_alpha")->apply_user_value(0.2);
    testing::internal::CaptureStdout();
    w.lv.apply_settings_dict(
        Json::parse(R"({"Edge Sigma": 3.5, "Edge Min": 77.7, "Edge_Color_Hex": "#112233",
                        "Edge B&W Alpha": 0.9, "Cubic Width": 40})"));
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(find<Slider>(w, "slider_edge_sigma")->get(), 3.5);
    EXPECT_EQ(find<QLabel>(w, "lbl_sigma")->text(), "3.5");
    EXPECT_EQ(find<QLabel>(w, "lbl_min")->text(), "78");
    EXPECT_EQ(find<lumivane::panel::Button>(w, "btn_edge_color")->look().fill, "#112233");
    EXPECT_DOUBLE_EQ(w.lv.inputs.subject_edges.load()->edge_sigma, 3.5);
    EXPECT_DOUBLE_EQ(w.lv.inputs.subject_edges.load()->edge_subj_bw_alpha, 0.2);
    EXPECT_DOUBLE_EQ(find<Slider>(w, "slider_edge_bw_alpha")->get(), 0.2);
    EXPECT_EQ(w.lv.inputs.subject.load()->gap_width, 0);
}

// The values no settings file holds: a document naming their keys changes
// nothing at start-up or through a profile load and names them in no console
// line; the save writes none of them (a key the file held passes through as
// it was, like any key the program does not know).
TEST(CreativeWiring, TheValuesNeverStoredIgnoreEveryDocument) {
    const Control never_stored[] = {Control::CubicWidth, Control::EdgeBwAlpha, Control::EdgeBw,
                                    Control::EdgeInvert, Control::MeshFrozen,  Control::MeshFull};
    Json doc = Json::object();
    for (Control id : never_stored) {
        const auto& d = lumivane::settings::decl(id);
        doc[d.key] = d.kind == lumivane::settings::Kind::Flag ? Json(true) : Json(d.lo + 0.5);
    }
    // And one of each of the wrong kind, which a reader would report.
    Json junk = Json::object();
    for (Control id : never_stored)
        junk[lumivane::settings::key_of(id)] = "junk";

    for (const Json& stored : {doc, junk}) {
        StartedWindow w(stored);
        std::string out = w.start();
        testing::internal::CaptureStdout();
        w.lv.apply_settings_dict(stored);
        out += testing::internal::GetCapturedStdout();
        for (Control id : never_stored) {
            const auto& d = lumivane::settings::decl(id);
            SCOPED_TRACE(d.key);
            EXPECT_EQ(lumivane::settings::number_of(lumivane::shell::get_control(w.lv, id)),
                      d.default_number());
            EXPECT_EQ(out.find(d.key), std::string::npos) << out;
        }
        find<Slider>(w, "cubic_slider")->apply_user_value(20);
        find<Switch>(w, "switch_edge_bw")->click();
        ASSERT_TRUE(w.lv.save_settings(false));
        const Json saved = w.saved();
        for (Control id : never_stored) {
            const char* key = lumivane::settings::key_of(id);
            EXPECT_EQ(saved.value(key, Json()), stored[key]) << key;
        }
    }
}
