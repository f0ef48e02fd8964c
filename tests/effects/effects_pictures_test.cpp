// Writes one picture per stage from a real photograph, for a person to look at.
#include "effects/colour_grade.h"
#include "effects/cubic_split.h"
#include "effects/fps_plot.h"
#include "effects/histogram_panel.h"
#include "effects/polygon_mesh.h"
#include "effects/soft_zoom.h"
#include "effects/sprite_composite.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

using namespace lumivane::effects;

namespace {
// An absolute path from a distribution package, so on other systems the test is normally skipped
// and writes nothing.
const char* kPhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// Prepares the photo, a matte and an output folder. A skip or a failed assertion in SetUp keeps
// the test body from running, so the body can rely on frame and mask being filled.
class EffectPictures : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPhoto))
            GTEST_SKIP() << "sample photo " << kPhoto
                         << " not installed (Debian package opencv-doc)";
        cv::Mat src = cv::imread(kPhoto, cv::IMREAD_COLOR);
        ASSERT_FALSE(src.empty()) << kPhoto;
        // Stretches to the working size whatever the photo's own proportions are; the later calls
        // pass 1280 and 720 on that basis.
        cv::resize(src, frame, {1280, 720}, 0, 0, cv::INTER_LINEAR);
        // A stand-in matte: the player in the middle of the picture.
        mask = cv::Mat(720, 1280, CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask, {640, 150}, {70, 90}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::ellipse(mask, {640, 470}, {170, 300}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
        dir = lumivane::test::artifact_dir("effects");
    }
    // The assertion ends just this helper: a picture that cannot be written marks the test as
    // failed, but the remaining ones are still produced.
    void save(const std::string& name, const cv::Mat& img) {
        ASSERT_TRUE(cv::imwrite((dir / name).string(), img)) << name;
    }
    cv::Mat frame, mask;
    std::filesystem::path dir;
};
} // namespace

TEST_F(EffectPictures, OnePicturePerStage) {
    save("00_input.png", frame);
    cv::Mat fdst, mdst;
    CurrentCrop crop;
    auto z = apply_soft_zoom(frame, mask, {2.0, 700, 300, true, 1280, 720}, fdst, mdst, crop);
    save("01_soft_zoom_2x_panning.png", z.frame);

    SubjectGrade subject;
    cv::Mat sdst;
    save("02_subject_grade_warm_gamma.png",
         subject.apply(frame, mask, {1.15, 1.2, 1.4, 20, 1.6}, sdst));
    cv::Mat bw;
    SubjectGrade bw_grade;
    save("03_subject_black_white.png", bw_grade.apply(frame, mask, {1.0, 1.0, 1.0, 0, 0.0}, bw));
    BackgroundGrade bg;
    cv::Mat bdst;
    save("04_background_grade_dark_saturated.png", bg.apply(frame, {0.6, 1.3, 2.0}, bdst));

    cv::Mat mask3, fd, ad;
    // The matte goes in with three channels so that the split result can be multiplied with the
    // colour picture channel by channel.
    cv::cvtColor(mask, mask3, cv::COLOR_GRAY2BGR);
    auto cubic = apply_cubic_divide(frame, mask3, true, 16, 1280, 720, fd, ad);
    cv::Mat cubic_comp;
    cv::Mat a;
    // Scales 0..255 to 0..1, as needed for the blend below: 1 shows the split picture, 0 the
    // backdrop. The work is done in floats and converted back to bytes at the end.
    cubic.alpha.convertTo(a, CV_32FC3, 1.0 / 255);
    cv::Mat f32, b32;
    cubic.fg.convertTo(f32, CV_32FC3);
    cv::Mat backdrop(720, 1280, CV_8UC3, cv::Scalar(60, 30, 20));
    backdrop.convertTo(b32, CV_32FC3);
    cv::Mat comp = f32.mul(a) + b32.mul(cv::Scalar::all(1.0) - a);
    comp.convertTo(cubic_comp, CV_8UC3);
    save("05_cubic_split_gap16.png", cubic_comp);

    MeshRng rng(5);
    cv::Mat edge(720, 1280, CV_8UC3, cv::Scalar::all(0));
    // Draws on a black layer, which is then added to the photo. cv::add stops at 255, and the
    // black parts leave the photo unchanged.
    MeshStats es = draw_polygon_mesh(edge, mask, {1280, 720, 10, 30}, rng);
    cv::Mat edge_view;
    cv::add(frame, edge, edge_view);
    save("06_mesh_edge_mode.png", edge_view);
    cv::Mat full(720, 1280, CV_8UC3, cv::Scalar::all(0));
    // A float matte of ones covers the whole frame. The generator is carried on from the mesh
    // above, so this picture also depends on how much that one drew from it.
    MeshStats fs = draw_polygon_mesh(full, cv::Mat(720, 1280, CV_32FC1, cv::Scalar(1.0f)),
                                     {1280, 720, 10, 30, cv::Scalar(40, 220, 255)}, rng);
    save("07_mesh_full_mode_layer.png", full);
    EXPECT_GT(es.triangles, 0);
    // 43 columns times 24 rows, as a 30-pixel step over 1280x720 gives.
    EXPECT_EQ(fs.grid_points, 1032);

    // Logo: a ring with a dark (transparent) middle, as the loader keys it.
    cv::Mat logo(300, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(logo, {150, 150}, 120, cv::Scalar(40, 200, 250, 255), 40, cv::LINE_AA);
    cv::putText(logo, "LV", {95, 185}, cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(255, 255, 255, 255),
                8);
    cv::Mat overlay(400, 600, CV_8UC4, cv::Scalar(200, 80, 20, 255));
    // Writes zeros into the alpha channel too, so that a coloured border 40 pixels wide is left
    // round a clear window.
    cv::rectangle(overlay, {40, 40}, {560, 360}, cv::Scalar(0, 0, 0, 0), cv::FILLED);
    cv::Mat composed = frame.clone();
    // Overlay and logo have a cache each. The two logo calls share theirs, so the mirrored one
    // meets a cache filled for the unmirrored one.
    SpriteCache oc, lc;
    draw_user_overlay(composed, true, overlay, {640, 360, 700, 467, 0.3, false}, oc);
    draw_logo(composed, {logo}, 0.0, {1150, 110, 188, 188, 0.85, false}, lc);
    draw_logo(composed, {logo}, 0.0, {40, 650, 188, 188, 1.0, true}, lc); // mirrored, clipped
    save("08_overlay_and_logo.png", composed);

    cv::Mat hud = frame.clone();
    HistogramScratch hs;
    draw_live_histogram(hud, {720, 255, false}, hs);
    FpsPlot plot;
    cv::Mat scratch = frame.clone();
    // The history goes onto a throwaway copy, so hud shows one drawing of the plot. i / 10 is an
    // integer division: the rate stays level for ten frames, then rises by 1.7, from 24.0 up to
    // 32.5.
    for (int i = 0; i < 59; ++i) // a staircase, as the rate is refreshed every 10th frame
        plot.draw(scratch, 24.0 + (i / 10) * 1.7);
    // The sixtieth value breaks the staircase with a drop from 32.5 to 29.84.
    plot.draw(hud, 29.84);
    save("09_histogram_and_fps_plot.png", hud);
    // Starts from a fresh copy, because the first histogram is already painted into hud.
    cv::Mat hud_log = frame.clone();
    draw_live_histogram(hud_log, {720, 120, true}, hs);
    save("10_histogram_log_zoom120.png", hud_log);
}
