/*
 * Checks how normalised hand and face landmarks become pixels and then gestures. FrameMapping
 * turns a job's crop into an offset and a zoom; read_landmarks and read_face send points through
 * it and fill a TrackingResult with pointers, fingers, palms, one grab, eyes, a padded face box
 * and pose points. The tests start from fixture hands and faces, move a few landmarks and place
 * values on both sides of the thresholds.
 */
#include "tracking/landmark_reading.h"

#include "tracking_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace lumivane::tracking;
using namespace lumivane::tracking::fixtures;

namespace {

FrameMapping full_frame() {
    return FrameMapping::of(TrackingJob{0, 0, W, H, W, H, true, true});
}
// The middle half of the frame in each direction, 640 × 360, enlarged to fill it. A hand's x
// becomes (u · 1280 - 320) · 2 and its y (v · 720 - 180) · 2.
FrameMapping zoom2() {
    return FrameMapping::of(TrackingJob{320, 180, 960, 540, W, H, true, true});
}

TrackingResult read_hands(std::vector<HandLandmarks> hands, FrameMapping map = full_frame()) {
    return read_landmarks(hands, {}, map);
}

} // namespace

TEST(FrameMapping, HandAndFacePointsTruncateTowardZeroWithoutClamping) {
    struct Case {
        const char* what;
        FrameMapping map;
        bool face;
        double u, v;
        cv::Point expected;
    };
    // Face rows get one pixel added before the zoom: 0.5 gives 361, and at zoom 2 (361 - 180) · 2
    // = 362. Points left of the crop go negative, as (128 - 320) · 2 = -384. The last case reaches
    // -0.5, which rounding down would turn into -1.
    const Case cases[] = {
        {"hand centre", full_frame(), false, 0.5, 0.5, {640, 360}},
        {"face centre: one row lower", full_frame(), true, 0.5, 0.5, {640, 361}},
        {"hand centre at zoom 2", zoom2(), false, 0.5, 0.5, {640, 360}},
        {"face centre at zoom 2: the row is zoomed too", zoom2(), true, 0.5, 0.5, {640, 362}},
        {"hand cut away by the zoom", zoom2(), false, 0.1, 0.5, {-384, 360}},
        {"face cut away by the zoom", zoom2(), true, 0.2, 0.2, {-128, -70}},
        {"face corner", full_frame(), true, 0.0, 0.0, {0, 1}},
        {"face far corner, not clamped", full_frame(), true, 1.0, 1.0, {1280, 721}},
        {"int(-0.5) is 0, not -1", zoom2(), true, 319.75 / 1280, 0.5, {0, 362}},
    };
    for (const auto& c : cases) {
        const cv::Point got = c.face ? c.map.face_point(c.u, c.v) : c.map.hand_point(c.u, c.v);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(FrameMapping, JobWithoutAreaIsRefused) {
    // In turn a width of zero, a height of -10 and a frame width of zero, each refused as the
    // mapping is built.
    EXPECT_THROW(FrameMapping::of(TrackingJob{100, 0, 100, 720, W, H}), std::invalid_argument);
    EXPECT_THROW(FrameMapping::of(TrackingJob{0, 50, 1280, 40, W, H}), std::invalid_argument);
    EXPECT_THROW(FrameMapping::of(TrackingJob{0, 0, 1280, 720, 0, H}), std::invalid_argument);
}

TEST(HandReading, GestureTable) {
    struct Case {
        const char* what;
        std::map<int, cv::Point> changes;
        bool pointer, fingers, palm, grab;
    };
    // The palm is 100 pixels wide, so the thumb-to-index gap must lie strictly between 60 and 300
    // for a grab. With the index tip at (590, 300), thumb rows 360 and 600 hit these limits
    // exactly, and 361 and 599 fall just inside. Comparing a fingertip with its middle joint does
    // include equality.
    const Case cases[] = {
        {"open hand: everything", {}, true, true, true, true},
        {"ring curled: three fingers, no palm, not up for the grab",
         {{16, {683, 430}}},
         true,
         true,
         false,
         false},
        {"only the index out",
         {{12, {640, 430}}, {16, {683, 430}}, {20, {702, 440}}},
         true,
         false,
         false,
         false},
        {"index curled", {{8, {598, 440}}}, false, true, false, false},
        {"index tip as far from its knuckle as the middle joint: no pointer",
         {{8, {605, 520}}},
         false,
         true,
         false,
         false},
        {"thumb tucked in: no grab", {{4, {640, 470}}}, true, true, true, false},
        {"gap exactly 0.6 of the palm: no C shape", {{4, {590, 360}}}, true, true, true, false},
        {"gap just above 0.6 of the palm", {{4, {590, 361}}}, true, true, true, true},
        {"gap exactly 3.0 of the palm: no C shape", {{4, {590, 600}}}, true, true, true, false},
        {"gap just below 3.0 of the palm", {{4, {590, 599}}}, true, true, true, true},
        {"tip exactly as far from the wrist as its middle joint counts as up",
         {{16, {515, 380}}},
         true,
         true,
         true,
         true},
        {"tip a pixel nearer the wrist: curled for the grab",
         {{16, {516, 381}}},
         true,
         true,
         true,
         false},
        {"knuckles on one pixel: palm width 0 skips the grab only",
         {{17, {600, 450}}},
         true,
         true,
         true,
         false},
    };
    for (const auto& c : cases) {
        auto pts = open_hand_points();
        for (const auto& [i, p] : c.changes)
            pts[i] = p;
        const TrackingResult r = read_hands({hand_from(pts)});
        EXPECT_EQ(r.pointers.size(), c.pointer ? 1u : 0u) << c.what;
        EXPECT_EQ(r.fingers.size(), c.fingers ? 1u : 0u) << c.what;
        EXPECT_EQ(r.palms.size(), c.palm ? 1u : 0u) << c.what;
        EXPECT_EQ(r.grab_data.has_value(), c.grab) << c.what;
        EXPECT_TRUE(r.pose_pts.empty() && !r.eyes && !r.face_box) << c.what;
    }
}

TEST(HandReading, ValuesOfAnOpenHand) {
    const TrackingResult r = read_hands({open_hand()});
    ASSERT_EQ(r.pointers.size(), 1u);
    // The third value is the distance from index tip to thumb tip: 80 across and 150 down give
    // 170.
    EXPECT_EQ(r.pointers[0], (Pointer{590, 300, 170.0})); // tip (590,300), thumb (510,450)
    ASSERT_EQ(r.fingers.size(), 1u);
    EXPECT_EQ(r.fingers[0],
              (Fingers{cv::Point{510, 450}, {590, 300}, {640, 285}, {690, 305}, {710, 340}}));
    ASSERT_EQ(r.palms.size(), 1u);
    EXPECT_EQ(r.palms[0].x, 640);
    EXPECT_EQ(r.palms[0].y, 445);
    ASSERT_TRUE(r.grab_data);
    EXPECT_EQ(r.grab_data->x, 550); // midway between thumb and index tips, mapped once
    EXPECT_EQ(r.grab_data->y, 375);
    EXPECT_NEAR(r.grab_data->roll, 0.0, 1e-9); // index knuckle straight above the wrist
    EXPECT_NEAR(r.grab_data->pitch, 0.0, 1e-9);
}

TEST(HandReading, PalmWidthIsTheThumbToLittleSpanTimesTheZoom) {
    // Thumb and little tips a quarter of the width apart, level.
    auto pts = open_hand_points();
    pts[4] = {510, 450};
    pts[20] = {830, 450};
    const auto hand = hand_from(pts);
    // The tips are 320 of 1280 pixels apart, so the width is 320 at zoom 1 and 640 at zoom 2. The
    // tolerance doubles as well, because the zoom enlarges the float error.
    const TrackingResult plain = read_hands({hand});
    ASSERT_EQ(plain.palms.size(), 1u);
    EXPECT_NEAR(plain.palms[0].width, 320.0, 1e-3);
    const TrackingResult zoomed = read_hands({hand}, zoom2());
    ASSERT_EQ(zoomed.palms.size(), 1u);
    EXPECT_NEAR(zoomed.palms[0].width, 640.0, 2e-3);
    // At zoom 2 points spread from the crop's corner (the fixtures' pixel
    // centres, +0.5, become about a whole pixel in single precision).
    EXPECT_NEAR(zoomed.palms[0].x, (640 - 320) * 2, 1);
    // Expected 540 and, below, 240. The fixture's half pixel makes it (590.5 - 320) · 2 = 541,
    // hence the tolerance of 1.
    EXPECT_NEAR(zoomed.pointers.at(0).x, (590 - 320) * 2, 1);
    EXPECT_NEAR(zoomed.pointers.at(0).y, (300 - 180) * 2, 1);
}

TEST(HandReading, RollFollowsTheIndexKnuckleAroundTheWrist) {
    // The open hand turned about its wrist by quarter turns (image y down).
    struct Case {
        int quarter_turns;
        double roll;
    } cases[] = {{0, 0.0}, {1, 90.0}, {2, 180.0}, {3, 270.0}};
    for (const auto& c : cases) {
        std::map<int, cv::Point> pts;
        const cv::Point wrist = open_hand_points().at(0);
        // The wrist stays the fixed centre. A knuckle at (0, -k) from it moves to (k, 0), (0, k)
        // and (-k, 0), which must read as 90, 180 and 270 degrees, not -90 for the last.
        for (auto [i, p] : open_hand_points()) {
            cv::Point d = p - wrist;
            for (int k = 0; k < c.quarter_turns; ++k)
                d = {-d.y, d.x}; // a clockwise quarter turn on screen
            pts[i] = wrist + d;
        }
        const TrackingResult r = read_hands({hand_from(pts)});
        ASSERT_TRUE(r.grab_data) << c.quarter_turns;
        EXPECT_NEAR(r.grab_data->roll, c.roll, 1e-6) << c.quarter_turns;
    }
}

TEST(HandReading, YawFollowsTheHandTurnedAboutTheVerticalAxis) {
    // The open hand turned about the vertical line through its wrist, the
    // little-finger side moving away from the camera (z grows) for a positive
    // angle; z shares x's scale.
    struct Case {
        double degrees, yaw;
    } cases[] = {{0, 180.0}, {30, -150.0}, {-45, 135.0}};
    // An unturned hand reads as 180, not 0. The angle is added to that and wrapped: 30 gives 210,
    // reported as -150, while -45 gives 135.
    for (const auto& c : cases) {
        HandLandmarks hand = open_hand();
        const double t = c.degrees * CV_PI / 180.0;
        const double wrist_x = hand.landmarks[0].x;
        for (auto& p : hand.landmarks) {
            // Taken before p.x is overwritten, since the depth is worked out from the same
            // unrotated distance.
            const double dx = p.x - wrist_x;
            p.x = float(wrist_x + dx * std::cos(t));
            p.z = float(dx * std::sin(t));
        }
        const TrackingResult r = read_hands({hand});
        ASSERT_TRUE(r.grab_data) << c.degrees;
        EXPECT_NEAR(r.grab_data->yaw, c.yaw, 1e-4) << c.degrees;
    }
}

TEST(HandReading, PitchComesFromTheKnuckleDepth) {
    HandLandmarks hand = open_hand();
    // Index knuckle as far toward the camera as it is above the wrist.
    const auto& lm = hand.landmarks;
    // Measured in normalised units, like z. Depth and height are then equal, and a right triangle
    // with equal legs has the expected 45 degrees.
    const double up = std::hypot(double(lm[5].x) - lm[0].x, double(lm[5].y) - lm[0].y);
    hand.landmarks[5].z = float(-up);
    const TrackingResult r = read_hands({hand});
    ASSERT_TRUE(r.grab_data);
    EXPECT_NEAR(r.grab_data->pitch, 45.0, 1e-4);
}

// Pointers and palms are lists that collect an entry per hand, but grab_data holds a single value,
// so the later hand replaces the earlier. The offset (200, -100) moves the grab from (550, 375) to
// (750, 275).
TEST(HandReading, TwoHandsKeepTheModelsOrder) {
    // Only the second hand points: the one pointer is the second hand's.
    auto fist = open_hand_points();
    fist[8] = {598, 440};
    const TrackingResult one = read_hands({hand_from(fist), open_hand({200, 0})});
    ASSERT_EQ(one.pointers.size(), 1u);
    EXPECT_EQ(one.pointers[0].x, 790);

    // Both grab: the grab is the second hand's.
    const TrackingResult two = read_hands({open_hand(), open_hand({200, -100})});
    ASSERT_TRUE(two.grab_data);
    EXPECT_EQ(two.grab_data->x, 750);
    EXPECT_EQ(two.grab_data->y, 275);
    EXPECT_EQ(two.pointers.size(), 2u);
    EXPECT_EQ(two.palms.size(), 2u);
}

TEST(Reading, HandsAndFacesWithPointsNoPixelHoldsAreLeftOut) {
    // One point of an open hand (the index tip) and of a face (the left
    // side) moved; the other hand of the job is read as ever.
    const float inf = std::numeric_limits<float>::infinity();
    // At 1280 pixels per unit, 700 is 896,000 pixels and still read, while 1000 is 1,280,000 and
    // refused. 1e7 would be 12.8 billion, more than an int holds, where converting from floating
    // point is undefined.
    struct Case {
        const char* what;
        float x; // normalised
        bool read;
    } cases[] = {
        {"beside the frame", 3.0f, true},
        {"700 frames away", 700.f, true},
        {"past a million pixels", 1000.f, false},
        {"past int", 1e7f, false},
        {"at 1e30, which once wrapped to -1", 1e30f, false},
        {"at minus 1e30", -1e30f, false},
        {"infinite", inf, false},
        {"not a number", std::nanf(""), false},
    };
    for (const auto& c : cases) {
        HandLandmarks far = open_hand();
        far.landmarks[8].x = c.x;
        // One bad point drops its whole hand, so just the second hand's fingers remain. Its grab,
        // at 550 + 300 = 850, is expected either way.
        const TrackingResult hands = read_hands({far, open_hand({300, 0})});
        EXPECT_EQ(hands.fingers.size(), c.read ? 2u : 1u) << c.what;
        EXPECT_EQ(hands.grab_data->x, 850) << c.what << ": the grab is the second hand's";

        FaceLandmarks face = face_with({{234, {500, 330}}, {454, {700, 330}}});
        face.landmarks[234].x = c.x;
        const TrackingResult faces = read_landmarks({}, {face}, full_frame());
        EXPECT_EQ(faces.face_box.has_value(), c.read) << c.what;
    }
}

TEST(FaceReading, GlowRadiusFromTheFaceWidth) {
    // The step from 3 to 4 lies between 216 and 217 pixels. The width is the straight distance
    // between landmarks 234 and 454, so the slanted last pair counts as √(400² + 30²) ≈ 401.12.
    struct Case {
        cv::Point left, right;
        int glow;
    } cases[] = {
        {{400, 300}, {600, 300}, 3},
        {{400, 300}, {616, 300}, 3},
        {{400, 300}, {617, 300}, 4},
        {{400, 300}, {800, 330}, 7}, // width 401.12
    };
    for (const auto& c : cases) {
        TrackingResult r;
        read_face(face_with({{234, c.left}, {454, c.right}}), full_frame(), r);
        ASSERT_TRUE(r.eyes);
        EXPECT_EQ(r.eyes->glow_size, c.glow) << c.right;
    }
}

TEST(FaceReading, PaddedBoxEyesAndPosePoints) {
    TrackingResult r;
    read_face(face_with({{234, {500, 330}},
                         {454, {700, 330}},
                         {10, {600, 200}},
                         {152, {600, 460}},
                         {468, {560, 300}},
                         {473, {640, 300}},
                         {1, {600, 360}},
                         {226, {540, 300}},
                         {446, {660, 300}},
                         {57, {570, 420}},
                         {287, {630, 420}}}),
              full_frame(), r);
    ASSERT_TRUE(r.face_box);
    // The face is 200 wide and 260 high. 30 pixels (0.15 of the width) are added on each side and
    // 39 (0.15 of the height) below, but 58 above.
    EXPECT_EQ(*r.face_box, (FaceBox{470, 142, 730, 499}));
    ASSERT_TRUE(r.eyes);
    EXPECT_EQ(r.eyes->right_eye, cv::Point(560, 300));
    EXPECT_EQ(r.eyes->left_eye, cv::Point(640, 300));
    // The order is that of landmarks 1, 152, 226, 446, 57 and 287, so sorting by index would break
    // it.
    EXPECT_EQ(r.pose_pts,
              (std::vector<cv::Point>{
                  {600, 360}, {600, 460}, {540, 300}, {660, 300}, {570, 420}, {630, 420}}));
    EXPECT_TRUE(r.pointers.empty() && !r.grab_data);
}

TEST(FaceReading, TurnedFaceKeepsLandmarkOrderAndAnInvertedBox) {
    TrackingResult r;
    read_face(face_with({{234, {510, 330}},
                         {454, {500, 330}},
                         {10, {600, 10}},
                         {152, {600, 270}},
                         {468, {650, 300}},
                         {473, {550, 300}}}),
              full_frame(), r);
    // Landmark 234 lies 10 pixels right of 454, so the width is -10 and 0.15 of it is -1.5. The
    // edges become 510 + 1 and 500 - 1 and are not swapped back into order.
    ASSERT_TRUE(r.face_box && r.eyes);
    // pad_w = int(-1.5) = -1: the padding shrinks the inverted box.
    EXPECT_EQ(r.face_box->x1, 511);
    EXPECT_EQ(r.face_box->x2, 499);
    EXPECT_EQ(r.face_box->y1, 10 - 58); // forehead near the top: negative, as it is
    EXPECT_EQ(r.eyes->right_eye, cv::Point(650, 300)) << "by landmark, never by position";
}

TEST(FaceReading, FaceWithoutTheIrisesIsRefused) {
    FaceLandmarks face = face_with({});
    // The iris points start at index 468, so a mesh of 468 points has none. An exception is
    // expected instead of a read past the end.
    face.landmarks.resize(468);
    TrackingResult r;
    EXPECT_THROW(read_face(face, full_frame(), r), std::out_of_range);
}
