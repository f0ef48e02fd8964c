#include "effects/colour_grade.h"
#include "effects/polygon_mesh.h"
#include "effects/soft_zoom.h"
#include "effects/sprite_composite.h"
#include "effects/subject_edges.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace lumivane::effects;

TEST(SoftZoomThreads, PublishedCropIsNeverTorn) {
    // The render thread zooms while the tracking thread reads the crop: every
    // read must be one of the rectangles that were published, whole.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)), fdst, mdst;
    const SoftZoomParams params[] = {{1.0, 640, 360, false, 1280, 720},
                                     {3.0, 0, 0, false, 1280, 720},
                                     {3.0, 1280, 720, false, 1280, 720},
                                     {1.5, 300, 500, true, 1280, 720}};
    std::vector<CropRect> known;
    for (const auto& p : params) {
        CurrentCrop c;
        known.push_back(apply_soft_zoom(frame, cv::Mat(), p, fdst, mdst, c).crop);
    }
    CurrentCrop crop(known[0]);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const CropRect r = crop.load();
            torn += std::find(known.begin(), known.end(), r) == known.end();
            ++reads;
        }
    });
    for (int i = 0; i < 400; ++i)
        apply_soft_zoom(frame, cv::Mat(), params[i % 4], fdst, mdst, crop);
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(ColourGradeThreads, CameraChangeForcesOneRebuildFromAnotherThread) {
    BackgroundGrade grade;
    cv::Mat img(8, 8, CV_8UC3, cv::Scalar(100, 100, 100)), dst;
    grade.apply(img, {1.5, 1.0, 1.0}, dst);
    std::thread main_thread([&] { grade.invalidate(); });
    main_thread.join();
    grade.apply(img, {1.5, 1.0, 1.0}, dst);
    grade.apply(img, {1.5, 1.0, 1.0}, dst);
    EXPECT_EQ(grade.builds(), 2);

    std::atomic<bool> stop{false};
    std::thread invalidator([&] {
        while (!stop.load())
            grade.invalidate();
    });
    for (int i = 0; i < 2000; ++i)
        grade.apply(img, {1.5, 1.0, 1.0}, dst);
    stop = true;
    invalidator.join();
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(150, 150, 150));
}

TEST(PolygonMeshThreads, MeshesDrawnAtOnceOnTwoThreadsAreTheOnesDrawnAlone) {
    // Each thread keeps its own rebuild buffers: two threads drawing different
    // meshes at the same time get what each gets alone.
    cv::Mat body(360, 640, CV_8UC1, cv::Scalar(0));
    cv::ellipse(body, {320, 220}, {120, 140}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const cv::Mat full(360, 640, CV_8UC1, cv::Scalar(255));
    const struct {
        cv::Mat mask;
        MeshParams p;
    } jobs[] = {{body, {640, 360, 4, 8}}, {full, {640, 360, 10, 8}}};
    cv::Mat alone[2];
    for (int j = 0; j < 2; ++j) {
        alone[j] = cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(0));
        MeshRng rng(3);
        draw_polygon_mesh(alone[j], jobs[j].mask, jobs[j].p, rng);
        ASSERT_GT(cv::countNonZero(alone[j].reshape(1)), 0);
    }
    std::atomic<int> wrong{0};
    auto run = [&](int j) {
        for (int i = 0; i < 20; ++i) {
            cv::Mat canvas(360, 640, CV_8UC3, cv::Scalar::all(0));
            MeshRng rng(3);
            draw_polygon_mesh(canvas, jobs[j].mask, jobs[j].p, rng);
            wrong += cv::norm(canvas, alone[j], cv::NORM_INF) != 0;
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The edge effect's bands of rows on the worker threads give what one thread
// gives, over frames that keep the running average busy, in both modes and
// with the banded Canny (its class map is written by the bands and read by
// the hysteresis after them). The picture is small, so that OpenCV's calls
// inside the bands run on their band's thread: only the bands are shared out
// (OpenCV's own hand-overs are out of the sanitizer's sight).
TEST(SubjectEdgesThreads, BandsOnTheWorkerThreadsMatchOneThread) {
    const int threads = cv::getNumThreads();
    cv::Mat mask(180, 320, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(60, 20, 200, 150)).setTo(255);
    for (const bool bw : {false, true})
        for (const char* method : {"Sobel", "Canny"}) {
            EdgeParams p;
            p.edge_method = method;
            p.edge_sigma = 0;
            p.edge_subj_min = 10;
            p.edge_subj_bw = bw;
            p.edge_subj_bw_alpha = 0.6;
            EdgeScratch banded, single;
            cv::RNG rng(12);
            for (int i = 0; i < 4; ++i) {
                cv::Mat picture(180, 320, CV_8UC3);
                rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
                cv::Mat a = picture.clone(), b = picture.clone();
                cv::setNumThreads(4);
                draw_subject_edges(a, mask, p, banded);
                cv::setNumThreads(1);
                draw_subject_edges(b, mask, p, single);
                EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0)
                    << method << ", bw " << bw << ", frame " << i;
                EXPECT_EQ(cv::norm(banded.acc, single.acc, cv::NORM_INF), 0.0);
            }
        }
    cv::setNumThreads(threads);
}

// A sprite large enough to be blended in bands of rows, hanging over the
// frame's top-left corner: every pixel is the one-pixel formula's.
TEST(SpriteCompositeThreads, BandsOfALargeSpriteGiveTheFormulasPixels) {
    cv::Mat sprite(300, 420, CV_8UC4), base(360, 640, CV_8UC3);
    cv::randu(sprite, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::randu(base, cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = 0; y < 100; ++y) // opaque rows, through the opaque table
        for (int x = 0; x < sprite.cols; ++x)
            sprite.at<cv::Vec4b>(y, x)[3] = 255;
    const int x1 = -20, y1 = -30;
    for (const double opacity : {1.0, 0.45}) {
        cv::Mat expected = base.clone();
        for (int y = 0; y < sprite.rows + y1; ++y)
            for (int x = 0; x < sprite.cols + x1; ++x) {
                const cv::Vec4b s = sprite.at<cv::Vec4b>(y - y1, x - x1);
                const double a = (s[3] / 255.0) * opacity, b = 1.0 - a;
                cv::Vec3b& f = expected.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    f[c] = static_cast<uchar>(static_cast<int>(a * s[c] + b * f[c]));
            }
        OpaqueBlendTable table;
        cv::Mat got = base.clone();
        blend_sprite(got, sprite, x1, y1, opacity, &table);
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << opacity;
    }
}
