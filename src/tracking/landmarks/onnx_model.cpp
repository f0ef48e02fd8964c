/*
 * Loads one model into an ONNX Runtime session and runs it on OpenCV matrices. The constructor
 * sets the thread and operator options, tries the rewritten model before the file's own, then has
 * read_interface record the names and shapes that run depends on, refusing a model whose input or
 * outputs have another form. A run lends the caller's pixels to the session and copies the results
 * out. Runtime exceptions from loading or running reach the caller as std::runtime_error.
 */
#include "landmarks/onnx_model.h"

#include "common/console.h"
#include "landmarks/mediapipe_ops.h"
#include "onnx/cpu_rewrite.h"
#include "onnx/own_ops.h"
#include "onnx/runtime.h"

#include <onnxruntime_cxx_api.h>

#include <stdexcept>

namespace lumivane::tracking::landmarks {

namespace {

// Values of a declared shape; 0 when a dimension is left open.
std::size_t element_count(const std::vector<int64_t>& shape) {
    // Starting at one makes an empty shape, a scalar, count as one value; [1, 10, 4] gives 40, and
    // [-1, 10, 4] gives 0.
    std::size_t n = 1;
    for (int64_t d : shape) {
        if (d <= 0)
            return 0;
        n *= std::size_t(d);
    }
    return n;
}

// The file rewritten for the CPU; empty when the rewrites change nothing
// or the file cannot be read (the runtime then says why).
std::string rewritten_model(const std::filesystem::path& file) {
    onnx::RewrittenModel rewritten = onnx::rewrite_for_cpu(onnx::file_bytes(file));
    return rewritten.changed() ? std::move(rewritten.model) : std::string();
}

} // namespace

struct OnnxModel::Impl {
    // Declared before the session, so it is destroyed after it.
    int niceness = 0;
    std::string name; // the file's, for errors
    Ort::Session session{nullptr};
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::string input_name;
    std::vector<std::string> output_names;
    // Points into the strings of output_names, which must not change once this is filled.
    std::vector<const char*> output_ptrs;
    std::vector<int64_t> input_shape;
};

OnnxModel::OnnxModel(const std::filesystem::path& file, const ModelSettings& s)
    : impl_(std::make_unique<Impl>()) {
    const std::string name = file.filename().string();
    impl_->name = name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error(name + " not found in " + file.parent_path().string());
    try {
        Ort::SessionOptions so;
        // Zero would let the runtime choose the number of threads itself, so the setting is raised
        // to at least one.
        so.SetIntraOpNumThreads(std::max(1, s.intra_op_threads));
        so.SetInterOpNumThreads(1);
        so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        so.AddConfigEntry("session.intra_op.allow_spinning", "0");
        // With one thread the caller does the work itself and there are no workers to lower.
        if (s.worker_niceness > 0 && s.intra_op_threads > 1) {
            impl_->niceness = s.worker_niceness;
            onnx::lower_workers(so, impl_->niceness);
        }
        if (s.custom_ops)
            add_mediapipe_ops(so);
        const std::string rewritten = s.rewrite_for_cpu ? rewritten_model(file) : std::string();
        if (!rewritten.empty()) {
            onnx::add_own_ops(so);
            // A rewritten model that the runtime refuses is not fatal: the session stays null and
            // the file itself is loaded below.
            try {
                impl_->session = Ort::Session(onnx::env(), rewritten.data(), rewritten.size(), so);
            } catch (const Ort::Exception& e) {
                common::console_line(name +
                                     " runs as its file has it, not rewritten for the CPU: " +
                                     onnx::first_line(e.what()) + ".");
            }
        }
        // Null here means either that there was no rewritten model or that it was refused.
        if (!impl_->session)
            impl_->session = Ort::Session(onnx::env(), file.c_str(), so);
        // The std::runtime_error thrown in here is not an Ort::Exception, so it passes the handler
        // below with its own message.
        read_interface(name);
    } catch (const Ort::Exception& e) {
        throw std::runtime_error(name + " cannot be loaded: " + onnx::first_line(e.what()));
    }
}

void OnnxModel::read_interface(const std::string& name) {
    auto& session = impl_->session;
    Ort::AllocatorWithDefaultOptions alloc;
    if (session.GetInputCount() != 1)
        throw std::runtime_error(name + ": expected one input, found " +
                                 std::to_string(session.GetInputCount()));
    impl_->input_name = session.GetInputNameAllocated(0, alloc).get();
    // The shape view lives only as long as its type record.
    const Ort::TypeInfo type = session.GetInputTypeInfo(0);
    auto info = type.GetTensorTypeAndShapeInfo();
    impl_->input_shape = info.GetShape();
    const auto& shp = impl_->input_shape;
    // The test for four dimensions comes before the indexing. Height and width must be fixed,
    // since an open dimension is reported as -1 and callers size their input by them.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shp.size() != 4 ||
        shp[3] != 3 || shp[1] <= 0 || shp[2] <= 0)
        throw std::runtime_error(name + ": input is not float32 [1,H,W,3]");
    // The batch size may be open in the model, but the tensor made in run needs a real number
    // there.
    impl_->input_shape[0] = 1;
    height_ = int(shp[1]);
    width_ = int(shp[2]);
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        impl_->output_names.push_back(session.GetOutputNameAllocated(i, alloc).get());
        const Ort::TypeInfo out_type = session.GetOutputTypeInfo(i);
        auto out = out_type.GetTensorTypeAndShapeInfo();
        if (out.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            throw std::runtime_error(name + ": output " + impl_->output_names.back() +
                                     " is not float32");
        output_shapes_.push_back(out.GetShape());
    }
    // Taken only after the loop: while output_names grows its strings may move, which would leave
    // earlier pointers dangling.
    for (const auto& n : impl_->output_names)
        impl_->output_ptrs.push_back(n.c_str());
}

OnnxModel::~OnnxModel() = default;

void OnnxModel::run(const cv::Mat& input, std::vector<OutputTensor>& out) {
    // The session reads the pixels as one block, so a matrix with gaps between its rows cannot be
    // used.
    CV_Assert(input.type() == CV_32FC3 && input.rows == height_ && input.cols == width_ &&
              input.isContinuous());
    // The tensor borrows the matrix's memory instead of copying it, so the input must stay alive
    // and unchanged until Run returns. The API wants a non-const pointer, hence the cast. A 192 x
    // 192 input holds 192 * 192 * 3 = 110592 values.
    auto tensor = Ort::Value::CreateTensor<float>(
        impl_->memory, const_cast<float*>(input.ptr<float>()), input.total() * 3,
        impl_->input_shape.data(), impl_->input_shape.size());
    const char* in_name = impl_->input_name.c_str();
    std::vector<Ort::Value> results;
    try {
        results = impl_->session.Run(Ort::RunOptions{nullptr}, &in_name, &tensor, 1,
                                     impl_->output_ptrs.data(), impl_->output_ptrs.size());
    } catch (const Ort::Exception& e) {
        throw std::runtime_error("model run failed: " + onnx::first_line(e.what()));
    }
    out.resize(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto shape_info = results[i].GetTensorTypeAndShapeInfo();
        out[i].shape = shape_info.GetShape();
        // A model may give other sizes than it declares; readers index by the
        // declared ones.
        const std::size_t n = shape_info.GetElementCount();
        const std::size_t declared = element_count(output_shapes_[i]);
        // An output declared with an open dimension has a count of 0 and is accepted at the size
        // it comes in.
        if (declared != 0 && n != declared)
            throw std::runtime_error(impl_->name + ": output " + impl_->output_names[i] + " gave " +
                                     std::to_string(n) + " values, " + std::to_string(declared) +
                                     " declared");
        const float* p = results[i].GetTensorData<float>();
        // Copied because the runtime's values are released when results goes out of scope; assign
        // reuses the capacity left from an earlier run.
        out[i].data.assign(p, p + n);
    }
}

} // namespace lumivane::tracking::landmarks
