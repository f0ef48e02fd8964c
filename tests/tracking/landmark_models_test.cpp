/*
 * Runs the hand and face trackers on real pictures and a clip, and compares their landmarks with
 * positions labelled by eye, between two ways of threading, and with an unrewritten model.
 * Pictures are turned to RGB and given at their own size or shrunk to the worker's; normalised
 * landmarks are scaled back to picture pixels where positions are judged. Tests that need
 * converted models or pictures skip when these are absent. Others build their own model folders,
 * point the factory at them through an environment variable and check the error text, where the
 * checksum stage comes before loading.
 */
#include "landmarks/landmark_models.h"
#include "landmarks/model_folder.h"
#include "landmarks/model_stamp.h"
#include "onnx/cpu_rewrite.h"
#include "tracking/side_thread.h"
#include "tracking/tracking_worker.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "test_support.h"

using namespace lumivane::tracking;
using namespace lumivane::tracking::landmarks;

namespace {

const std::string kHtml = "/usr/share/doc/opencv-doc/opencv4/html/";
const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

// Why the converted models may not be loaded, or nothing.
std::string stamp_problem() {
    try {
        check_model_stamp(model_folder(), {palm_detection_file, hand_landmark_file,
                                           face_detection_file, face_landmark_file});
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Skips unless set-up has converted and stamped the four models.
#define REQUIRE_MODELS()                                                                           \
    do {                                                                                           \
        for (const char* f :                                                                       \
             {palm_detection_file, hand_landmark_file, face_detection_file, face_landmark_file})   \
            if (!std::filesystem::exists(model_folder() / f))                                      \
                GTEST_SKIP() << "no converted " << f << " in " << model_folder()                   \
                             << " (scripts/setup fetches and converts the models)";                \
        if (const std::string why = stamp_problem(); !why.empty())                                 \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

// Gives an empty Mat when the file cannot be read, which callers turn into a skip. imread yields
// BGR, so the channels are swapped here once and the tests work in RGB.
cv::Mat rgb_picture(const std::string& path) {
    cv::Mat bgr = cv::imread(path), rgb;
    if (!bgr.empty())
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// As the worker gives it: shrunk to exactly 320 × 180.
cv::Mat worker_frame(const cv::Mat& rgb) {
    // The axes may shrink by different factors: 640 × 480 is halved across but multiplied by 0.375
    // down. Normalised landmarks are fractions of each axis, so they can still be scaled by the
    // original picture's size.
    cv::Mat small;
    cv::resize(rgb, small, {320, 180});
    return small;
}

HandsOptions one_hand() {
    HandsOptions o;
    o.max_num_hands = 1;
    return o;
}

cv::Point2f px(const NormalizedLandmark& p, cv::Size s) {
    return {p.x * s.width, p.y * s.height};
}

// The longer side of the box around the landmarks, in pixels of s. The ±1e9 starting values lie
// beyond picture coordinates, so the first point replaces all four.
float hand_size(const HandLandmarks& h, cv::Size s) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const auto& p : h.landmarks) {
        const auto q = px(p, s);
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
        y1 = std::max(y1, q.y);
    }
    return std::max(x1 - x0, y1 - y0);
}

// Indices of the fingertips in a hand's landmarks, thumb to little finger. The order has to match
// HandPicture::tips, because one loop counter indexes both arrays.
constexpr int kTips[5] = {4, 8, 12, 16, 20};

// Fingertips labelled by eye on the 640 × 480 pictures (thumb, index, middle,
// ring, little): open hands lying on a table, fingers to the right.
struct HandPicture {
    const char* file;
    cv::Point2f tips[5];
};
const HandPicture kHandPictures[] = {
    {"handSrc.jpg", {{255, 20}, {485, 138}, {540, 258}, {515, 322}, {430, 432}}},
    {"handDst.jpg", {{395, 22}, {588, 215}, {595, 345}, {540, 390}, {415, 450}}},
};

TEST(HandModels, OpenHandsHaveTheirFingertipsWhereTheyAre) {
    // GTEST_SKIP returns from the function it stands in, so this macro must be written in the test
    // body itself; inside a helper it would leave only the helper.
    REQUIRE_MODELS();
    for (const auto& pic : kHandPictures) {
        const cv::Mat rgb = rgb_picture(kHtml + pic.file);
        if (rgb.empty())
            GTEST_SKIP() << "no " << kHtml << pic.file << " (Debian's opencv-doc)";
        // At the worker's size and at the picture's own.
        for (const cv::Mat& in : {worker_frame(rgb), rgb}) {
            // A new tracker for each size: one kept from the previous input would start from the
            // hand it was following instead of detecting afresh.
            auto hands = make_hand_tracker(model_folder(), HandsOptions{});
            const auto found = hands->process(in);
            ASSERT_EQ(found.size(), 1u) << pic.file << " at " << in.cols << "x" << in.rows;
            const auto& h = found[0];
            EXPECT_GE(h.handedness_score, 0.5f);
            EXPECT_LE(h.handedness_score, 1.f);
            // The tolerance grows with the hand: at 400 pixels for the longer side, each tip may
            // lie up to 32 pixels from its label.
            const float size = hand_size(h, rgb.size());
            for (int t = 0; t < 5; ++t) {
                const float d = cv::norm(px(h.landmarks[kTips[t]], rgb.size()) - pic.tips[t]);
                EXPECT_LT(d, 0.08f * size)
                    << pic.file << " at " << in.cols << "x" << in.rows << ", tip " << kTips[t];
            }
        }
    }
}

TEST(HandModels, MirroredHandHasTheOtherHandedness) {
    REQUIRE_MODELS();
    for (const auto& pic : kHandPictures) {
        const cv::Mat rgb = rgb_picture(kHtml + pic.file);
        if (rgb.empty())
            GTEST_SKIP() << "no " << kHtml << pic.file;
        cv::Mat mirrored;
        // Flip code 1 reverses x, so a right hand looks like a left one and the reverse. Separate
        // trackers keep a hand followed in one picture from influencing the other.
        cv::flip(rgb, mirrored, 1);
        const auto a =
            make_hand_tracker(model_folder(), HandsOptions{})->process(worker_frame(rgb));
        const auto b =
            make_hand_tracker(model_folder(), HandsOptions{})->process(worker_frame(mirrored));
        ASSERT_EQ(a.size(), 1u) << pic.file;
        ASSERT_EQ(b.size(), 1u) << pic.file;
        EXPECT_NE(a[0].handedness, b[0].handedness) << pic.file;
    }
}

TEST(HandModels, PicturesWithoutHandsGiveNone) {
    REQUIRE_MODELS();
    for (const char* file : {"fruits.jpg", "home.jpg"}) {
        const cv::Mat rgb = rgb_picture(kData + file);
        if (rgb.empty())
            GTEST_SKIP() << "no " << kData << file;
        auto hands = make_hand_tracker(model_folder(), HandsOptions{});
        EXPECT_TRUE(hands->process(worker_frame(rgb)).empty()) << file;
        EXPECT_TRUE(hands->process(rgb).empty()) << file;
    }
}

// handSrc.jpg sliding right 4 pixels a frame, then resting, then gone, then back.
TEST(HandModels, VideoModeFollowsAMovingHandAndFindsItAgain) {
    REQUIRE_MODELS();
    const cv::Mat rgb = rgb_picture(kHtml + "handSrc.jpg");
    if (rgb.empty())
        GTEST_SKIP() << "no handSrc.jpg";
    // warpAffine takes m as the map from source to output, so a positive dx moves the picture
    // right. Replicating the border fills the uncovered strip on the left with the edge column
    // instead of a black bar.
    auto shifted = [&](float dx) {
        cv::Mat out;
        const cv::Matx23f m(1, 0, dx, 0, 1, 0);
        cv::warpAffine(rgb, out, m, rgb.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        return out;
    };
    auto hands = make_hand_tracker(model_folder(), one_hand());
    std::vector<cv::Point2f> index_tip;
    std::vector<std::array<cv::Point2f, 5>> rest;
    for (int i = 0; i < 20; ++i) {
        const float dx = 4.f * std::min(i, 10);
        const auto found = hands->process(shifted(dx));
        ASSERT_EQ(found.size(), 1u) << "frame " << i;
        index_tip.push_back(px(found[0].landmarks[8], rgb.size()));
        // Frame 10 is the last that moves, its shift being 40 pixels. Frame 11 is left out to let
        // the points settle, and frames 12 to 19 give eight samples.
        if (i >= 12) {
            std::array<cv::Point2f, 5> t;
            for (int k = 0; k < 5; ++k)
                t[k] = px(found[0].landmarks[kTips[k]], rgb.size());
            rest.push_back(t);
        }
    }
    // The single run is that of frame 0. Later frames must have found the hand from the one
    // before, since a lost hand would have cost another detection.
    EXPECT_EQ(hands->palm_detection_runs(), 1);
    // The tip moved with the picture (40 pixels over frames 0..10).
    EXPECT_NEAR(index_tip[10].x - index_tip[0].x, 40.f, 6.f);
    // At rest the points stay within 2 pixels of where they settle.
    for (int k = 0; k < 5; ++k) {
        cv::Point2f mean;
        for (const auto& t : rest)
            mean += t[k] / float(rest.size());
        for (const auto& t : rest)
            EXPECT_LT(cv::norm(t[k] - mean), 2.0) << "tip " << kTips[k];
    }
    // The hand leaves (an empty table) and comes back.
    const cv::Mat table(rgb.size(), CV_8UC3, cv::mean(rgb(cv::Rect(560, 0, 80, 80))));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(hands->process(table).empty());
    // One run came from frame 0, so at least two of the three empty frames must have searched; the
    // first may still go to looking where the hand last was.
    const int before = hands->palm_detection_runs();
    EXPECT_GE(before, 3); // searching again while nothing is followed
    EXPECT_EQ(hands->process(rgb).size(), 1u);
    EXPECT_EQ(hands->palm_detection_runs(), before + 1);
}

// Compares bit for bit, in order and without a tolerance. sizeof covers the points themselves
// because a hand's landmarks are a fixed array stored in place; with a vector it would count the
// wrong bytes.
bool same_points(const std::vector<HandLandmarks>& a, const std::vector<HandLandmarks>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].handedness != b[i].handedness || a[i].handedness_score != b[i].handedness_score ||
            std::memcmp(a[i].landmarks.data(), b[i].landmarks.data(), sizeof(a[i].landmarks)))
            return false;
    return true;
}

// A face's landmarks are sized at run time, so the byte count comes from size(). The lengths are
// compared first, as memcmp would otherwise read past the end of a shorter b.
bool same_points(const std::vector<FaceLandmarks>& a, const std::vector<FaceLandmarks>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].landmarks.size() != b[i].landmarks.size() ||
            std::memcmp(a[i].landmarks.data(), b[i].landmarks.data(),
                        a[i].landmarks.size() * sizeof(NormalizedLandmark)))
            return false;
    return true;
}

// Feeds the same frames to two separate sets of trackers and demands identical bits. Trackers
// carry state between frames, so a difference in one frame can spread into later ones.
TEST(LandmarkModels, TheJobOnTwoThreadsGivesTheSameLandmarksAsInTurn) {
    REQUIRE_MODELS();
    const cv::Mat hand = rgb_picture(kHtml + "handSrc.jpg");
    const cv::Mat face = rgb_picture(kHtml + "face_swapped.jpg");
    if (hand.empty() || face.empty())
        GTEST_SKIP() << "no handSrc.jpg or face_swapped.jpg";
    // A hand on the left and a face on the right, as in the worker's frames.
    cv::Mat scene(360, 640, CV_8UC3, cv::Scalar(190, 190, 180));
    // resize writes into scene through a view, so the size given must equal the rectangle's. The
    // hand covers x 0 to 359 and the face x 370 to 629, which keeps them apart.
    cv::resize(hand, scene(cv::Rect(0, 45, 360, 270)), {360, 270});
    cv::resize(face, scene(cv::Rect(370, 50, 260, 260)), {260, 260});
    const cv::Mat table(scene.size(), CV_8UC3, cv::Scalar(190, 190, 180));

    // Two hands allowed, so the palm detector runs beside the followed hand.
    const auto models = [] {
        return LandmarkModels{make_hand_tracker(model_folder(), {}),
                              make_face_tracker(model_folder(), {})};
    };
    LandmarkModels in_turn = models(), beside = models();
    SideThread side;
    int hands_seen = 0, faces_seen = 0;
    for (int i = 0; i < 12; ++i) {
        cv::Mat frame;
        if (i == 6) {
            // This assignment shares table's pixels. frame is a new Mat in each round, so the
            // warpAffine below gets its own buffer and never draws into table.
            frame = table; // everything lost, then found again
        } else {
            // Moves 5 pixels right and 2 down per frame. At frame 11 that is 55 and 22, so the
            // face's square then reaches x 685 and loses 45 columns at the right edge.
            const cv::Matx23f shift(1, 0, 5.f * i, 0, 1, 2.f * i);
            cv::warpAffine(scene, frame, shift, scene.size(), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
        }
        const cv::Mat small = worker_frame(frame);
        const auto a = run_landmark_models(in_turn, small, true, true, run_in_turn);
        const auto b = run_landmark_models(beside, small, true, true, std::ref(side));
        EXPECT_TRUE(same_points(a.hands, b.hands)) << "frame " << i;
        EXPECT_TRUE(same_points(a.faces, b.faces)) << "frame " << i;
        hands_seen += int(a.hands.size());
        faces_seen += int(a.faces.size());
    }
    // Two empty results also compare equal, so the counts make sure there was something to
    // compare. Eleven of the twelve frames show the scene; with one find in each, a single miss is
    // allowed.
    EXPECT_GE(hands_seen, 10);
    EXPECT_GE(faces_seen, 10);
    const auto* hands_a = dynamic_cast<const HandTracker*>(in_turn.hands.get());
    const auto* hands_b = dynamic_cast<const HandTracker*>(beside.hands.get());
    // One run in each frame: the followed hand fills one of two places, so the tracker goes on
    // searching for the second.
    EXPECT_EQ(hands_a->palm_detection_runs(), 12);
    EXPECT_EQ(hands_b->palm_detection_runs(), 12);
}

TEST(LandmarkModels, ThePalmDetectorRewrittenForTheCpuFindsWhatItsFileFinds) {
    REQUIRE_MODELS();
    ModelSettings as_file;
    as_file.rewrite_for_cpu = false;
    const auto file = model_folder() / palm_detection_file;
    // Its two upsamplings, nothing else.
    const auto what = lumivane::onnx::rewrite_for_cpu(lumivane::onnx::file_bytes(file));
    // The counts show that the rewrite really took place; comparing a model that came out
    // unchanged would prove nothing.
    EXPECT_EQ(what.resizes, 2);
    EXPECT_EQ(what.joins + what.affines + what.pools, 0);
    auto rewritten = make_onnx_palm_detector(file, {});
    auto original = make_onnx_palm_detector(file, as_file);
    int found = 0;
    for (const auto& pic : kHandPictures) {
        const cv::Mat rgb = rgb_picture(kHtml + pic.file);
        if (rgb.empty())
            GTEST_SKIP() << "no " << kHtml << pic.file;
        SCOPED_TRACE(pic.file);
        // Low scores too, so that boxes the picture barely shows are compared.
        const auto want = original->detect(worker_frame(rgb), 0.1f);
        const auto got = rewritten->detect(worker_frame(rgb), 0.1f);
        // Must stop the test on a mismatch, because the loop indexes got by want's length.
        // Matching by index also requires both detectors to return their boxes in the same order.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].score, want[i].score, 1e-5f);
            EXPECT_NEAR(got[i].xmin, want[i].xmin, 1e-5f);
            EXPECT_NEAR(got[i].ymin, want[i].ymin, 1e-5f);
            EXPECT_NEAR(got[i].width, want[i].width, 1e-5f);
            EXPECT_NEAR(got[i].height, want[i].height, 1e-5f);
            ASSERT_EQ(got[i].keypoints.size(), want[i].keypoints.size());
            for (std::size_t k = 0; k < want[i].keypoints.size(); ++k)
                EXPECT_LE(cv::norm(got[i].keypoints[k] - want[i].keypoints[k]), 1e-5);
        }
        found += int(want.size());
    }
    EXPECT_GE(found, 2);
}

// Keeps the order of idx, since pointPolygonTest joins the points one after another. An order that
// jumps between the lids would give a crossed outline.
std::vector<cv::Point2f> contour(const FaceLandmarks& f, std::initializer_list<int> idx,
                                 cv::Size s) {
    std::vector<cv::Point2f> out;
    for (int i : idx)
        out.push_back(px(f.landmarks[i], s));
    return out;
}

TEST(FaceModels, FrontalFaceGives478PointsWithIrisesInTheirEyes) {
    REQUIRE_MODELS();
    const cv::Mat rgb = rgb_picture(kHtml + "face_swapped.jpg");
    if (rgb.empty())
        GTEST_SKIP() << "no face_swapped.jpg";
    for (const cv::Mat& in : {worker_frame(rgb), rgb}) {
        auto face = make_face_tracker(model_folder(), FaceMeshOptions{});
        const auto found = face->process(in);
        ASSERT_EQ(found.size(), 1u) << in.cols << "x" << in.rows;
        const auto& f = found[0];
        ASSERT_EQ(f.landmarks.size(), 478u);
        const cv::Size s = rgb.size();
        // Eye contours: lower lid corner to corner, then the upper lid back.
        const auto left = contour(
            f, {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246}, s);
        const auto right = contour(
            f, {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466}, s);
        // Without distances the result is 1 inside, 0 on the outline and -1 outside, so the iris
        // point has to lie strictly within the eye.
        EXPECT_GT(cv::pointPolygonTest(left, px(f.landmarks[468], s), false), 0);
        EXPECT_GT(cv::pointPolygonTest(right, px(f.landmarks[473], s), false), 0);
        // The oval's top, chin and sides are the mesh's extremes.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const auto& p : f.landmarks) {
            const auto q = px(p, s);
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
            y1 = std::max(y1, q.y);
        }
        const float tol_x = 0.05f * (x1 - x0), tol_y = 0.05f * (y1 - y0);
        EXPECT_NEAR(px(f.landmarks[10], s).y, y0, tol_y);
        EXPECT_NEAR(px(f.landmarks[152], s).y, y1, tol_y);
        EXPECT_NEAR(px(f.landmarks[234], s).x, x0, tol_x);
        EXPECT_NEAR(px(f.landmarks[454], s).x, x1, tol_x);
        // A face of the picture, not a speck: 320 × 320 with the face in the middle.
        EXPECT_GT(x1 - x0, 100.f);
        EXPECT_GT(y1 - y0, 120.f);
    }
}

// A clip: the face is followed from frame to frame once found.
TEST(FaceModels, ClipFaceIsFollowedWithoutDetectingAgain) {
    REQUIRE_MODELS();
    cv::VideoCapture clip(kData + "Megamind.avi");
    if (!clip.isOpened())
        GTEST_SKIP() << "no " << kData << "Megamind.avi";
    auto face = make_face_tracker(model_folder(), FaceMeshOptions{});
    cv::Mat bgr, rgb;
    int frames = 0, found = 0;
    while (frames < 60 && clip.read(bgr)) {
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const auto faces = face->process(worker_frame(rgb));
        ASSERT_LE(faces.size(), 1u);
        if (!faces.empty()) {
            EXPECT_EQ(faces[0].landmarks.size(), 478u);
            ++found;
        }
        ++frames;
    }
    ASSERT_EQ(frames, 60);
    // The clip opens on a black frame; the face is there from the second on.
    EXPECT_GE(found, 58);
    // The opening black frame costs one run and finding the face a second, which leaves one for a
    // face lost on the way.
    EXPECT_LE(face->face_detection_runs(), 3);
}

TEST(LandmarkModels, BlankTinyAndHugeFramesGiveNothing) {
    REQUIRE_MODELS();
    auto m = make_landmark_models(HandsOptions{}, FaceMeshOptions{});
    for (const cv::Mat& f : {cv::Mat(180, 320, CV_8UC3, cv::Scalar::all(0)),
                             cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), cv::Mat(),
                             cv::Mat(4000, 6000, CV_8UC3, cv::Scalar::all(0))}) {
        EXPECT_NO_THROW({
            EXPECT_TRUE(m.hands->process(f).empty()) << f.cols << "x" << f.rows;
            EXPECT_TRUE(m.face_mesh->process(f).empty()) << f.cols << "x" << f.rows;
        });
    }
}

// Points the factory at another folder for one test.
class ModelFolder {
public:
    // The variable belongs to the whole process, so this object must exist before the factory is
    // called, and the usual folder must be looked up earlier. setenv may invalidate getenv's
    // pointer, which is why the old value is copied first.
    explicit ModelFolder(const std::filesystem::path& p) {
        if (const char* old = std::getenv("LUMIVANE_TRACKING_MODELS"))
            old_ = old;
        setenv("LUMIVANE_TRACKING_MODELS", p.c_str(), 1);
    }
    ~ModelFolder() {
        // An empty old_ stands for a variable that was not set; it is then removed again instead
        // of being left as an empty string.
        if (old_.empty())
            unsetenv("LUMIVANE_TRACKING_MODELS");
        else
            setenv("LUMIVANE_TRACKING_MODELS", old_.c_str(), 1);
    }

private:
    std::string old_;
};

// An empty string means that the models loaded; they are destroyed again at once. Only
// std::runtime_error is turned into text, so an exception of another kind goes through and fails
// the test.
std::string factory_error() {
    try {
        make_landmark_models(HandsOptions{}, FaceMeshOptions{});
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

constexpr const char* kModels[] = {palm_detection_file, hand_landmark_file, face_detection_file,
                                   face_landmark_file};

// Set-up's stamp for the folder's models as they are now.
void stamp(const std::filesystem::path& dir) {
    // After the first line comes one line per model with checksum, two spaces and name; an absent
    // model gets none. The stream closes on return, so the stamp is complete before the factory
    // reads it.
    std::ofstream out(dir / model_stamp_file);
    out << "converter 1; test\n";
    for (const char* f : kModels)
        if (std::filesystem::exists(dir / f))
            out << sha256_hex(dir / f) << "  " << f << "\n";
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes can be hashed or
    // loaded as soon as this returns.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ModelStamp, Sha256OfKnownTexts) {
    lumivane::test::TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Past one read buffer.
        {std::string(100000, 'a'),
         "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
    };
    for (const auto& [text, sum] : cases) {
        write_file(dir.path() / "f", text);
        EXPECT_EQ(sha256_hex(dir.path() / "f"), sum) << text.size() << " bytes";
    }
}

TEST(ModelStamp, AModelThatDoesNotMatchItsChecksumIsRefusedBeforeAnySession) {
    // Files of a few bytes: the check comes before the runtime sees them, so
    // past it they fail as unloadable models.
    lumivane::test::TempDir dir;
    ModelFolder use(dir.path());
    auto reset = [&] {
        // Models first, stamp second: the stamp hashes what is on disk at that moment.
        for (const char* f : kModels)
            write_file(dir.path() / f, std::string("model ") + f);
        stamp(dir.path());
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* file; // the one named
        const char* says;
    };
    const auto hand = dir.path() / hand_landmark_file;
    // The hand cases leave the palm model's line intact, so the hand model is the one named;
    // without checksum lines it is the palm model. The first case keeps the length and differs in
    // the last letter, so comparing sizes would not find it.
    const Case cases[] = {
        {"one byte changed",
         [&] { write_file(hand, std::string("model ") + "hand_landmark_lite.onnY"); },
         hand_landmark_file, "does not match its checksum"},
        {"cut short", [&] { write_file(hand, "model"); }, hand_landmark_file,
         "does not match its checksum"},
        {"left out of the stamp",
         [&] {
             std::ofstream out(dir.path() / model_stamp_file);
             out << "converter 1; test\n";
             for (const char* f : kModels)
                 if (std::string(f) != hand_landmark_file)
                     out << sha256_hex(dir.path() / f) << "  " << f << "\n";
         },
         hand_landmark_file, "has no checksum"},
        {"a stamp of versions only",
         [&] { std::ofstream(dir.path() / model_stamp_file) << "converter 1; test\n"; },
         palm_detection_file, "has no checksum"},
        {"no stamp", [&] { std::filesystem::remove(dir.path() / model_stamp_file); },
         palm_detection_file, "has no checksum"},
    };
    for (const auto& c : cases) {
        reset();
        c.change();
        const std::string why = factory_error();
        // Position 0 means that the message begins with file name and reason, such as
        // "hand_landmark_lite.onnx has no checksum". An empty message gives npos and fails too.
        EXPECT_EQ(why.find(std::string(c.file) + " " + c.says), 0u) << c.what << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
    // With a matching stamp the same unusable files get past the checksums, and the error changes
    // to one from loading.
    reset();
    const std::string why = factory_error();
    EXPECT_NE(why.find("palm_detection_lite.onnx cannot be loaded"), std::string::npos) << why;
}

TEST(ModelStamp, TheRealHandModelWithOneByteChangedIsNotAvailableNotACrash) {
    REQUIRE_MODELS();
    lumivane::test::TempDir dir;
    // Copying has to come before ModelFolder changes where models are looked for.
    for (const char* f : kModels)
        std::filesystem::copy_file(model_folder() / f, dir.path() / f);
    stamp(dir.path());
    ModelFolder use(dir.path());
    ASSERT_EQ(factory_error(), "") << "the stamped copies load";
    // A stride of the first convolution set to 0 divides by zero in the
    // runtime while it builds the session: the byte is found by its value in
    // the node's "strides" attribute.
    const auto hand = dir.path() / hand_landmark_file;
    std::string bytes;
    {
        std::ifstream in(hand, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The search text is 13 bytes: a tag, the length 7, the seven letters, then two pairs of tag
    // and value 2. The first value is therefore at index 10 (2 + 7 + 1).
    const std::string strides = std::string("\x0a\x07strides\x40\x02\x40\x02", 13);
    const auto at = bytes.find(strides);
    ASSERT_NE(at, std::string::npos) << "no Conv strides [2, 2] in " << hand;
    bytes[at + 10] = 0;
    // The stamp is not renewed, so the old checksum no longer fits and the model is refused before
    // a session is built from it.
    write_file(hand, bytes);
    const std::string why = factory_error();
    EXPECT_NE(why.find("hand_landmark_lite.onnx does not match its checksum"), std::string::npos)
        << why;
}

TEST(LandmarkModels, AnOutputShorterThanDeclaredFailsTheRunNamingModelAndSizes) {
    // Models that declare the landmark model's outputs but give fewer values
    // of the first one at run time (made by mediapipe_ops_fixtures.py).
    const auto dir = lumivane::test::binary_dir() / "test-models" / "mediapipe_ops";
    const cv::Mat white(180, 320, CV_8UC3, cv::Scalar::all(255));
    const NormRect roi{0.5f, 0.5f, 0.5f, 0.5f, 0.f};
    // The model is built inside run as well, so a failure to load also comes back as text and then
    // differs from the expected message.
    auto error_of = [&](auto&& run) {
        try {
            run();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string hand = error_of(
        [&] { make_onnx_hand_model(dir / "short_hand_landmark.onnx", {})->run(white, roi); });
    // 63 is 21 points with three coordinates each, and the fixture gives a third of that. The
    // face's 1404 is 468 × 3 in the same way.
    EXPECT_EQ(hand, "short_hand_landmark.onnx: output y0 gave 21 values, 63 declared");
    const std::string face =
        error_of([&] { make_onnx_face_mesh(dir / "short_face_mesh.onnx", {})->run(white, roi); });
    EXPECT_EQ(face, "short_face_mesh.onnx: output y0 gave 468 values, 1404 declared");
}

TEST(LandmarkModels, MissingOrBrokenFilesGiveOneLineReasons) {
    // Has to be read before ModelFolder is set up, or it would name the empty temporary folder.
    const auto real = model_folder();
    lumivane::test::TempDir dir;
    ModelFolder use(dir.path());
    // Nothing there.
    std::string why = factory_error();
    EXPECT_NE(why.find(palm_detection_file), std::string::npos) << why;
    EXPECT_NE(why.find("not found"), std::string::npos) << why;
    // A model cut short (the real one's first bytes when there is one).
    for (const char* f :
         {palm_detection_file, hand_landmark_file, face_detection_file, face_landmark_file}) {
        std::string bytes = "\x08\x07\x12\x04lumi";
        std::ifstream in(real / f, std::ios::binary);
        if (in) {
            bytes.assign(4096, '\0');
            in.read(bytes.data(), 4096);
            // gcount holds what was really read, also when the file ends before 4096 bytes. Half
            // of it is kept: 2048 bytes of a long file, 500 of one with 1000.
            bytes.resize(in.gcount() / 2);
        }
        std::ofstream(dir.path() / f, std::ios::binary) << bytes;
    }
    stamp(dir.path()); // past the checksums: the runtime's own refusal
    why = factory_error();
    EXPECT_NE(why.find(palm_detection_file), std::string::npos) << why;
    EXPECT_NE(why.find("cannot be loaded"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

} // namespace
