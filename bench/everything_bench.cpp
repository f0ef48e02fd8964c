// One whole tick of the real loop at 1280 x 720 with every layer a user can
// stack switched on: a background picture behind the person with its blur, an
// animated logo, an image overlay, the video overlay, live text, the 3D cube,
// the subject's edges, the densest Full mesh, posterization of background and
// subject, and a pass-through filter script. The stages' shares of the tick
// are counters (milliseconds per tick). The clock skips the pacing wait.
#include "common/clock.h"
#include "platform/virtual_camera.h"
#include "render/frame_source.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/video_feed.h"
#include "scripting/filter_host.h"
#include "scripting/interpreter.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumivane;

// A playing video: a fresh adjusted frame every tick, as the player hands it over.
class PlayingVideo final : public render::VideoFeed {
public:
    explicit PlayingVideo(cv::Size size) : frame_(size, CV_8UC3) { cv::randu(frame_, 0, 256); }
    render::VideoTake advance(double, cv::Size work, bool apply_video_flag) override {
        render::VideoTake take;
        // With the flag off, the take carries no picture, but its alpha is still set.
        if (apply_video_flag) {
            // The stored picture itself is resized, so the cost arises once per change of working
            // size and not on each tick.
            if (frame_.size() != work)
                cv::resize(frame_, frame_, work);
            // The clone gives the caller pixels of its own. Handing out frame_ would share
            // storage, and anything drawn into the take would show up in the next one.
            take.frame = frame_.clone();
        }
        take.switches.alpha = 0.6;
        return take;
    }

private:
    cv::Mat frame_;
};

// Takes width before height, while cv::Mat wants rows first. With CV_8UC4 the alpha channel is
// random as well, so sprites made here have mixed transparency.
cv::Mat noise(int w, int h, int type) {
    cv::Mat m(h, w, type);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    return m;
}

// Maps each value to the middle of its band. With 6 levels the step is 256 / 6 = 42, so 100
// becomes 2 * 42 + 21 = 105, while 252 would become 273 and is capped at 255. levels must lie
// between 1 and 256: zero divides by zero here, and a larger value makes step zero for the loop's
// division.
std::shared_ptr<const cv::Mat> posterize_lut(int levels) {
    cv::Mat lut(1, 256, CV_8UC1);
    const int step = 256 / levels;
    for (int i = 0; i < 256; ++i)
        lut.at<uchar>(i) = static_cast<uchar>(std::min(255, (i / step) * step + step / 2));
    return std::make_shared<const cv::Mat>(lut);
}

std::filesystem::path bench_folder() {
    const auto dir = std::filesystem::temp_directory_path() / "lumivane_bench_everything";
    std::filesystem::create_directories(dir);
    return dir;
}

std::shared_ptr<scripting::PyFilter> pass_through_script() {
    // The static initialiser runs once per process. The library may call the benchmark function
    // several times while it settles the iteration count, and later calls get the same filter.
    static std::shared_ptr<scripting::PyFilter> filter = [] {
        const auto dir = bench_folder();
        // Other code in the same process may have started the interpreter already.
        if (!scripting::interpreter_started())
            scripting::start_interpreter({dir / "python", {}});
        const auto path = dir / "pass_through.py";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load_script opens it.
        std::ofstream(path) << "class CustomFilter:\n"
                               "    name = 'Pass'\n"
                               "    def apply(self, frame, mask, hands, eyes):\n"
                               "        return frame\n";
        return scripting::PyFilter::load_script(path, "custom_node_everything", true);
    }();
    return filter;
}

void switch_everything_on(render::RenderState& state, int w, int h) {
    auto& in = state.inputs;
    in.sizes.publish({{w, h}, {w, h}});
    in.filters.update([](auto& f) {
        using E = lumivane::common::Effect;
        for (E e : {E::Blur, E::Palette, E::PaletteSubj, E::Logo, E::Mesh, E::EdgeSubject})
            f.set(e, true);
    });
    in.background.update([&](auto& b) {
        b.custom_bg_active = true;
        b.custom_bg_alpha = 1.0;
        b.processed_bg = std::make_shared<const cv::Mat>(noise(w, h, CV_8UC3));
        b.custom_bg_path = "bench.png";
        b.palette_lut = posterize_lut(6);
    });
    in.subject.update([](auto& s) { s.palette_subj_lut = posterize_lut(8); });
    // Twelve frames of 400 x 200, shown at 188 x 94: nearly half size, with the same 2 : 1 shape.
    in.logo.update([](auto& l) {
        render::ImageList frames;
        for (int i = 0; i < 12; ++i)
            frames.push_back(noise(400, 200, CV_8UC4));
        l.logo_frames = std::make_shared<const render::ImageList>(std::move(frames));
        l.custom_logo_active = true;
        l.logo_pos = {1100, 100};
        l.logo_current_w = 188;
        l.logo_current_h = 94;
    });
    in.overlay.update([](auto& o) {
        o.overlay_img = std::make_shared<const cv::Mat>(noise(1920, 1080, CV_8UC4));
        o.overlay_active = true;
        o.overlay_pos = {640, 360};
        o.overlay_w = 640;
        o.overlay_h = 360;
        o.custom_overlay_alpha = 0.5;
    });
    in.video.update([](auto& v) {
        v.apply_video_flag = true;
        v.video_filter_alpha_val = 0.6;
        v.video_scale = 0.5;
    });
    in.finishing.update([](auto& f) {
        f.brb_active = true;
        f.brb_display_text = " Be right back ...";
    });
    in.outputs.update([](auto& o) { o.render_3d_scene = true; });
    in.scene_object.update([](auto& s) {
        s.obj_is_visible = true;
        s.rotate_speed = 0.05;
    });
    in.mesh_edges.update([](auto& m) {
        m.edge_max = 8; // the densest mesh
        m.mesh_rendering_mode_full = true;
    });
    auto script = pass_through_script();
    // A null script leaves both the pipeline and its flag unset, and the tick then runs without
    // the filter graph.
    if (script) {
        auto pipeline = std::make_shared<scripting::Pipeline>();
        // The node takes group_input as its one source. The same script is also entered in the
        // list of active scripts below.
        pipeline->topology.push_back({"group_python_1", script, {"group_input"}, "Python"});
        pipeline->active_custom_scripts.push_back(script);
        in.custom_filters.update([&](auto& c) { c.pipeline = pipeline; });
        in.composition.update([](auto& c) { c.custom_pipeline_flag = true; });
    }
    state.video_feed.store(std::make_shared<PlayingVideo>(cv::Size(w, h)));
    // Only queues the cube; the load happens in the warm-up ticks.
    state.scene_requests.queue_scene(bench::write_cube("lumivane_bench_everything", true).string());
}

void BM_RenderTickEverything(benchmark::State& bench) {
    const int w = 1280, h = 720;
    // Checked before the thread count is changed, so this early return has nothing to restore.
    // SkipWithError does not leave the function by itself, hence the return.
    if (!render::init_glfw_on_main_thread()) {
        bench.SkipWithError("no display for GLFW");
        return;
    }
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    render::RenderState state;
    switch_everything_on(state, w, h);
    bench::SubjectCamera camera(w, h);
    // A person with a head: the mesh and the edges follow a real outline.
    camera.mask().setTo(0);
    // The body spans rows 108 to 756 and is cut by the bottom of the frame. The head, a circle of
    // radius 90 around row 180, overlaps it, so the two form one outline.
    cv::ellipse(camera.mask(), {w / 2, h / 2 + h / 10}, {w / 5, h * 9 / 20}, 0, 0, 360,
                cv::Scalar(255), -1);
    cv::circle(camera.mask(), {w / 2, h / 4}, h / 8, cv::Scalar(255), -1);
    cv::GaussianBlur(camera.mask(), camera.mask(), {31, 31}, 0);
    bench::SkipClock clock;
    render::Services services = bench::null_sink_services();
    render::RenderContext ctx(state, camera, clock, std::move(services));
    // Runs the load work at once on the calling thread, so that none of it is left to overlap the
    // timed ticks.
    ctx.scene.run_load = [](std::function<void()> work) { work(); };
    render::RenderLoop loop(ctx);
    // Warm up: the cube loads, the layers' caches fill.
    for (int i = 0; i < 5; ++i)
        loop.tick();
    std::vector<double> stage_seconds;
    // Set after the warm-up, so that only timed ticks are counted. The vector is declared after
    // ctx and is destroyed before it, so the pointer is cleared once the loop ends.
    ctx.loop.stage_seconds = &stage_seconds;
    for (auto _ : bench) {
        // The library allows leaving its loop early only after SkipWithError, so the call has to
        // precede the break.
        if (loop.tick() != render::TickEnd::Completed) {
            bench.SkipWithError("the tick did not complete");
            break;
        }
    }
    ctx.loop.stage_seconds = nullptr;
    const auto table = render::stage_table();
    // The floor of 1 avoids a division by zero. The explicit type is needed because 1 is an int
    // and std::max wants both arguments alike.
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(1, bench.iterations()));
    // Sums and names are paired by index, and the second bound guards against more sums than
    // names. A sum of 0.3 s over 100 ticks is 0.003 s each and is reported as 3 ms.
    for (std::size_t i = 0; i < stage_seconds.size() && i < table.size(); ++i)
        if (stage_seconds[i] / n >= 0.00005) // parts of at least 0.05 ms
            bench.counters[table[i].name] = stage_seconds[i] / n * 1000.0;
    bench.SetItemsProcessed(bench.iterations());
    cv::setNumThreads(threads);
}

// Initialising a namespace-scope variable registers the benchmark before main starts.
const auto* registered =
    benchmark::RegisterBenchmark("BM_RenderTick/1280x720/everything", BM_RenderTickEverything)
        -> Unit(benchmark::kMillisecond);

} // namespace
