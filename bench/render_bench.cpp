// The render tick's frame intake at 1280 x 720: camera read (copy into the
// read buffers), mask shift and alignment, and the three colour tables.
#include "common/clock.h"
#include "render/frame_source.h"
#include "render/render_context.h"
#include "render/stages.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

namespace {

using namespace lumivane;

class BufferedCamera final : public render::FrameSource {
public:
    BufferedCamera(int w, int h) : frame_(h, w, CV_8UC3), mask_(h, w, CV_8UC1) {
        cv::randu(frame_, 0, 256);
        cv::randu(mask_, 0, 256);
    }
    render::CameraRead read() override {
        frame_.copyTo(frame_buf_);
        mask_.copyTo(mask_buf_);
        return {true, frame_buf_, mask_buf_};
    }
    void inject_frame(const cv::Mat&) override {}
    int mask_shift_x() const override { return 2; }

private:
    cv::Mat frame_, mask_, frame_buf_, mask_buf_;
};

void BM_FrameIntake(benchmark::State& bench, int w, int h) {
    render::RenderState state;
    state.inputs.sizes.update([&](auto& g) { g.work = {w, h}; });
    render::Lut8 b{}, r{};
    for (int i = 0; i < 256; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 0.85);
        r[i] = static_cast<std::uint8_t>(std::min(255.0, i * 1.15));
    }
    state.inputs.colour.publish({30, b, r, 1.4, 6.0});
    BufferedCamera camera(w, h);
    render::RenderContext ctx(state, camera, common::SystemClock::instance(), {});
    state.inputs.take(ctx.in);
    for (auto _ : bench) {
        render::Tick tick;
        render::stages::frame_intake(tick, ctx);
        render::stages::colour_correction(tick, ctx);
        benchmark::DoNotOptimize(tick.proc_frame.data);
    }
    bench.SetItemsProcessed(bench.iterations());
}

const auto* registered = benchmark::RegisterBenchmark("BM_FrameIntake/1280x720", BM_FrameIntake,
                                                      1280, 720) -> Unit(benchmark::kMillisecond);

} // namespace
