// The face stages in the real render loop: eye glow and face blur from the
// tracked eyes and face box, and the 3D face mask on the real GLFW and Mesa,
// read back one tick late.
#include "render_harness.h"
#include "scene/obj_fixtures.h"

#include "render/face_stage.h"
#include "render/gl_context.h"
#include "render/stages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

using lumivane::common::Effect;

using namespace lumivane;
using testing::HasSubstr;

namespace {

constexpr int kW = 160, kH = 120;

// The newest sent frame; the record is emptied.
cv::Mat last_frame(test::RenderHarness& h) {
    std::lock_guard lock(h.vcam->m);
    cv::Mat f = h.vcam->frames.empty() ? cv::Mat() : h.vcam->frames.back().clone();
    h.vcam->frames.clear();
    return f;
}

cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d, any;
    cv::absdiff(a, b, d);
    cv::transform(d, any, cv::Matx13f(1, 1, 1));
    return any > 0;
}

void switch_effect(test::RenderHarness& h, Effect effect, bool on) {
    h.state.inputs.filters.update([&](auto& f) { f.set(effect, on); });
}

tracking::TrackingResult face_at(cv::Point right, cv::Point left, tracking::FaceBox box) {
    tracking::TrackingResult t;
    t.eyes = tracking::Eyes{right, left, 4};
    t.face_box = box;
    return t;
}

TEST(FaceEffectsStage, GlowOverBothEyesThenBlurOfTheFaceBoxOnly) {
    test::RenderHarness h(kW, kH);
    h.tick();
    const cv::Mat plain = last_frame(h);
    ASSERT_EQ(plain.size(), cv::Size(kW, kH));
    h.state.inputs.tracking.publish(face_at({50, 50}, {110, 50}, {30, 20, 130, 100}));

    // The glow: a box of half-side 12 around each eye, in the chosen colour.
    switch_effect(h, Effect::EyeColor, true);
    h.state.inputs.eye_colour.update([](auto& e) {
        e.eye_color_bgr = {0, 0, 255};
        e.eye_color_alpha = 1.0;
    });
    h.tick();
    cv::Mat glow = last_frame(h);
    cv::Mat diff = changed(glow, plain);
    EXPECT_EQ(cv::boundingRect(diff(cv::Rect(0, 0, 80, kH))), cv::Rect(40, 44, 21, 13));
    EXPECT_EQ(cv::boundingRect(diff(cv::Rect(80, 0, 80, kH))), cv::Rect(20, 44, 21, 13));
    EXPECT_EQ(glow.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(glow.at<cv::Vec3b>(50, 110), cv::Vec3b(0, 0, 255));

    // The blur alone: changes only inside the face box, and pixelates its middle.
    switch_effect(h, Effect::EyeColor, false);
    switch_effect(h, Effect::FaceBlur, true);
    h.tick();
    diff = changed(last_frame(h), plain);
    const cv::Rect box(30, 20, 100, 80);
    EXPECT_GT(cv::countNonZero(diff(box)), 1000);
    diff(box).setTo(0);
    EXPECT_EQ(cv::countNonZero(diff), 0);

    // Both: the glow is drawn first and pixelated with the face.
    switch_effect(h, Effect::EyeColor, true);
    h.tick();
    const cv::Mat both = last_frame(h);
    cv::Mat red;
    cv::inRange(both, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
    EXPECT_GT(cv::countNonZero(red(cv::Rect(40, 44, 21, 13))), 20);
    EXPECT_GT(cv::countNonZero(changed(both, glow)(cv::Rect(40, 44, 21, 13))), 20);
}

TEST(FaceEffectsStage, TheSmoothedEyesOutliveTheSwitchAndAFarMoveSnaps) {
    test::RenderHarness h(kW, kH);
    switch_effect(h, Effect::EyeColor, true);
    h.state.inputs.tracking.publish(face_at({50, 50}, {110, 50}, {30, 20, 130, 100}));
    h.tick();
    h.state.inputs.tracking.publish(face_at({70, 50}, {130, 50}, {30, 20, 130, 100}));
    h.tick();
    EXPECT_EQ(*h.ctx().face.smooth_eyes, (effects::EyeValues{65, 50, 125, 50, 4}));
    // Off: no face and no change; the values stay for when it comes back.
    switch_effect(h, Effect::EyeColor, false);
    h.state.inputs.tracking.publish({});
    h.tick();
    EXPECT_EQ(*h.ctx().face.smooth_eyes, (effects::EyeValues{65, 50, 125, 50, 4}));
    switch_effect(h, Effect::EyeColor, true);
    h.state.inputs.tracking.publish(face_at({10, 100}, {40, 100}, {0, 0, 50, 50}));
    h.tick();
    EXPECT_EQ(*h.ctx().face.smooth_eyes, (effects::EyeValues{10, 100, 40, 100, 4}));
}

// ---- the 3D face mask ----

bool have_display() {
    return render::init_glfw_on_main_thread();
}

// Six pose points of a face seen straight on at depth `tz`, its nose at
// (cx, cy) pixels, with the stage's camera (f = w, centre of the frame).
std::vector<cv::Point> frontal_pose(cv::Size frame, double tz, double yaw = 0.0) {
    const double w = frame.width, h = frame.height;
    const cv::Matx33d cam(w, 0, w / 2, 0, w, h / 2, 0, 0, 1);
    const double c = std::cos(yaw * CV_PI / 180), s = std::sin(yaw * CV_PI / 180);
    const cv::Matx33d r = cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c) *
                          cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1); // half turn about x
    cv::Vec3d rvec;
    cv::Rodrigues(r, rvec);
    std::vector<cv::Point3d> model(render::face_model_points().begin(),
                                   render::face_model_points().end());
    std::vector<cv::Point2d> img;
    cv::projectPoints(model, rvec, cv::Vec3d(0, 0, tz), cam, cv::noArray(), img);
    std::vector<cv::Point> pts;
    for (const auto& p : img)
        pts.emplace_back(cvRound(p.x), cvRound(p.y));
    return pts;
}

// One square in the model's x-z plane, which the mask's axes turn to face the
// camera; `towards` picks the winding whose front the camera sees.
std::string square_obj(bool towards) {
    std::string s = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nvn 0 -1 0\n";
    s += towards ? "f 1//1 2//1 3//1 4//1\n" : "f 4//1 3//1 2//1 1//1\n";
    return s;
}

struct MaskRig {
    explicit MaskRig(int w = kW, int h_ = kH) : h(w, h_), dir("lv_face_mask") {
        h.ctx().scene.run_load = [](std::function<void()> work) { work(); };
        h.camera.frame_.setTo(cv::Scalar::all(128));
        cube = test::write_cube(dir.path, "# no materials");
        test::write_text(dir.path / "front.obj", square_obj(true));
        test::write_text(dir.path / "back.obj", square_obj(false));
        test::write_text(dir.path / "empty.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
        h.state.inputs.face_mask.update([](auto& m) { m.face_mask_color = {1.0, 0.0, 0.0}; });
    }
    void show(const std::filesystem::path& obj) {
        h.state.inputs.outputs.update([](auto& o) { o.face_mask_active = true; });
        h.state.scene_requests.queue_mask(obj.string());
    }
    void face(std::vector<cv::Point> pts) {
        tracking::TrackingResult t;
        t.pose_pts = std::move(pts);
        h.state.inputs.tracking.publish(t);
    }
    test::RenderHarness h;
    test::TempFolder dir;
    std::filesystem::path cube;
};

TEST(FaceMaskStage, TheMaskChangesOnlyItsProjectedBoxAndTheRestIsTheFrame) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    MaskRig rig;
    auto& h = rig.h;
    testing::internal::CaptureStdout();
    h.tick();
    const cv::Mat plain = last_frame(h);
    rig.show(rig.cube);
    rig.face(frontal_pose({kW, kH}, 600));
    h.run(3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("Error"))) << out;
    const cv::Mat masked = last_frame(h);
    ASSERT_EQ(masked.size(), plain.size());
    // The nose tip at the centre; the cube (edge 70 units at depth about 600,
    // f = 160) spans about 19 pixels around it.
    cv::Mat diff = changed(masked, plain);
    const cv::Rect drawn = cv::boundingRect(diff);
    EXPECT_GT(drawn.area(), 100);
    EXPECT_TRUE((cv::Rect(80 - 16, 60 - 16, 32, 32) & drawn) == drawn) << drawn;
    // The user's colour, lit: red, no green or blue.
    const cv::Vec3b mid = masked.at<cv::Vec3b>(60, 80);
    EXPECT_GT(mid[2], 100);
    EXPECT_LT(mid[1], 10);

    // Fewer points than six: the frame passes on as it is.
    auto five = frontal_pose({kW, kH}, 600);
    five.pop_back();
    rig.face(five);
    h.tick();
    EXPECT_EQ(cv::countNonZero(changed(last_frame(h), plain)), 0);
}

// Only the part the mask can cover is drawn and read back; the picture is the
// one the whole frame's draw gives, tick by tick, wherever the face goes:
// the middle, half out at an edge, turned, nearer, and gone from the view.
TEST(FaceMaskStage, ThePartDrawnGivesTheWholeFramesPicture) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    MaskRig part, whole;
    whole.h.ctx().face.mask.whole_frame = true;
    cv::Mat noise(kH, kW, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (MaskRig* rig : {&part, &whole}) {
        rig->h.state.inputs.face_mask.update([](auto& m) { m.face_mask_alpha = 0.6; });
        rig->show(rig->cube);
    }
    struct Pose {
        cv::Point shift;
        double depth, yaw;
    };
    const Pose poses[] = {{{0, 0}, 600, 0},    {{0, 0}, 600, 0},  {{-75, 10}, 600, 0},
                          {{70, -50}, 500, 0}, {{0, 0}, 400, 30}, {{20, 0}, 900, -40},
                          {{900, 0}, 600, 0},  {{0, 0}, 600, 0}};
    testing::internal::CaptureStdout();
    int i = 0;
    for (const Pose& p : poses) {
        SCOPED_TRACE(testing::Message() << "tick " << i);
        auto pts = frontal_pose({kW, kH}, p.depth, p.yaw);
        for (auto& q : pts)
            q += p.shift;
        for (MaskRig* rig : {&part, &whole}) {
            // A frame of its own each tick: the one-tick lag shows if a part is
            // put into the wrong frame.
            cv::Mat frame = noise.clone();
            frame += cv::Scalar::all(i * 9);
            frame.copyTo(rig->h.camera.frame_);
            rig->face(pts);
            rig->h.tick();
        }
        const cv::Mat a = last_frame(part.h), b = last_frame(whole.h);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(cv::countNonZero(changed(a, b)), 0);
        ++i;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("Error"))) << out;
    // The part drawn was the face's, not the frame.
    EXPECT_LT(part.h.ctx().face.mask.frame_rgba.total(), static_cast<std::size_t>(kW * kH / 4));
}

TEST(FaceMaskStage, ReadBackLagsOneTickAndItsFirstFrameIsTheCurrentOne) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    MaskRig rig;
    auto& h = rig.h;
    testing::internal::CaptureStdout();
    // The corner of each level as the loop sends it without the mask.
    const int levels[] = {40, 90, 140, 190, 60, 220};
    std::vector<int> plain;
    for (int level : levels) {
        h.camera.frame_.setTo(cv::Scalar::all(level));
        h.tick();
        plain.push_back(last_frame(h).at<cv::Vec3b>(0, 0)[1]);
    }
    rig.show(rig.cube);
    rig.face(frontal_pose({kW, kH}, 600));
    std::vector<int> corners;
    auto tick_at = [&](int i) {
        h.camera.frame_.setTo(cv::Scalar::all(levels[i]));
        h.tick();
        corners.push_back(last_frame(h).at<cv::Vec3b>(0, 0)[1]);
    };
    for (int i = 0; i < 4; ++i)
        tick_at(i);
    // The face lost for a tick, then back: read at once again, not the old picture.
    rig.face({});
    tick_at(4);
    rig.face(frontal_pose({kW, kH}, 600));
    tick_at(5);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(corners,
              (std::vector<int>{plain[0], plain[0], plain[1], plain[2], plain[4], plain[5]}));
}

TEST(FaceMaskStage, BackFacesAreCulledOnlyWhileTheSwitchIsOn) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    struct Case {
        const char* file;
        bool cull, drawn;
    };
    for (const Case c : {Case{"front.obj", true, true}, Case{"back.obj", true, false},
                         Case{"back.obj", false, true}, Case{"front.obj", false, true}}) {
        SCOPED_TRACE(testing::Message() << c.file << " cull " << c.cull);
        MaskRig rig;
        auto& h = rig.h;
        h.state.inputs.face_mask.update([&](auto& m) { m.face_mask_cull = c.cull; });
        testing::internal::CaptureStdout();
        h.tick();
        const cv::Mat plain = last_frame(h);
        rig.show(rig.dir.path / c.file);
        rig.face(frontal_pose({kW, kH}, 600));
        h.run(2);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cv::countNonZero(changed(last_frame(h), plain)) > 50, c.drawn);
    }
}

TEST(FaceMaskStage, ASizeChangeRemakesTheBuffersAndTheMaskStaysOnTheFace) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    MaskRig rig;
    auto& h = rig.h;
    testing::internal::CaptureStdout();
    rig.show(rig.cube);
    rig.face(frontal_pose({kW, kH}, 600));
    h.run(3);
    EXPECT_EQ(h.ctx().face.mask.target.size, cv::Size(kW, kH));
    last_frame(h);

    const cv::Size big(240, 180);
    h.camera.set_picture(big.width, big.height);
    h.camera.frame_.setTo(cv::Scalar::all(200));
    h.state.inputs.sizes.publish({big, big});
    h.state.output_reset_requested = true;
    rig.face(frontal_pose(big, 600));
    h.tick();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("Error"))) << out;
    EXPECT_EQ(h.ctx().face.mask.target.size, big);
    EXPECT_EQ(h.ctx().face.pose.cam_size, big);
    const cv::Mat f = last_frame(h);
    ASSERT_EQ(f.size(), big);
    EXPECT_GT(f.at<cv::Vec3b>(0, 0)[1], 150); // this frame, read at once
    // Still centred on the nose, now at (120, 90).
    cv::Mat red;
    cv::inRange(f, cv::Scalar(0, 0, 100), cv::Scalar(10, 10, 255), red);
    const cv::Rect drawn = cv::boundingRect(red);
    EXPECT_GT(drawn.area(), 100);
    EXPECT_NEAR(drawn.x + drawn.width / 2.0, 120, 3);
    EXPECT_NEAR(drawn.y + drawn.height / 2.0, 90, 3);
}

TEST(FaceMaskStage, AFileWithoutFacesIsNoMaskAndATinyFramePassesTheFrameOn) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    {
        MaskRig rig;
        auto& h = rig.h;
        testing::internal::CaptureStdout();
        h.tick();
        const cv::Mat plain = last_frame(h);
        rig.show(rig.dir.path / "empty.obj");
        rig.face(frontal_pose({kW, kH}, 600));
        h.run(3);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("GPU Mask Load Error: the file has no faces")) << out;
        EXPECT_FALSE(h.ctx().scene.face_mask_model);
        const cv::Mat f = last_frame(h);
        ASSERT_EQ(f.size(), plain.size());
        EXPECT_EQ(cv::countNonZero(changed(f, plain)), 0);
    }
    {
        MaskRig rig(1, 1);
        auto& h = rig.h;
        testing::internal::CaptureStdout();
        rig.show(rig.cube);
        rig.face(frontal_pose({1, 1}, 600));
        h.run(3);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(last_frame(h).size(), cv::Size(1, 1));
    }
}

} // namespace

TEST(FaceMaskStage, AFailureIsOneConsoleLineASecondAndANewMaskRemakesTheObjects) {
    if (!have_display())
        GTEST_SKIP() << "no display for GLFW";
    MaskRig rig;
    auto& h = rig.h;
    testing::internal::CaptureStdout();
    rig.show(rig.cube);
    rig.face(frontal_pose({kW, kH}, 600));
    h.run(2);
    const auto* first = h.ctx().face.mask.model;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, h.ctx().scene.face_mask_model.get());

    // A frame the mask cannot be drawn over: the stage passes it on and says
    // so once, however many ticks it lasts within the second.
    render::Tick t;
    const cv::Mat grey(kH, kW, CV_8UC1, cv::Scalar(7));
    for (int i = 0; i < 5; ++i) {
        t.final = grey;
        render::stages::face_mask(t, h.stage_ctx());
        EXPECT_EQ(t.final.data, grey.data);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("3D Mask Render Error: "), out.rfind("3D Mask Render Error: ")) << out;
    EXPECT_THAT(out, HasSubstr("3D Mask Render Error: "));

    // Another mask: the objects of the old one go and are made for the new one.
    testing::internal::CaptureStdout();
    h.state.scene_requests.queue_mask((rig.dir.path / "front.obj").string());
    h.run(2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.ctx().face.mask.model, h.ctx().scene.face_mask_model.get());
    EXPECT_NE(h.ctx().face.mask.target.fbo, 0u);
}
