#include "render/video_composite.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace lumivane::render {

PlacementGeometry video_placement_geometry(cv::Size frame, cv::Size video,
                                           const VideoPlacement& p) {
    PlacementGeometry g;
    const double st = p.scale * p.stretch_x;
    const int W = frame.width, H = frame.height;
    const int orig_w = video.width, orig_h = video.height;
    const int new_w = std::max(1, static_cast<int>(orig_w * st));
    const int new_h = std::max(1, static_cast<int>(orig_h * p.scale));
    const int x1 = W / 2 + p.pan.x - new_w / 2;
    const int y1 = H / 2 + p.pan.y - new_h / 2;
    const int x2 = x1 + new_w, y2 = y1 + new_h;
    const int sx1 = std::max(0, x1), sy1 = std::max(0, y1);
    const int sx2 = std::min(W, x2), sy2 = std::min(H, y2);
    g.interpolation = st < 1.0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    if (!(sx1 < sx2 && sy1 < sy2))
        return g;
    const int vx1 = sx1 - x1, vy1 = sy1 - y1;
    const int vx2 = vx1 + (sx2 - sx1), vy2 = vy1 + (sy2 - sy1);
    const int ox1 = std::max(0, static_cast<int>(vx1 / st));
    const int oy1 = std::max(0, static_cast<int>(vy1 / p.scale));
    const int ox2 = std::min(orig_w, static_cast<int>(vx2 / st));
    const int oy2 = std::min(orig_h, static_cast<int>(vy2 / p.scale));
    if (ox2 <= ox1 || oy2 <= oy1)
        return g;
    g.source = cv::Rect(ox1, oy1, ox2 - ox1, oy2 - oy1);
    g.dest = cv::Rect(sx1, sy1, sx2 - sx1, sy2 - sy1);
    return g;
}

cv::Mat place_video(const cv::Mat& video, const cv::Mat& final, bool bg_mode,
                    const VideoPlacement& placement) {
    cv::Mat canvas = bg_mode ? cv::Mat::zeros(final.size(), CV_8UC3) : final.clone();
    const PlacementGeometry g = video_placement_geometry(final.size(), video.size(), placement);
    if (!g.dest.empty()) {
        cv::Mat dest = canvas(g.dest);
        cv::resize(video(g.source), dest, g.dest.size(), 0, 0, g.interpolation);
    }
    return canvas;
}

bool overlay_placed_video(cv::Mat& final, const cv::Mat& video, const VideoSwitches& s, double v,
                          const VideoPlacement& placement, cv::Mat& scratch) {
    if (s.is_video_bg || s.is_video_tracked || s.is_video_filtered)
        return false;
    if (v <= 0.01)
        return true;
    const PlacementGeometry g = video_placement_geometry(final.size(), video.size(), placement);
    if (g.dest.empty())
        return true;
    cv::Mat dest = final(g.dest);
    if (v >= 0.99) {
        cv::resize(video(g.source), dest, g.dest.size(), 0, 0, g.interpolation);
        return true;
    }
    cv::resize(video(g.source), scratch, g.dest.size(), 0, 0, g.interpolation);
    cv::addWeighted(scratch, v, dest, 1.0 - v, 0.0, dest);
    return true;
}

void composite_video(cv::Mat& final, const cv::Mat& video, const cv::Mat& live_mask,
                     const cv::Mat& cam_raw, const VideoSwitches& s, double v) {
    const bool full = v >= 0.99, off = v <= 0.01;
    if (s.is_video_bg) {
        if (off)
            return;
        cv::Mat m3;
        if (live_mask.channels() == 1)
            cv::cvtColor(live_mask, m3, cv::COLOR_GRAY2BGR);
        else
            m3 = live_mask;
        cv::Mat inv_m3;
        cv::bitwise_not(m3, inv_m3);
        cv::Mat bg_mix;
        if (full)
            bg_mix = video;
        else
            cv::addWeighted(video, v, final, 1.0 - v, 0.0, bg_mix);
        cv::Mat fg_part, bg_part;
        cv::multiply(final, m3, fg_part, 1.0 / 255.0, CV_8U);
        cv::multiply(bg_mix, inv_m3, bg_part, 1.0 / 255.0, CV_8U);
        cv::add(fg_part, bg_part, final);
    } else if (s.is_video_tracked) {
        // The video already is the picture (or feeds the matting): the opacity
        // fades the processed output toward black.
        if (off)
            final.setTo(cv::Scalar::all(0));
        else if (!full)
            cv::convertScaleAbs(final, final, v, 0.0);
    } else if (s.is_video_filtered) {
        if (off)
            cam_raw.copyTo(final);
        else if (!full)
            cv::addWeighted(final, v, cam_raw, 1.0 - v, 0.0, final);
    } else {
        if (full)
            video.copyTo(final);
        else if (!off)
            cv::addWeighted(video, v, final, 1.0 - v, 0.0, final);
    }
}

} // namespace lumivane::render
