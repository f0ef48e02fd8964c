#include "effects/colour_grade.h"
#include "effects/polygon_mesh.h"
#include "effects/soft_zoom.h"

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
