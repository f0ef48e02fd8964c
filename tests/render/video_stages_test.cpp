// The video player's stages: the source decision, the composite's four uses
// at their opacity thresholds, the placement geometry, the recorder's tap.
#include "render/render_harness.h"
#include "render/stages.h"
#include "render/video_composite.h"
#include "render/video_stages.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace lumivane::render {
namespace {

using test::RenderHarness;

class ScriptedFeed final : public VideoFeed {
public:
    // The frame is filled at the working size the caller asks for. With apply false it stays an
    // empty Mat, and that is how the stages see that there is no video picture.
    VideoTake advance(double, cv::Size work, bool apply) override {
        ++calls;
        VideoTake t;
        if (apply)
            t.frame = cv::Mat(work, CV_8UC3, colour);
        t.switches = switches;
        return t;
    }
    cv::Scalar colour{10, 20, 30};
    VideoSwitches switches;
    int calls = 0;
};

// One row of the decision table: the first four flags are the input, the last two the expected
// outcome on the tick.
struct SourceCase {
    bool apply, bg, filtered, tracked;
    bool as_source, inject;
};

// With the layer on and the background use off, the filtered flag makes the video the source and
// the tracked flag injects it into the camera. The two are independent, so both can hold at once;
// the background flag overrules both.
TEST(VideoSource, DecisionTable) {
    const SourceCase cases[] = {
        // No layer (switch off): nothing, and the camera gets none.
        {false, false, true, true, false, false},
        {true, false, false, false, false, false},
        {true, false, true, false, true, false},
        {true, false, false, true, false, true},
        {true, false, true, true, true, true},
        // As background: the camera stays the source and nothing is injected.
        {true, true, true, true, false, false},
    };
    for (const auto& c : cases) {
        // A new harness for each row keeps the camera's list of injected frames at one entry, so
        // index 0 below belongs to this row.
        RenderHarness h(16, 8);
        auto feed = std::make_shared<ScriptedFeed>();
        feed->switches = {c.bg, c.filtered, c.tracked, 1.0};
        h.state.video_feed.store(std::shared_ptr<VideoFeed>(feed));
        h.state.inputs.video.update([&](auto& v) { v.apply_video_flag = c.apply; });
        Tick tick;
        auto& ctx = h.stage_ctx();
        // The clock runs before the decision on the same tick and context, in the order that the
        // other source tests also keep.
        stages::video_clock(tick, ctx);
        stages::video_source(tick, ctx);
        EXPECT_EQ(tick.video_as_source, c.as_source);
        EXPECT_EQ(tick.inject_video, c.inject);
        // The camera gets exactly one hand-over per tick even when there is nothing to inject; an
        // empty frame then stands for none. The size is an ASSERT because the next line would
        // otherwise index an empty list.
        ASSERT_EQ(h.camera.injected.size(), 1u);
        EXPECT_EQ(h.camera.injected[0].empty(), !c.inject);
    }
}

// The source decision shows here through frame_intake alone, without a call to video_source: the
// processed frame takes the feed's colour and the live mask covers the whole picture.
TEST(VideoSource, VideoAsSourceReplacesTheFrameWithAFullMask) {
    RenderHarness h(16, 8);
    auto feed = std::make_shared<ScriptedFeed>();
    feed->switches.is_video_filtered = true;
    h.state.video_feed.store(std::shared_ptr<VideoFeed>(feed));
    h.state.inputs.video.update([](auto& v) { v.apply_video_flag = true; });
    // The camera's own mask is all zero, so a mask taken from the camera would give a count of 0
    // instead of the 128 pixels expected for 16 by 8.
    h.camera.mask_ = cv::Mat::zeros(8, 16, CV_8UC1);
    Tick tick;
    auto& ctx = h.stage_ctx();
    stages::video_clock(tick, ctx);
    ASSERT_EQ(stages::frame_intake(tick, ctx), Flow::Continue);
    EXPECT_EQ(tick.proc_frame.at<cv::Vec3b>(3, 3), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(cv::countNonZero(tick.live_mask), 16 * 8);
}

// Copying a cv::Mat shares its pixels. With both flags on, one video picture serves as the
// processed frame and as the camera's injected frame, so a colour step that wrote in place would
// change what the others hold.
TEST(VideoSource, WhiteBalanceNeverWritesTheHandedOverVideoFrame) {
    RenderHarness h(16, 8);
    auto feed = std::make_shared<ScriptedFeed>();
    feed->switches = {false, true, true, 1.0};
    h.state.video_feed.store(std::shared_ptr<VideoFeed>(feed));
    h.state.inputs.video.update([](auto& v) { v.apply_video_flag = true; });
    h.state.inputs.colour.update([](auto& c) {
        c.software_wb = 50;
        // A value-initialised table maps each level to 0, which makes the correction impossible to
        // miss: blue 10 and red 30 become 0, while green 20 has no table here and stays.
        Lut8 zero{};
        c.wb_lut_B = zero;
        c.wb_lut_R = zero;
    });
    Tick tick;
    auto& ctx = h.stage_ctx();
    stages::video_clock(tick, ctx);
    ASSERT_EQ(stages::frame_intake(tick, ctx), Flow::Continue);
    stages::colour_correction(tick, ctx);
    EXPECT_EQ(tick.proc_frame.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 20, 0));
    // The frame the camera was given and the tick's video frame are untouched.
    EXPECT_EQ(tick.adj_video_frame.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    ASSERT_EQ(h.camera.injected.size(), 1u);
    EXPECT_EQ(h.camera.injected[0].at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
}

// --- the composite ---------------------------------------------------------

struct BranchCase {
    const char* name;
    // The switches carry an opacity of their own, but composite_video is given the one to use as a
    // separate argument, the alpha below.
    VideoSwitches s;
    double alpha;
    cv::Vec3b expected; // at a subject pixel (mask 255) and at a background pixel
    cv::Vec3b expected_bg;
};

// Each of the four uses is tried at 0.01, which still counts as off, at 0.5, and at 0.99, which
// already counts as full. The three colours differ in every channel, so a wrong source shows in
// the result. Background fades the video in behind the subject, tracked fades the frame up from
// black, filtered fades from the camera to the frame, and plain lays the video over everything.
TEST(VideoComposite, BranchThresholdTable) {
    const cv::Vec3b F(100, 100, 100), V(200, 0, 50), C(0, 250, 0);
    // The expected blend, v parts of the first colour and the rest of the second. For the video
    // over the frame at 0.5 this gives (150, 50, 75), for the frame over the camera (50, 175, 50).
    // These are whole numbers, so rounding cannot blur the comparison.
    auto mix = [](cv::Vec3b a, double v, cv::Vec3b b) {
        cv::Vec3b r;
        for (int i = 0; i < 3; ++i)
            r[i] = cv::saturate_cast<uchar>(a[i] * v + b[i] * (1.0 - v));
        return r;
    };
    // The order of the flags is background, filtered, tracked, then the opacity.
    const VideoSwitches bg{true, false, false, 1}, tracked{false, false, true, 1},
        filtered{false, true, false, 1}, plain{};
    const cv::Vec3b black(0, 0, 0);
    const BranchCase cases[] = {
        {"bg off", bg, 0.01, F, F},
        {"bg half", bg, 0.5, F, mix(V, 0.5, F)},
        {"bg full", bg, 0.99, F, V},
        {"tracked off", tracked, 0.01, black, black},
        {"tracked half", tracked, 0.5, cv::Vec3b(50, 50, 50), cv::Vec3b(50, 50, 50)},
        {"tracked full", tracked, 0.99, F, F},
        {"filtered off", filtered, 0.01, C, C},
        {"filtered half", filtered, 0.5, mix(F, 0.5, C), mix(F, 0.5, C)},
        {"filtered full", filtered, 0.99, F, F},
        {"plain off", plain, 0.01, F, F},
        {"plain half", plain, 0.5, mix(V, 0.5, F), mix(V, 0.5, F)},
        {"plain full", plain, 0.99, V, V},
    };
    for (const auto& c : cases) {
        // composite_video writes its result into the first argument, so the frame is rebuilt for
        // each row.
        cv::Mat final(4, 4, CV_8UC3, cv::Scalar(F[0], F[1], F[2]));
        const cv::Mat video(4, 4, CV_8UC3, cv::Scalar(V[0], V[1], V[2]));
        const cv::Mat cam(4, 4, CV_8UC3, cv::Scalar(C[0], C[1], C[2]));
        cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
        // The left two columns are subject and the right two background; the checks read column 0
        // and column 3 of the same row. Only the partly or fully visible background use expects
        // different values there.
        mask.colRange(0, 2).setTo(255);
        composite_video(final, video, mask, cam, c.s, c.alpha);
        EXPECT_EQ(final.at<cv::Vec3b>(1, 0), c.expected) << c.name;
        EXPECT_EQ(final.at<cv::Vec3b>(1, 3), c.expected_bg) << c.name;
    }
}

// The placement is given as scale, horizontal stretch and pan in frame pixels. The result pairs
// the visible rectangle in the frame with the part of the video that fills it, so both must be
// clipped together.
TEST(VideoPlacement, GeometryClipsAndCrops) {
    const cv::Size frame(100, 60), video(100, 60);
    // Half size in the centre, shrunk: nearest neighbour.
    auto g = video_placement_geometry(frame, video, {0.5, 1.0, {0, 0}});
    // Half of 100 by 60 is 50 by 30, and centring leaves (100 - 50) / 2 = 25 at the left and (60 -
    // 30) / 2 = 15 at the top.
    EXPECT_EQ(g.dest, cv::Rect(25, 15, 50, 30));
    EXPECT_EQ(g.source, cv::Rect(0, 0, 100, 60));
    EXPECT_EQ(g.interpolation, cv::INTER_NEAREST);
    // Moved half out to the left: the visible half of the video is its right half.
    g = video_placement_geometry(frame, video, {0.5, 1.0, {-50, 0}});
    // The left edge moves to 25 - 50 = -25, so 25 of the 50 columns remain. The 25 hidden ones
    // stand for 50 video columns at half scale, which is where the source starts.
    EXPECT_EQ(g.dest, cv::Rect(0, 15, 25, 30));
    EXPECT_EQ(g.source, cv::Rect(50, 0, 50, 60));
    // Wholly outside: nothing visible.
    g = video_placement_geometry(frame, video, {0.5, 1.0, {200, 0}});
    // The left edge would be 25 + 200 = 225, beyond the frame width of 100.
    EXPECT_TRUE(g.dest.empty());
    // Enlarged: bilinear, the centre part of the video fills the frame.
    g = video_placement_geometry(frame, video, {2.0, 1.0, {0, 0}});
    EXPECT_EQ(g.interpolation, cv::INTER_LINEAR);
    EXPECT_EQ(g.dest, cv::Rect(0, 0, 100, 60));
    // At double size the video is 200 by 120 and overhangs by 50 and 30 on each side; divided by
    // the scale this is a source offset of 25 and 15.
    EXPECT_EQ(g.source, cv::Rect(25, 15, 50, 30));
    // Stretch below one with scale above: shrunk horizontally counts.
    g = video_placement_geometry(frame, video, {1.5, 0.5, {0, 0}});
    // The width factor is 1.5 * 0.5 = 0.75 while the height still grows by 1.5. One shrinking axis
    // is enough to choose nearest neighbour.
    EXPECT_EQ(g.interpolation, cv::INTER_NEAREST);
}

// The placed video covers columns 25 to 74 and rows 15 to 44, so pixel (0, 0) lies outside it and
// row 30, column 50 inside. The third argument decides what fills the outside: black for the
// background use, the frame's own pixels otherwise.
TEST(VideoPlacement, BackgroundModeIsBlackOutsideThePlacedVideo) {
    const cv::Mat final(60, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat video(60, 100, CV_8UC3, cv::Scalar(200, 0, 0));
    cv::Mat bg = place_video(video, final, true, {0.5, 1.0, {0, 0}});
    EXPECT_EQ(bg.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(bg.at<cv::Vec3b>(30, 50), cv::Vec3b(200, 0, 0));
    cv::Mat over = place_video(video, final, false, {0.5, 1.0, {0, 0}});
    EXPECT_EQ(over.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(over.at<cv::Vec3b>(30, 50), cv::Vec3b(200, 0, 0));
    EXPECT_EQ(final.at<cv::Vec3b>(30, 50), cv::Vec3b(1, 2, 3)); // the frame itself untouched
}

// overlay_placed_video is a shortcut for place_video followed by composite_video, and must match
// that pair to the last bit. Its return value tells the caller whether it did the work; on false
// the frame must be as before.
TEST(VideoPlacement, ThePlacedOverlayOnItsRectangleEqualsTheWholeFrameSteps) {
    // Noise frames so that every rounding of the blend shows; placements that
    // shrink, enlarge, stretch, cross the border and miss the frame; the
    // opacities on both sides of the thresholds.
    cv::Mat final(90, 160, CV_8UC3), video(90, 160, CV_8UC3);
    cv::RNG rng(17);
    rng.fill(final, cv::RNG::UNIFORM, 0, 256);
    rng.fill(video, cv::RNG::UNIFORM, 0, 256);
    const VideoPlacement placements[] = {{0.5, 1.0, {0, 0}},
                                         {0.37, 1.3, {-40, 25}},
                                         {1.6, 1.0, {10, -5}},
                                         {0.5, 0.7, {120, 0}},
                                         {0.5, 1.0, {400, 0}}};
    const VideoSwitches plain{};
    cv::Mat scratch;
    for (const auto& pl : placements)
        for (const double v : {0.0, 0.01, 0.011, 0.3, 0.6, 0.989, 0.99, 1.0}) {
            cv::Mat expected = final.clone();
            // The plain use needs neither mask nor camera, so both are passed empty.
            composite_video(expected, place_video(video, final, false, pl), cv::Mat(), cv::Mat(),
                            plain, v);
            cv::Mat got = final.clone();
            // True is also expected when nothing changes: at the opacities that count as off, and
            // for the last placement, whose left edge is 40 + 400 = 440 in a frame 160 wide. The
            // scratch buffer is carried over between placements, so leftovers in it must not reach
            // the result.
            ASSERT_TRUE(overlay_placed_video(got, video, plain, v, pl, scratch));
            // The infinity norm is the largest difference in any channel of any pixel, so 0
            // demands identical frames.
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
                << "scale " << pl.scale << " stretch " << pl.stretch_x << " pan " << pl.pan
                << " alpha " << v;
        }
    // The other uses are left to the whole-frame steps.
    cv::Mat untouched = final.clone();
    for (const VideoSwitches s :
         {VideoSwitches{true, false, false, 1.0}, VideoSwitches{false, true, false, 1.0},
          VideoSwitches{false, false, true, 1.0}}) {
        EXPECT_FALSE(overlay_placed_video(untouched, video, s, 0.6, placements[0], scratch));
        EXPECT_EQ(cv::norm(untouched, final, cv::NORM_INF), 0.0);
    }
}

// The upper bound of the uniform fill is exclusive, so the bytes span 0 to 255. The same seed
// gives the same frame, which keeps a failure repeatable.
cv::Mat noise_frame(cv::Size size, int type, int seed) {
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The banded passes against the whole-frame OpenCV steps they stand for:
// shrinks by odd ratios, one axis kept or enlarged, a single row, the tick's
// size, and frames that are a window of a wider picture (rows not
// contiguous) or span its whole width.
TEST(VideoComposite, BandedPassesEqualTheWholeFrameSteps) {
    const struct {
        cv::Size src, dst;
    } sizes[] = {{{1280, 720}, {640, 360}}, {{160, 90}, {57, 31}}, {{333, 201}, {111, 201}},
                 {{100, 60}, {100, 60}},    {{7, 5}, {3, 1}},      {{90, 50}, {89, 49}},
                 {{100, 40}, {75, 61}}}; // narrower but taller: picked, not interpolated
    int seed = 1;
    for (const auto& sz : sizes)
        for (const double v : {0.011, 0.36, 0.5, 0.989})
            for (const int window : {0, 1, 2}) { // own frame, narrow window, full-width window
                const cv::Mat src = noise_frame(sz.src, CV_8UC3, seed++);
                cv::Mat picture = noise_frame(
                    {sz.dst.width + (window == 1 ? 9 : 0), sz.dst.height + 4}, CV_8UC3, seed++);
                // For a 57 by 31 target the narrow window sits at (5, 2) in a picture of 66 by 35,
                // and the full-width one at (0, 2) in a picture of 57 by 35.
                const cv::Rect where(window == 1 ? 5 : 0, window == 0 ? 0 : 2, sz.dst.width,
                                     sz.dst.height);
                if (window == 0)
                    picture = picture(cv::Rect({0, 0}, sz.dst)).clone();
                cv::Mat plain_pic = picture.clone(), banded_pic = picture.clone();
                // These two are views into the pictures, not copies. Both blends write through
                // them, and the comparison covers the whole pictures, so a write beyond the
                // window's edge fails the test as well.
                cv::Mat plain = plain_pic(where), banded = banded_pic(where), scratch, placed;
                cv::resize(src, placed, sz.dst, 0, 0, cv::INTER_NEAREST);
                cv::addWeighted(placed, v, plain, 1.0 - v, 0.0, plain);
                blend_nearest_over(src, v, banded, scratch);
                SCOPED_TRACE(testing::Message() << sz.src << " -> " << sz.dst << " alpha " << v
                                                << " window " << window);
                EXPECT_EQ(cv::norm(banded_pic, plain_pic, cv::NORM_INF), 0.0);

                cv::Mat top = noise_frame(sz.dst, CV_8UC3, seed++);
                plain_pic = picture.clone();
                banded_pic = picture.clone();
                // The views must be taken again, because the pictures now own new buffers and the
                // old views still refer to the previous ones.
                plain = plain_pic(where);
                banded = banded_pic(where);
                cv::addWeighted(top, v, plain, 1.0 - v, 0.0, plain);
                // The same blend for a top layer that already has the target size, so no picking
                // of pixels is involved.
                blend_over_in_bands(top, v, banded);
                EXPECT_EQ(cv::norm(banded_pic, plain_pic, cv::NORM_INF), 0.0);
            }
}

// The video as background, band by band, against the whole-frame steps with
// the mask widened to three channels first; a one- and a three-channel mask.
TEST(VideoComposite, BackgroundVideoInBandsEqualsTheWholeFrameSteps) {
    const VideoSwitches bg{true, false, false, 1.0};
    int seed = 100;
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(61, 37), cv::Size(5, 1)})
        for (const int mask_type : {CV_8UC1, CV_8UC3})
            for (const double v : {0.011, 0.36, 0.989, 0.99, 1.0}) {
                const cv::Mat frame = noise_frame(size, CV_8UC3, seed++);
                const cv::Mat video = noise_frame(size, CV_8UC3, seed++);
                cv::Mat mask = noise_frame(size, mask_type, seed++);
                // The upper half, rounded up, is pure subject; the rest keeps noise and so partial
                // mask values. With a height of 1 the whole mask becomes 255.
                mask.rowRange(0, (size.height + 1) / 2).setTo(cv::Scalar::all(255));
                cv::Mat m3 = mask, inv, mix, fg, bgp, expected;
                if (mask_type == CV_8UC1)
                    cv::cvtColor(mask, m3, cv::COLOR_GRAY2BGR);
                cv::bitwise_not(m3, inv);
                // From 0.99 on the video is taken unmixed, the same threshold as in the branch
                // table.
                if (v >= 0.99)
                    mix = video;
                else
                    cv::addWeighted(video, v, frame, 1.0 - v, 0.0, mix);
                // Each product is rounded to bytes before the sum, and the bands must round at the
                // same points. At full opacity, frame 100, video 200 and mask 128 give 50.2 and
                // 99.6, rounded to 50 and 100, together 150.
                cv::multiply(frame, m3, fg, 1.0 / 255.0, CV_8U);
                cv::multiply(mix, inv, bgp, 1.0 / 255.0, CV_8U);
                cv::add(fg, bgp, expected);
                cv::Mat got = frame.clone();
                composite_video(got, video, mask, cv::Mat(), bg, v);
                EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
                    << size << " mask channels " << mask.channels() << " alpha " << v;
            }
}

// Tracked and filtered videos with a placement: the fade reads the processed
// frame and the camera only, as without one.
TEST(VideoLayer, APlacedTrackedOrFilteredVideoFadesTheFrameAsUnplaced) {
    for (const bool tracked : {true, false}) {
        RenderHarness h(16, 8);
        h.state.inputs.video.update([](auto& v) {
            v.video_filter_alpha_val = 1.0;
            v.video_scale = 0.5;
            v.video_pan = {3, 1};
        });
        Tick tick;
        auto& ctx = h.stage_ctx();
        const cv::Mat frame = noise_frame({16, 8}, CV_8UC3, 7);
        tick.final = frame.clone();
        tick.cam_raw = noise_frame({16, 8}, CV_8UC3, 8);
        // The video picture is noise unlike the frame and the camera, so any pixel of it that
        // reached the result would break the equality.
        tick.adj_video_frame = noise_frame({16, 8}, CV_8UC3, 9);
        tick.live_mask = cv::Mat::zeros(8, 16, CV_8UC1);
        // The opacity 0.5 here times the slider's 1.0 gives the 0.5 used in the expected fades
        // below.
        tick.video = {false, !tracked, tracked, 0.5};
        video_layer(tick, ctx);
        cv::Mat expected = frame.clone();
        if (tracked)
            cv::convertScaleAbs(expected, expected, 0.5, 0.0);
        else
            cv::addWeighted(expected, 0.5, tick.cam_raw, 0.5, 0.0, expected);
        EXPECT_EQ(cv::norm(tick.final, expected, cv::NORM_INF), 0.0) << tracked;
    }
}

// Slider 0.5 times tick value 1.0 gives 0.5, so video 200 over a black frame ends at 100. If
// either factor were ignored, the result would be 200 or stay at 100, so the slider is the one
// pinned here.
TEST(VideoLayer, OpacityIsTheSliderTimesTheInteractTabValue) {
    RenderHarness h(8, 4);
    h.state.inputs.video.update([](auto& v) { v.video_filter_alpha_val = 0.5; });
    Tick tick;
    auto& ctx = h.stage_ctx();
    tick.final = cv::Mat(4, 8, CV_8UC3, cv::Scalar(0, 0, 0));
    tick.adj_video_frame = cv::Mat(4, 8, CV_8UC3, cv::Scalar(200, 200, 200));
    tick.live_mask = cv::Mat::zeros(4, 8, CV_8UC1);
    tick.video.alpha = 1.0;
    video_layer(tick, ctx);
    EXPECT_EQ(tick.final.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));
}

// Keeps the size of each offered frame, not the pixels, so the test can check both the number of
// offers and their dimensions.
class CountingRecorder final : public OutputRecorder {
public:
    void offer(const cv::Mat& frame, double) override { sizes.push_back(frame.size()); }
    std::vector<cv::Size> sizes;
};

TEST(RecordOutput, TheRecorderGetsEachOutputFrameAtTheOutputSize) {
    RenderHarness h(32, 16);
    // The first size is the working size, which the frames below have, and the second the output
    // size that the recorder must see.
    h.state.inputs.sizes.publish({{32, 16}, {64, 32}});
    auto rec = std::make_shared<CountingRecorder>();
    auto& ctx = h.stage_ctx();
    record_output(cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(5)), ctx); // none yet
    h.state.output_recorder.store(std::shared_ptr<OutputRecorder>(rec));
    record_output(cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(5)), ctx);
    // Two frames were output but the first came before the recorder was stored; it is neither
    // counted nor delivered later.
    ASSERT_EQ(rec->sizes.size(), 1u);
    EXPECT_EQ(rec->sizes[0], cv::Size(64, 32));
}

} // namespace
} // namespace lumivane::render
