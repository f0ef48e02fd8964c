#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the tracking worker asks of a hand and a face landmark model, whatever
// runs them. Landmarks are normalised to the picture given: x by its width,
// y by its height, z on roughly the scale of x (smaller is nearer the camera).
namespace lumivane::tracking {

struct NormalizedLandmark {
    float x = 0, y = 0, z = 0;
};

struct HandLandmarks {
    std::array<NormalizedLandmark, 21> landmarks{};
    std::string handedness; // "Left" or "Right", as the hand model labels it
    float handedness_score = 0;
};

struct FaceLandmarks {
    std::vector<NormalizedLandmark> landmarks; // 478 with the irises
};

struct HandsOptions {
    bool static_image_mode = false;
    int max_num_hands = 2;
    int model_complexity = 0;
    float min_detection_confidence = 0.7f;
    float min_tracking_confidence = 0.7f;
};

struct FaceMeshOptions {
    bool static_image_mode = false;
    int max_num_faces = 1;
    bool refine_landmarks = true;
    float min_detection_confidence = 0.6f;
    float min_tracking_confidence = 0.6f;
};

// Runs `there` on another thread and `here` on the calling one and returns
// when both have ended, rethrowing an error of either.
using RunBeside =
    std::function<void(const std::function<void()>& there, const std::function<void()>& here)>;

// A RunBeside without a second thread: `there`, then `here` (either may be empty).
inline void run_in_turn(const std::function<void()>& there, const std::function<void()>& here) {
    if (there)
        there();
    if (here)
        here();
}

// Video mode: each call may carry tracking over from the previous one, so one
// object follows one stream of frames. `rgb` is 8-bit, three channels, RGB order.
// An empty or degenerate picture gives an empty list; model failures throw.
class HandLandmarker {
public:
    virtual ~HandLandmarker() = default;
    virtual std::vector<HandLandmarks> process(const cv::Mat& rgb) = 0;
    // The same frame with `also` (other work of the job, needing none of it)
    // run beside it through `beside`; the same result as process().
    virtual std::vector<HandLandmarks> process_beside(const cv::Mat& rgb, const RunBeside& beside,
                                                      const std::function<void()>& also) {
        std::vector<HandLandmarks> out;
        beside([&] { out = process(rgb); }, also);
        return out;
    }
};

class FaceLandmarker {
public:
    virtual ~FaceLandmarker() = default;
    virtual std::vector<FaceLandmarks> process(const cv::Mat& rgb) = 0;
};

// Builds the two models once for the worker; throws with the reason when they
// cannot be built (missing or broken model files, no runtime).
struct LandmarkModels {
    std::unique_ptr<HandLandmarker> hands;
    std::unique_ptr<FaceLandmarker> face_mesh;
};
using LandmarkModelFactory =
    std::function<LandmarkModels(const HandsOptions&, const FaceMeshOptions&)>;

} // namespace lumivane::tracking
