#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ort {
struct SessionOptions;
}

// The matting model behind a small interface, so the matting thread can be
// driven by a fake in tests; the real one runs through ONNX Runtime.
namespace lumivane::capture {

enum class ElementType { Float32, Float16, Other };

// A host tensor. `data` is a 1 x N matrix (CV_32F, CV_16F, or CV_8U bytes for
// other types); `owner` keeps memory alive that `data` only points into. A
// tensor is never changed in place once it is shared.
struct Tensor {
    ElementType type = ElementType::Float32;
    std::vector<std::int64_t> shape;
    cv::Mat data;
    int onnx_type = 1; // element type code of ONNX, for Other
    std::shared_ptr<void> owner;

    std::size_t element_count() const;
    // All-zero single-precision tensor.
    static Tensor zeros(std::vector<std::int64_t> shape);
    // Single-precision tensor over a copy-free view of `values` (kept alive).
    static Tensor from_float(std::vector<std::int64_t> shape, cv::Mat values);
    // The same values in another precision (shares the data when it already is).
    Tensor converted(ElementType to) const;
};

using NamedTensor = std::pair<std::string, Tensor>;

struct InputInfo {
    std::string name;
    std::string type_text; // as ONNX writes it: "tensor(float16)", "tensor(float)", ...
};

class MattingSession {
public:
    virtual ~MattingSession() = default;
    // Declared inputs in declaration order.
    virtual const std::vector<InputInfo>& inputs() const = 0;
    // Runs the model and returns every output in declaration order. Throws on
    // failure. Safe to call from several threads.
    virtual std::vector<Tensor> run(const std::vector<NamedTensor>& feeds) = 0;
    // The same, with output i written into `into[i]` where that has data (its
    // shape and type must be the output's, else the run fails), so nothing is
    // allocated for it and a state output can be fed to the next run where it
    // lies. Those outputs are returned as the given tensors. This one copies;
    // the runtime's session binds the buffers.
    virtual std::vector<Tensor> run_into(const std::vector<NamedTensor>& feeds,
                                         const std::vector<Tensor>& into);
    // Execution providers the session really uses, in priority order.
    virtual const std::vector<std::string>& providers() const = 0;

    // True when the model runs in two halves: encode() reads no recurrent
    // state, so it can run on one frame while decode() finishes the frame
    // before. Otherwise encode() only keeps the feeds and decode() runs the
    // whole model.
    virtual bool split() const { return false; }
    // The first half on one run's feeds (the state inputs need not be among
    // them): what decode() takes. Throws on failure; safe from several threads.
    virtual std::vector<NamedTensor> encode(const std::vector<NamedTensor>& feeds);
    // The second half on encode()'s result and the run's state inputs, with
    // the outputs as run_into gives them. Throws on failure.
    virtual std::vector<Tensor> decode(std::vector<NamedTensor> encoded,
                                       const std::vector<NamedTensor>& state,
                                       const std::vector<Tensor>& into);

    // True when decode() runs as advance() then finish(): advance() makes the
    // next state (all a later run waits for), finish() the images from it and
    // reads no state, so it can finish one run while advance() makes the next.
    virtual bool split_head() const { return false; }
    struct Advanced {
        std::vector<Tensor> outputs;      // every output; the images empty until finish()
        std::vector<NamedTensor> pending; // what finish() reads
    };
    // decode()'s first part, the outputs as decode() gives them (without a
    // split head: decode() itself). Throws on failure; safe from several threads.
    virtual Advanced advance(std::vector<NamedTensor> encoded,
                             const std::vector<NamedTensor>& state,
                             const std::vector<Tensor>& into);
    // The rest: every output. Throws on failure; safe from several threads.
    virtual std::vector<Tensor> finish(Advanced advanced, const std::vector<Tensor>& into);
};

// Provider names as the runtime lists them; CUDA only when its library loads.
std::vector<std::string> available_providers();

// Intra-op threads of a CPU session: half the cores, at most 8, which leaves
// the other half to capture, render and the rest of the desktop. With the
// workers spinning during a run this gives 1.4 to 2 times the runs a second
// that sleeping workers reached on the benchmark model.
int default_intra_op_threads();

// Steps by which matting work yields to normal threads when cores are
// short, so the frames keep their pace while the mask waits.
constexpr int kMattingNiceness = 5;

// Intra-op threads of a split model's parts: the encoder, the decoder's part
// that makes the state and the part after it that makes the images. Measured
// with the sweep benchmark on 15 cores without AVX-512 at 640 x 360, the
// model rewritten for the CPU: the encoder is the slowest part beside the
// other two, and 5 + 3 + 2 gave 31 ms a mask (32 a second) against 34 ms
// for 3 + 3 + 4 and 38-47 ms for the model whole on 8. A mask reaches the
// output some 20 ms older than with the model whole: a frame passes the
// parts in turn, each on fewer threads.
constexpr int kDefaultEncoderThreads = 5;
constexpr int kDefaultDecoderThreads = 3;
constexpr int kDefaultHeadThreads = 2;

// How the CPU provider spreads one model run over threads; a session on an
// accelerator keeps the runtime's defaults.
struct CpuThreading {
    int intra_op_threads = default_intra_op_threads(); // 0: one per core
    int inter_op_threads = 0; // parallel execution only; 0: the runtime's choice
    bool parallel_execution = false;
    // Workers spin between the operators of a run and stop when it returns,
    // so a paused camera leaves them asleep. Waking sleeping workers for
    // each of the model's few hundred operators costs more than the work
    // of the smaller ones. Overrides the spinning entry of config_entries.
    bool spin_during_runs = true;
    // Niceness of the runtime's workers; 0: normal priority.
    int worker_niceness = kMattingNiceness;
    // A model whose recurrent inputs only its later part reads is split at
    // load into an encoder and a decoder, each with its own intra-op threads,
    // so one frame's encoder runs beside the frame before's decoder. Off, or
    // a model that does not split: one session on intra_op_threads.
    bool split_model = true;
    int encoder_threads = kDefaultEncoderThreads;
    int decoder_threads = kDefaultDecoderThreads;
    // The decoder cut again after its state outputs, so the images of one
    // frame are made beside the next frame's state; 0: the decoder whole.
    int head_threads = kDefaultHeadThreads;
    // The model rewritten at load for the CPU provider, with the same
    // results (onnx/cpu_rewrite.h): the decoder's upsamplings, cut to their
    // skips' sizes and joined with them, run as one operator of our own each,
    // and the guided filter's box filters as average pools. On the benchmark
    // model at 640 x 360 the runtime spent some 12 of 67 ms in those resizes,
    // cuts and joins and 5 in the box filters' layout reorders. Off: the
    // model as its file has it.
    bool rewrite_for_cpu = true;
};

// Session options used for every matting session.
struct SessionSettings {
    bool profiling = false;
    int log_severity_level = 3;
    std::vector<std::pair<std::string, std::string>> config_entries{
        {"session.intra_op.allow_spinning", "0"}};
    CpuThreading cpu;
};

// CUDA provider options for the card class.
std::vector<std::pair<std::string, std::string>> cuda_provider_options(bool is_rtx);

struct ProviderRequest {
    std::string name; // "CUDAExecutionProvider" or "CPUExecutionProvider"
    std::vector<std::pair<std::string, std::string>> options;
};

// Opens a model with ONNX Runtime. Providers are appended in order; one that
// cannot be appended is skipped with a console line (the runtime then runs
// on what remains, the CPU provider last). Throws on failure.
std::shared_ptr<MattingSession>
create_matting_session(const std::string& model_path, const SessionSettings& settings,
                       const std::vector<ProviderRequest>& providers);

// True when a session error means the GPU path failed, so the user is asked
// whether to go on on the CPU.
bool is_accelerator_error(const std::string& error_text);

// Type text of an ONNX element type code, e.g. 10 -> "tensor(float16)".
std::string onnx_type_text(int onnx_type);

} // namespace lumivane::capture
