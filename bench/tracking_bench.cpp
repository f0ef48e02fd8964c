// The hand and face landmarkers on the worker's 320 × 180 frames: a frame that
// needs the detector, a frame followed from the last landmarks, and a whole
// tracking job with both models.

#include "landmarks/landmark_models.h"
#include "landmarks/model_folder.h"
#include "landmarks/model_stamp.h"
#include "tick_rig.h"
#include "tracking/side_thread.h"
#include "tracking/tracking_worker.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>

#include <chrono>
#include <functional>

namespace lt = lumivane::tracking;
namespace lm = lumivane::tracking::landmarks;

namespace {

const std::string kHtml = "/usr/share/doc/opencv-doc/opencv4/html/";

bool have_models(benchmark::State& state) {
    for (const char* f : {lm::palm_detection_file, lm::hand_landmark_file, lm::face_detection_file,
                          lm::face_landmark_file})
        if (!std::filesystem::exists(lm::model_folder() / f)) {
            state.SkipWithError(
                ("no " + std::string(f) + " in " + lm::model_folder().string()).c_str());
            return false;
        }
    try {
        lm::check_model_stamp(lm::model_folder(),
                              {lm::palm_detection_file, lm::hand_landmark_file,
                               lm::face_detection_file, lm::face_landmark_file});
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// A picture as the worker gives it: 320 × 180, RGB.
cv::Mat worker_rgb(const cv::Mat& bgr) {
    cv::Mat small, rgb;
    cv::resize(bgr, small, {320, 180});
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// A job frame with an open hand on the left and a face on the right.
cv::Mat job_bgr() {
    cv::Mat canvas(360, 640, CV_8UC3, cv::Scalar(180, 190, 190));
    cv::Mat hand = cv::imread(kHtml + "handSrc.jpg"), face = cv::imread(kHtml + "face_swapped.jpg");
    if (hand.empty() || face.empty())
        return {};
    cv::resize(hand, canvas(cv::Rect(0, 45, 360, 270)), {360, 270});
    cv::resize(face, canvas(cv::Rect(370, 50, 260, 260)), {260, 260});
    return canvas;
}

lm::ModelSettings threads(const benchmark::State& state) {
    lm::ModelSettings s;
    s.intra_op_threads = int(state.range(1));
    return s;
}

// range(0): 0 a detection frame (static mode: the detector on every frame),
// 1 a followed frame. range(1): intra-op threads of each session.
void BM_HandLandmarks(benchmark::State& state) {
    if (!have_models(state))
        return;
    const cv::Mat rgb = worker_rgb(cv::imread(kHtml + "handSrc.jpg"));
    lt::HandsOptions o;
    o.max_num_hands = 1;
    o.static_image_mode = state.range(0) == 0;
    auto hands = lm::make_hand_tracker(lm::model_folder(), o, threads(state));
    if (hands->process(rgb).size() != 1) {
        state.SkipWithError("no hand found in handSrc.jpg");
        return;
    }
    const int runs = hands->palm_detection_runs();
    lumivane::bench::CpuShare share;
    for (auto _ : state)
        benchmark::DoNotOptimize(hands->process(rgb));
    share.report(state);
    state.counters["detections"] = hands->palm_detection_runs() - runs;
}

void BM_FaceLandmarks(benchmark::State& state) {
    if (!have_models(state))
        return;
    const cv::Mat rgb = worker_rgb(cv::imread(kHtml + "face_swapped.jpg"));
    lt::FaceMeshOptions o;
    o.static_image_mode = state.range(0) == 0;
    auto face = lm::make_face_tracker(lm::model_folder(), o, threads(state));
    if (face->process(rgb).size() != 1) {
        state.SkipWithError("no face found in face_swapped.jpg");
        return;
    }
    const int runs = face->face_detection_runs();
    lumivane::bench::CpuShare share;
    for (auto _ : state)
        benchmark::DoNotOptimize(face->process(rgb));
    share.report(state);
    state.counters["detections"] = face->face_detection_runs() - runs;
}

// One tracking job as the worker makes it: BGR → RGB, then the hands with the
// face beside them on the job's second thread, with the worker's settings
// (two hands, so the palm detector keeps looking for the second one) or
// range(0) = 1 for at most one hand (fully followed).
void BM_TrackingJob(benchmark::State& state) {
    if (!have_models(state))
        return;
    const cv::Mat bgr = job_bgr();
    if (bgr.empty()) {
        state.SkipWithError("no opencv-doc pictures");
        return;
    }
    cv::Mat small;
    cv::resize(bgr, small, {320, 180});
    lt::HandsOptions ho;
    ho.max_num_hands = state.range(0) == 1 ? 1 : 2;
    auto hands = lm::make_hand_tracker(lm::model_folder(), ho, threads(state));
    auto face = lm::make_face_tracker(lm::model_folder(), lt::FaceMeshOptions{}, threads(state));
    const lm::HandTracker& hand_tracker = *hands;
    const lm::FaceTracker& face_tracker = *face;
    lt::LandmarkModels models{std::move(hands), std::move(face)};
    lt::SideThread side;
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    const auto first = lt::run_landmark_models(models, rgb, true, true, std::ref(side));
    if (first.hands.size() != 1 || first.faces.size() != 1) {
        state.SkipWithError("the job frame does not give one hand and one face");
        return;
    }
    const int palm_runs = hand_tracker.palm_detection_runs(),
              face_runs = face_tracker.face_detection_runs();
    lumivane::bench::CpuShare share;
    for (auto _ : state) {
        cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(lt::run_landmark_models(models, rgb, true, true, std::ref(side)));
    }
    share.report(state);
    state.counters["palm_detections"] = hand_tracker.palm_detection_runs() - palm_runs;
    state.counters["face_detections"] = face_tracker.face_detection_runs() - face_runs;
}

void modes_and_threads(benchmark::internal::Benchmark* b) {
    b->ArgNames({"followed", "threads"});
    for (int followed : {0, 1})
        for (int t : {1, 2})
            b->Args({followed, t});
}

void job_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"one_hand", "threads"});
    for (int one : {0, 1})
        for (int t : {1, 2})
            b->Args({one, t});
}

} // namespace

BENCHMARK(BM_HandLandmarks)->Apply(modes_and_threads)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FaceLandmarks)->Apply(modes_and_threads)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Repeated for the median (the goal is stated as one).
BENCHMARK(BM_TrackingJob)
    ->Apply(job_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime() // the job's second thread
    ->Repetitions(5);
