// The video player's stages: the clock at the head of the tick, the source
// decision inside the intake, the video part of the overlay stage, and the
// recorder's tap on the output.
#include "render/video_stages.h"
#include "render/stages.h"
#include "render/video_composite.h"

#include <opencv2/imgproc.hpp>

namespace lumivane::render {

namespace stages {

Flow video_clock(Tick& tick, RenderContext& ctx) {
    tick.adj_video_frame.release();
    tick.video = {};
    const auto feed = ctx.state.video_feed.load();
    if (!feed || !*feed)
        return Flow::Continue;
    const cv::Size work = ctx.in.sizes->work;
    VideoTake take = (*feed)->advance(ctx.now(), work, ctx.in.video->apply_video_flag);
    // A frame read before the working size changed is brought to the new size,
    // so that no later stage meets two sizes.
    if (!take.frame.empty() && take.frame.size() != work)
        cv::resize(take.frame, take.frame, work, 0, 0, cv::INTER_LINEAR);
    tick.adj_video_frame = std::move(take.frame);
    tick.video = take.switches;
    return Flow::Continue;
}

void video_source(Tick& tick, RenderContext& ctx) {
    if (!tick.adj_video_frame.empty() && !tick.video.is_video_bg) {
        if (tick.video.is_video_filtered)
            tick.video_as_source = true;
        if (tick.video.is_video_tracked)
            tick.inject_video = true;
    }
    // Every tick: none gives the camera its own frames back at once.
    ctx.camera.inject_frame(tick.inject_video ? tick.adj_video_frame : cv::Mat());
}

} // namespace stages

void video_layer(Tick& tick, RenderContext& ctx) {
    if (tick.adj_video_frame.empty() || tick.final.empty())
        return;
    const inputs::VideoLayer& layer = *ctx.in.video;
    const VideoPlacement placement{layer.video_scale, layer.video_stretch_x, layer.video_pan};
    cv::Mat video = tick.adj_video_frame;
    const double v_alpha = tick.video.alpha * layer.video_filter_alpha_val;
    if (!placement.is_identity()) {
        if (overlay_placed_video(tick.final, video, tick.video, v_alpha, placement,
                                 ctx.video_scratch))
            return;
        // Left: background, tracked or filtered. The last two feed the
        // picture already, and their fade reads no placed copy.
        if (tick.video.is_video_bg)
            video = place_video(video, tick.final, true, placement);
    }
    composite_video(tick.final, video, tick.live_mask, tick.cam_raw, tick.video, v_alpha);
}

void record_output(const cv::Mat& final, RenderContext& ctx) {
    const auto recorder = ctx.state.output_recorder.load();
    if (!recorder || !*recorder || final.empty())
        return;
    const cv::Size out = ctx.in.sizes->out;
    if (final.size() == out) {
        (*recorder)->offer(final, ctx.now());
    } else {
        cv::Mat sized;
        cv::resize(final, sized, out, 0, 0, cv::INTER_LINEAR);
        (*recorder)->offer(sized, ctx.now());
    }
}

} // namespace lumivane::render
