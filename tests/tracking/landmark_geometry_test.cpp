/*
 * Checks the geometry around the face and hand models, then the hand tracker that uses it from
 * frame to frame. The geometry tests follow the path of the data: anchors, decoded detections,
 * merged overlaps, turned regions, crops for a model, and points projected back into the picture.
 * Positions are mostly fractions of the picture, so expected values are worked out in pixels and
 * divided by width and height separately. The tracker tests replace both models with fakes that
 * share one Scene, which a test changes between frames while it counts palm detector runs.
 */
#include "landmarks/face_landmarker.h"
#include "landmarks/geometry.h"
#include "landmarks/hand_landmarker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace lumivane::tracking;
using namespace lumivane::tracking::landmarks;

namespace {

constexpr float kPi = 3.14159265358979f;

// The counts follow from the grids: 24 × 24 × 2 = 1152 fine anchors and 12 × 12 × 6 = 864 coarse
// ones make 2016; for the face, 512 + 384 = 896. The three layers of stride 16 share one grid,
// which gives its six anchors per cell. Centres sit half a cell in, so the first is 0.5 / 24 and
// the last 11.5 / 12.
TEST(Anchors, GridsOfThePalmAndFaceDetectors) {
    struct Case {
        int size, count, first_grid;
        float first, last;
    };
    // Palm 192: 24×24×2 at stride 8, then 12×12×6; face 128: 16×16×2, then 8×8×6.
    for (const Case c :
         {Case{192, 2016, 1152, 0.5f / 24, 11.5f / 12}, Case{128, 896, 512, 0.5f / 16, 7.5f / 8}}) {
        const auto a = ssd_anchors({c.size, c.size, 0.5f, 0.5f, {8, 16, 16, 16}});
        ASSERT_EQ(int(a.size()), c.count);
        EXPECT_FLOAT_EQ(a.front().x_center, c.first);
        EXPECT_FLOAT_EQ(a.front().y_center, c.first);
        // Two anchors per cell of the fine grid, six per cell of the coarse one.
        EXPECT_FLOAT_EQ(a[1].x_center, c.first);
        // Index 2 is the second cell of the row, centred at 1.5 / 24, three times the first cell's
        // 0.5 / 24.
        EXPECT_FLOAT_EQ(a[2].x_center, 3 * c.first);
        // first_grid is the index where the coarse grid starts: entries 0 to 5 from there share a
        // cell, and entry 6 is the next cell to the right.
        EXPECT_FLOAT_EQ(a[c.first_grid].x_center, a[c.first_grid + 5].x_center);
        EXPECT_GT(a[c.first_grid + 6].x_center, a[c.first_grid].x_center);
        EXPECT_FLOAT_EQ(a.back().x_center, c.last);
        EXPECT_FLOAT_EQ(a.back().y_center, c.last);
        EXPECT_FLOAT_EQ(a.back().w, 1.f);
    }
}

// Raw values are pixels relative to the anchor's centre. The first row gives x = 10 / 100 + 0.25 =
// 0.35 and y = -5 / 100 + 0.5 = 0.45 for the box centre; half the 0.2 × 0.4 size is then taken off
// to reach the corner. The keypoint uses the same anchor: 0 + 0.25 and 0.1 + 0.5.
TEST(Detections, DecodeScoresBoxesAndKeypointsAgainstTheirAnchors) {
    const std::vector<Anchor> anchors{{0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 0.5f}};
    // x, y, w, h, then one keypoint, in pixels of a 100-pixel input.
    const float boxes[] = {10, -5, 20, 40, 0, 10, //
                           0,  0,  10, 10, 0, 0,  //
                           0,  0,  -4, 10, 0, 0};
    // A logit far past the clip, one under the threshold, one with a broken box.
    const float logits[] = {500.f, -1.f, 5.f};
    // Each row holds 6 values: four for the box and two for its one keypoint. The third row's
    // score, about 0.99, would pass, so it is the negative width that drops it.
    const auto d = decode_detections(boxes, 6, logits, anchors, {1, 100.f, 0.5f, 100.f});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FLOAT_EQ(d[0].score, 1.f / (1.f + std::exp(-100.f)));
    EXPECT_FLOAT_EQ(d[0].xmin, 0.35f - 0.1f);
    EXPECT_FLOAT_EQ(d[0].ymin, 0.45f - 0.2f);
    EXPECT_FLOAT_EQ(d[0].width, 0.2f);
    EXPECT_FLOAT_EQ(d[0].height, 0.4f);
    ASSERT_EQ(d[0].keypoints.size(), 1u);
    EXPECT_FLOAT_EQ(d[0].keypoints[0].x, 0.25f);
    EXPECT_FLOAT_EQ(d[0].keypoints[0].y, 0.6f);
}

// The cases 0.8 against 0.7 and -0.5 against 0.3 tell the two readings apart: comparing logits
// would keep the first and drop the second. The 0.5 case fixes that a score equal to the threshold
// is kept.
TEST(Detections, TheThresholdIsOnTheSigmoidScoreNotTheLogit) {
    const std::vector<Anchor> anchors{{0.5f, 0.5f}};
    const float boxes[] = {0, 0, 10, 10};
    struct Case {
        float logit, min_score;
        bool kept;
    } cases[] = {
        {0.0f, 0.5f, true},   // score 0.5 reaches 0.5
        {-0.5f, 0.3f, true},  // 0.378
        {-1.0f, 0.3f, false}, // 0.269
        {0.8f, 0.7f, false},  // 0.690: under, though the logit is over
        {0.9f, 0.7f, true},   // 0.711
        {2.0f, 0.9f, false},  // 0.881
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            decode_detections(boxes, 4, &c.logit, anchors, {0, 100.f, c.min_score, 100.f}).size(),
            c.kept ? 1u : 0u)
            << "logit " << c.logit << " against " << c.min_score;
}

// x and y are the top left corner, not the centre. The detection always gets one keypoint, at the
// origin unless given; tests that need others replace the list.
Detection box(float x, float y, float w, float h, float score, cv::Point2f kp = {}) {
    return {x, y, w, h, {kp}, score};
}

// The overlapping pair shares 0.1 × 0.2 = 0.02 of a 0.06 union, a third, just over the 0.3 limit.
// Their weights 0.75 and 0.25 add up to 1, so the merged xmin is 0.25 × 0.1 = 0.025 and the
// keypoint 0.75 × 0.1 + 0.25 × 0.3 = 0.15. Results come out best score first, whatever the input
// order.
TEST(Detections, WeightedSuppressionMergesOverlapsByScore) {
    // Two views of one object (IoU 0.67) and one elsewhere, given worst first.
    const auto out = weighted_nms({box(0.6f, 0.6f, 0.2f, 0.2f, 0.7f),
                                   box(0.1f, 0.0f, 0.2f, 0.2f, 0.25f, {0.3f, 0.3f}),
                                   box(0.0f, 0.0f, 0.2f, 0.2f, 0.75f, {0.1f, 0.1f})},
                                  0.3f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].score, 0.75f); // the best one's score, not a mean
    EXPECT_NEAR(out[0].xmin, 0.025f, 1e-6);
    EXPECT_NEAR(out[0].width, 0.2f, 1e-6);
    EXPECT_NEAR(out[0].keypoints[0].x, 0.15f, 1e-6);
    EXPECT_FLOAT_EQ(out[1].xmin, 0.6f);
    EXPECT_FLOAT_EQ(out[1].score, 0.7f);
}

// Rotation 0 means wrist to finger base points up the picture, and a quarter turn clockwise is
// +π/2. The picture is twice as wide as high, so a mix-up of the two scales would show in the
// turn, the shift or the square side.
TEST(Regions, PalmToHandRegionTurnsAndMovesTowardsTheFingers) {
    const cv::Size image(400, 200);
    struct Case {
        cv::Point2f wrist, base; // keypoints 0 and 2, in pixels
        float rotation;
        cv::Point2f centre_px; // centre moved half the palm towards the fingers
    };
    // A 40-pixel palm box centred at (200, 100).
    for (const Case c : {Case{{200, 120}, {200, 80}, 0.f, {200, 80}},
                         Case{{180, 100}, {220, 100}, kPi / 2, {220, 100}},
                         Case{{200, 80}, {200, 120}, -kPi, {200, 120}}}) {
        Detection d = box(180.f / 400, 80.f / 200, 40.f / 400, 40.f / 200, 0.9f);
        // The empty entry fills keypoint 1, so that the finger base lands at index 2.
        d.keypoints = {{c.wrist.x / 400, c.wrist.y / 200}, {}, {c.base.x / 400, c.base.y / 200}};
        const NormRect r = palm_to_hand_rect(d, image);
        // The difference is wrapped before the comparison, since a half turn may come out as π or
        // -π and both are the same direction.
        EXPECT_NEAR(normalize_radians(r.rotation - c.rotation), 0.f, 1e-5);
        EXPECT_NEAR(r.x_center * 400, c.centre_px.x, 1e-3);
        EXPECT_NEAR(r.y_center * 200, c.centre_px.y, 1e-3);
        EXPECT_NEAR(r.width * 400, 104, 1e-3); // 2.6 × 40 pixels, square
        EXPECT_NEAR(r.height * 200, 104, 1e-3);
    }
}

// An upright open hand of `size` pixels around `centre`, turned by `angle`.
std::array<NormalizedLandmark, 21> hand_points(cv::Point2f centre, float size, float angle,
                                               cv::Size image) {
    // Points are laid out in units of the hand's size, y downwards: the wrist at (0, 0.5), then
    // five columns of four points rising from it, the first column 0.2 lower. The column f = 2
    // stands at x = 0, straight above the wrist, and its neighbours lie evenly on both sides, so
    // angle 0 is an upright hand.
    std::array<cv::Point2f, 21> p;
    p[0] = {0, 0.5f};
    for (int f = 0; f < 5; ++f)
        for (int j = 0; j < 4; ++j)
            p[1 + 4 * f + j] = {-0.4f + 0.2f * f, 0.1f - 0.13f * j - (f == 0 ? -0.2f : 0.f)};
    std::array<NormalizedLandmark, 21> out;
    // The turn is done in pixels and divided by width and height afterwards; turning fractions of
    // a picture that is not square would skew the hand. With y downwards a positive angle turns
    // clockwise on screen.
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 21; ++i) {
        const cv::Point2f q = p[i] * size;
        out[i] = {(centre.x + q.x * c - q.y * s) / image.width,
                  (centre.y + q.x * s + q.y * c) / image.height, 0};
    }
    return out;
}

TEST(Regions, HandLandmarksRegionFollowsTheHandsTurn) {
    const cv::Size image(640, 360);
    const NormRect upright = hand_landmarks_rect(hand_points({300, 200}, 100, 0, image), image);
    EXPECT_NEAR(upright.rotation, 0.f, 1e-5);
    for (float angle : {0.6f, -1.2f, 2.5f}) {
        const NormRect r = hand_landmarks_rect(hand_points({300, 200}, 100, angle, image), image);
        EXPECT_NEAR(normalize_radians(r.rotation - angle), 0.f, 1e-4) << angle;
        // The same hand in its own frame: same size in pixels, centre turned with it.
        EXPECT_NEAR(r.width * 640, upright.width * 640, 1e-2);
        EXPECT_NEAR(r.height * 360, upright.height * 360, 1e-2);
        // The region's centre need not be the hand's centre. Its offset in the upright case,
        // turned by the same angle, is where the turned region's offset must be.
        const cv::Point2f off((upright.x_center * 640 - 300), (upright.y_center * 360 - 200));
        EXPECT_NEAR(r.x_center * 640 - 300, off.x * std::cos(angle) - off.y * std::sin(angle),
                    1e-2);
        EXPECT_NEAR(r.y_center * 360 - 200, off.x * std::sin(angle) + off.y * std::cos(angle),
                    1e-2);
    }
}

TEST(Regions, FaceRegionsAreLevelledByTheEyes) {
    const cv::Size image(320, 180);
    for (float tilt : {0.f, 0.3f, -0.5f}) {
        // Eyes 60 pixels apart around (160, 80), the right one lower for a positive tilt.
        const cv::Point2f a(160 - 30 * std::cos(tilt), 80 - 30 * std::sin(tilt));
        const cv::Point2f b(160 + 30 * std::cos(tilt), 80 + 30 * std::sin(tilt));
        // An 80-pixel square box from (120, 50), so its centre is (160, 90), ten pixels below the
        // midpoint of the eyes: the y check tells the two apart.
        Detection d = box(120.f / 320, 50.f / 180, 80.f / 320, 80.f / 180, 0.9f);
        d.keypoints = {{a.x / 320, a.y / 180}, {b.x / 320, b.y / 180}};
        const NormRect r = face_detection_to_rect(d, image);
        EXPECT_NEAR(r.rotation, tilt, 1e-5);
        EXPECT_NEAR(r.width * 320, 120, 1e-3); // 1.5 × 80 pixels, square
        EXPECT_NEAR(r.height * 180, 120, 1e-3);
        EXPECT_NEAR(r.y_center * 180, 90, 1e-3); // no shift
        // From landmarks: the eye corners 33 → 133 give the turn, all points the box.
        FaceLandmarks f;
        // All points start at the picture's centre, so points 0 and 1 alone stretch the box to
        // 100..220 by 40..160, 120 pixels each way. The eye corners stay inside it at each tilt
        // and affect just the turn.
        f.landmarks.assign(478, {0.5f, 0.5f, 0});
        f.landmarks[0] = {100.f / 320, 40.f / 180, 0};
        f.landmarks[1] = {220.f / 320, 160.f / 180, 0};
        f.landmarks[33] = {a.x / 320, a.y / 180, 0};
        f.landmarks[133] = {b.x / 320, b.y / 180, 0};
        const NormRect n = face_landmarks_to_next_rect(f, image);
        EXPECT_NEAR(n.rotation, tilt, 1e-5);
        EXPECT_NEAR(n.x_center * 320, 160, 1e-3);
        EXPECT_NEAR(n.width * 320, 180, 1e-3); // 1.5 × the 120-pixel long side
    }
}

// The followed region is passed second and so counts as later. It overlaps the first by 0.036 of a
// 0.044 union, above the 0.5 limit, and replaces it; the region elsewhere is untouched and keeps
// its place ahead.
TEST(Regions, AssociationKeepsTheLaterOfOverlappingRegions) {
    const NormRect followed{0.5f, 0.5f, 0.2f, 0.2f, 0.3f};
    const NormRect same{0.52f, 0.5f, 0.2f, 0.2f, 0.f}; // IoU 0.82
    const NormRect other{0.1f, 0.1f, 0.1f, 0.1f, 0.f};
    const auto out = associate({same, other}, {followed}, 0.5f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].x_center, 0.1f);
    EXPECT_FLOAT_EQ(out[1].rotation, 0.3f); // the followed one won
}

// A picture with one bright dot; the crop of a turned region must show it
// where projecting back puts it.
TEST(Regions, CropAndProjectionAreInverse) {
    struct Case {
        cv::Size image;
        NormRect roi;
        bool keep_aspect;
    };
    // Given for a 400 × 300 picture and scaled to each case's size, for example to (368, 168) in
    // 640 × 360, so that it falls inside all the regions.
    const cv::Point2f dot(230, 140);
    for (const Case& c : {Case{{400, 300}, {0.55f, 0.45f, 0.3f, 0.4f, 0.f}, true},
                          Case{{400, 300}, {0.55f, 0.45f, 0.3f, 0.4f, 0.7f}, false},
                          Case{{640, 360}, {0.52f, 0.45f, 0.2f, 0.35f, -2.2f}, true},
                          Case{{320, 180}, {0.5f, 0.5f, 1.f, 1.f, 0.f}, true}}) {
        cv::Mat rgb(c.image, CV_8UC3, cv::Scalar::all(0));
        const cv::Point2f at(dot.x * c.image.width / 400, dot.y * c.image.height / 300);
        // The last argument, 4, means centre and radius are in sixteenths of a pixel, so the dot
        // keeps its fractional position; rounding to whole pixels would use up part of the
        // tolerance below.
        cv::circle(rgb, cv::Point(cvRound(at.x * 16), cvRound(at.y * 16)), 3 * 16,
                   cv::Scalar::all(255), cv::FILLED, cv::LINE_AA, 4);
        cv::Mat crop;
        const Letterbox pad = crop_to_tensor(rgb, c.roi, {96, 96, c.keep_aspect, true, 0, 1}, crop);
        ASSERT_EQ(crop.type(), CV_32FC3);
        cv::Mat gray;
        cv::extractChannel(crop, gray, 0);
        // The brightness centroid, m10 / m00 and m01 / m00, finds the dot to a fraction of a
        // pixel. The check on m00 stops the test if the dot missed the crop, before anything is
        // divided by it.
        const cv::Moments m = cv::moments(gray);
        ASSERT_GT(m.m00, 1.0);
        // Pixel centres sit half a pixel into their cells.
        std::vector<NormalizedLandmark> lm{
            {float((m.m10 / m.m00 + 0.5) / 96), float((m.m01 / m.m00 + 0.5) / 96), 0}};
        project_landmarks(lm, pad, c.roi, c.image);
        EXPECT_NEAR(lm[0].x * c.image.width, at.x, 0.75) << c.roi.rotation;
        EXPECT_NEAR(lm[0].y * c.image.height, at.y, 0.75) << c.roi.rotation;
    }
}

// The 200 × 100 picture becomes 64 × 32 in the 64 × 64 input, which leaves 16 rows above and
// below: 16 / 64 = 0.25. Row 2 is thus padding and row 32 is picture.
TEST(Regions, WholePictureLetterboxAndDetectionBack) {
    // A 2:1 picture in a square input: a quarter of the input above and below.
    cv::Mat rgb(100, 200, CV_8UC3, cv::Scalar(255, 128, 0)), t;
    const Letterbox pad =
        crop_to_tensor(rgb, {0.5f, 0.5f, 1, 1, 0}, {64, 64, true, true, -1, 1}, t);
    EXPECT_FLOAT_EQ(pad.top, 0.25f);
    EXPECT_FLOAT_EQ(pad.left, 0.f);
    EXPECT_FLOAT_EQ(t.at<cv::Vec3f>(2, 32)[0], -1.f); // zeros outside, in the model's range
    EXPECT_FLOAT_EQ(t.at<cv::Vec3f>(32, 32)[0], 1.f);
    EXPECT_NEAR(t.at<cv::Vec3f>(32, 32)[1], 128 / 127.5 - 1, 1e-5);
    // Vertically the picture fills the middle half of the input, so going back is (y - 0.25) /
    // 0.5: the box's 0.25 becomes 0, its height 0.5 becomes 1 and the keypoint's 0.75 becomes 1.
    // There is no padding at the sides, so x stays.
    Detection d = box(0.25f, 0.25f, 0.5f, 0.5f, 1, {0.5f, 0.75f});
    remove_letterbox(d, pad);
    EXPECT_FLOAT_EQ(d.ymin, 0.f);
    EXPECT_FLOAT_EQ(d.height, 1.f);
    EXPECT_FLOAT_EQ(d.keypoints[0].y, 1.f);
    EXPECT_FLOAT_EQ(d.xmin, 0.25f);
}

// Each mesh point carries its own index, as x = i / 1000 and z = i, so an output value shows
// whether it was kept or replaced. The ten iris points are appended after the 468 mesh points:
// left from 468, right up to 477.
TEST(FaceMesh, RefinementPlacesPartsAndGivesIrisesTheirEyesDepth) {
    std::vector<NormalizedLandmark> mesh(468);
    for (int i = 0; i < 468; ++i)
        mesh[i] = {i / 1000.f, 0.5f, float(i)};
    const std::vector<cv::Point2f> lips(80, {0.9f, 0.9f}), left(71, {0.2f, 0.3f}),
        right(71, {0.8f, 0.3f}), left_iris(5, {0.21f, 0.31f}), right_iris(5, {0.79f, 0.31f});
    const auto out = refine_face_landmarks(mesh, lips, left, right, left_iris, right_iris);
    ASSERT_EQ(out.size(), 478u);
    EXPECT_FLOAT_EQ(out[10].x, 0.01f); // not refined
    EXPECT_FLOAT_EQ(out[61].x, 0.9f);  // first lip point
    EXPECT_FLOAT_EQ(out[61].z, 61.f);  // lips keep the mesh's depth
    EXPECT_FLOAT_EQ(out[193].x, 0.2f); // last left-eye point
    EXPECT_FLOAT_EQ(out[417].x, 0.8f); // last right-eye point
    EXPECT_FLOAT_EQ(out[468].x, 0.21f);
    EXPECT_FLOAT_EQ(out[477].x, 0.79f);
    const int left_contour[] = {33,  7,   163, 144, 145, 153, 154, 155,
                                133, 246, 161, 160, 159, 158, 157, 173};
    // Iris points arrive with x and y alone and take the mean depth of the 16 points around their
    // eye. As depth equals index here, that is 2301 / 16 = 143.8125 for the left eye.
    float z = 0;
    for (int i : left_contour)
        z += i;
    EXPECT_FLOAT_EQ(out[470].z, z / 16);
}

// The model's single number is the score for "Left". Below one half the label flips and the stored
// score becomes its complement, 1 - 0.2 = 0.8, so it belongs to the label shown.
TEST(Handedness, ScoreAboveOneHalfIsLeft) {
    HandLandmarks h;
    set_handedness(h, 0.9f);
    EXPECT_EQ(h.handedness, "Left");
    EXPECT_FLOAT_EQ(h.handedness_score, 0.9f);
    set_handedness(h, 0.2f);
    EXPECT_EQ(h.handedness, "Right");
    EXPECT_FLOAT_EQ(h.handedness_score, 0.8f);
}

// Fakes standing for the models: one hand that is where the test puts it.
struct Scene {
    // Both fakes hold a reference to the scene, so a change made here between two process() calls
    // is what the models see in the next frame. The scene must outlive the tracker.
    bool hand_visible = true;
    cv::Point2f centre{320, 200};
    int palm_calls = 0;
    // How far the model's points lean towards its region's centre: a hand
    // seen from two regions gives two slightly different sets.
    float pull = 0;
};

class FakePalms : public PalmDetector {
public:
    explicit FakePalms(Scene& s) : s_(s) {}
    std::vector<Detection> detect(const cv::Mat& rgb, float) override {
        // Counted before the visibility check, so runs that find nothing count too.
        ++s_.palm_calls;
        if (!s_.hand_visible)
            return {};
        const float W = float(rgb.cols), H = float(rgb.rows);
        // A 60-pixel box reaching from 10 above the hand's centre to 50 below. The wrist keypoint
        // is at +50, where hand_points puts it for a 100-pixel hand, and the finger base at the
        // centre, so the region comes out upright.
        Detection d = box((s_.centre.x - 30) / W, (s_.centre.y - 10) / H, 60 / W, 60 / H, 0.95f);
        d.keypoints = {
            {s_.centre.x / W, (s_.centre.y + 50) / H}, {}, {s_.centre.x / W, s_.centre.y / H}};
        return {d};
    }

private:
    Scene& s_;
};

class FakeHandModel : public HandModel {
public:
    explicit FakeHandModel(Scene& s) : s_(s) {}
    HandModelResult run(const cv::Mat& rgb, const NormRect& roi) override {
        HandModelResult r;
        // The distance from the region's centre to the hand's, in pixels. The hand counts as
        // present while its centre lies within the region's width and height; the region's turn is
        // ignored.
        const float dx = (s_.centre.x / rgb.cols - roi.x_center) * rgb.cols;
        const float dy = (s_.centre.y / rgb.rows - roi.y_center) * rgb.rows;
        const bool inside =
            std::abs(dx) < roi.width * rgb.cols / 2 && std::abs(dy) < roi.height * rgb.rows / 2;
        r.presence = s_.hand_visible && inside ? 0.99f : 0.02f;
        const cv::Point2f roi_px(roi.x_center * rgb.cols, roi.y_center * rgb.rows);
        // With pull 0 the points do not depend on the region. With 0.25 the hand is drawn a
        // quarter of the way towards the region's centre, so two regions over one hand give two
        // different answers.
        r.hand.landmarks =
            hand_points(s_.centre + s_.pull * (roi_px - s_.centre), 100, 0, rgb.size());
        set_handedness(r.hand, 0.8f);
        return r;
    }

private:
    Scene& s_;
};

HandTracker fake_tracker(Scene& s, int max_hands, bool static_mode = false) {
    HandsOptions o;
    o.max_num_hands = max_hands;
    o.static_image_mode = static_mode;
    return HandTracker(std::make_unique<FakePalms>(s), std::make_unique<FakeHandModel>(s), o);
}

// The first frame runs the palm detector; after that the region comes from the previous frame's
// landmarks, which a move of 4 pixels does not leave. The tracker's own count and the fake's must
// agree.
TEST(HandVideoMode, FollowsTheHandWithoutDetectingAgain) {
    Scene s;
    auto t = fake_tracker(s, 1);
    const cv::Mat frame(400, 640, CV_8UC3, cv::Scalar::all(90));
    for (int i = 0; i < 6; ++i) {
        s.centre.x += 4;
        ASSERT_EQ(t.process(frame).size(), 1u) << i;
    }
    EXPECT_EQ(t.palm_detection_runs(), 1);
    EXPECT_EQ(s.palm_calls, 1);
}

// With one hand found and two allowed, the detector runs on each frame and finds the followed hand
// again. That palm must be merged with the followed region, or the same hand would be reported
// twice.
TEST(HandVideoMode, PalmOverAFollowedHandIsNotASecondHand) {
    Scene s;
    auto t = fake_tracker(s, 2);
    const cv::Mat frame(400, 640, CV_8UC3, cv::Scalar::all(90));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.process(frame).size(), 1u) << i;
    // Fewer hands than allowed: the detector keeps looking for a second one.
    EXPECT_EQ(t.palm_detection_runs(), 4);
}

TEST(HandVideoMode, AJumpingHandSeenFromTwoRegionsIsOneHand) {
    Scene s;
    s.pull = 0.25f;
    auto t = fake_tracker(s, 2);
    const cv::Mat frame(400, 640, CV_8UC3, cv::Scalar::all(90));
    ASSERT_EQ(t.process(frame).size(), 1u);
    // A jump the last region still half covers: the palm's new region and the
    // followed one both see the hand, their points some 16 px apart.
    s.centre.x += 64;
    const auto found = t.process(frame);
    ASSERT_EQ(found.size(), 1u);
    // The wrist's x equals the hand's centre when seen from the palm's new region, but lies about
    // a quarter of the 64-pixel jump to the left when seen from the followed one. The limit of 8
    // pixels separates the two views.
    EXPECT_EQ(t.palm_detection_runs(), 2);
    // The followed region's view is the one kept, and followed on.
    EXPECT_LT(found[0].landmarks[0].x * 640, s.centre.x - 8);
    const auto next = t.process(frame);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(t.process(frame).size(), 1u);
}

// Frame 2 still has a region to follow, so no detection runs; the low presence score then drops
// it. Frame 3 detects and finds nothing, frame 4 detects and finds the hand, and frame 5 follows
// it again, hence runs of 1, 1, 1, 2, 3, 3.
TEST(HandVideoMode, LostHandIsDetectedAgainWhenItComesBack) {
    Scene s;
    auto t = fake_tracker(s, 1);
    const cv::Mat frame(400, 640, CV_8UC3, cv::Scalar::all(90));
    const bool visible[] = {true, true, false, false, true, true};
    const int runs_after[] = {1, 1, 1, 2, 3, 3};
    for (int i = 0; i < 6; ++i) {
        s.hand_visible = visible[i];
        EXPECT_EQ(t.process(frame).size(), visible[i] ? 1u : 0u) << i;
        EXPECT_EQ(t.palm_detection_runs(), runs_after[i]) << i;
    }
}

// The same steady hand that video mode would follow after one detection costs one detection per
// picture here, as no region is carried over.
TEST(HandVideoMode, StaticModeDetectsEveryPicture) {
    Scene s;
    auto t = fake_tracker(s, 1, true);
    const cv::Mat frame(400, 640, CV_8UC3, cv::Scalar::all(90));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.process(frame).size(), 1u);
    EXPECT_EQ(t.palm_detection_runs(), 3);
}

TEST(HandVideoMode, UnusablePicturesGiveNothingAndDropTheFollowedHand) {
    Scene s;
    auto t = fake_tracker(s, 1);
    ASSERT_EQ(t.process(cv::Mat(400, 640, CV_8UC3, cv::Scalar::all(90))).size(), 1u);
    for (const cv::Mat& bad : {cv::Mat(), cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)),
                               cv::Mat(400, 640, CV_8UC1, cv::Scalar::all(0)),
                               cv::Mat(400, 640, CV_8UC4, cv::Scalar::all(0))}) {
        EXPECT_NO_THROW(EXPECT_TRUE(t.process(bad).empty()));
    }
    EXPECT_EQ(s.palm_calls, 1); // the models never saw them
    // A good frame after the bad ones needs a new palm detection. Had the old region survived, the
    // hand would be found without one and the count would stay at 1.
    EXPECT_EQ(t.process(cv::Mat(400, 640, CV_8UC3, cv::Scalar::all(90))).size(), 1u);
    EXPECT_EQ(s.palm_calls, 2);
}

} // namespace
