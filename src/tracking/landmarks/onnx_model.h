#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One converted model on ONNX Runtime's CPU provider: one float32 NHWC input,
// float32 outputs in the model's own order.
namespace lumivane::tracking::landmarks {

struct ModelSettings {
    // One thread: a second one, its workers sleeping between operators, gained
    // little on the hand model and lost on the face models; spinning workers
    // would take a core from matting for each session.
    int intra_op_threads = 1;
    int worker_niceness = 5; // the matting workers' step: tracking yields like matting
    bool custom_ops = false; // MediaPipe's own operators (the attention mesh)
    // The model rewritten at load with the same results (onnx/cpu_rewrite.h):
    // the palm detector's two upsamplings took 0.6 of its 11 ms on one thread.
    bool rewrite_for_cpu = true;
};

struct OutputTensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

class OnnxModel {
public:
    // Throws std::runtime_error with a one-line reason naming the file.
    OnnxModel(const std::filesystem::path& file, const ModelSettings& settings);
    ~OnnxModel();
    OnnxModel(const OnnxModel&) = delete;
    OnnxModel& operator=(const OnnxModel&) = delete;

    int input_width() const { return width_; }
    int input_height() const { return height_; }
    const std::vector<std::vector<int64_t>>& output_shapes() const { return output_shapes_; }

    // `input` is float32, input_height() × input_width(), three channels.
    // The outputs are written into `out` (kept between calls to reuse memory).
    void run(const cv::Mat& input, std::vector<OutputTensor>& out);

private:
    void read_interface(const std::string& name);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_ = 0, height_ = 0;
    std::vector<std::vector<int64_t>> output_shapes_;
};

} // namespace lumivane::tracking::landmarks
