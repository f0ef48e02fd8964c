/*
 * Puts a video frame onto the output picture. The scaled, stretched and panned video is first cut
 * to the frame, and the cut is traced back to the source pixels that fill it. A plain placed
 * overlay goes through overlay_placed_video, which touches only that rectangle; composite_video
 * works on the whole frame and covers all four uses. Both change `final` in place, and both treat
 * an opacity up to 0.01 as off and one from 0.99 as full. Blends run in bands of rows, which works
 * because no blended pixel depends on its neighbours.
 */
#include "render/video_composite.h"

#include "effects/row_bands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace lumivane::render {

using effects::parallel_row_bands;

// Centres the video on the frame, moves it by the pan and clips it, then divides the clipped edges
// by the scale to find the source part. A 1280x720 video at scale 2 in a 1280x720 frame spans x
// from -640 to 1920; the visible part starts 640 pixels into the enlarged video, so the source is
// 640x360 at (320, 180).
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
    // The horizontal factor alone decides: scale 1.5 with stretch 0.5 gives 0.75, so nearest is
    // used although the rows are enlarged.
    g.interpolation = st < 1.0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    if (!(sx1 < sx2 && sy1 < sy2))
        return g;
    const int vx1 = sx1 - x1, vy1 = sy1 - y1;
    const int vx2 = vx1 + (sx2 - sx1), vy2 = vy1 + (sy2 - sy1);
    const int ox1 = std::max(0, static_cast<int>(vx1 / st));
    const int oy1 = std::max(0, static_cast<int>(vy1 / p.scale));
    const int ox2 = std::min(orig_w, static_cast<int>(vx2 / st));
    const int oy2 = std::min(orig_h, static_cast<int>(vy2 / p.scale));
    // Cutting to whole source pixels can leave nothing: at scale 8 the first 4 enlarged columns
    // end at source column 0. cv::resize refuses an empty source, so callers test `dest` before
    // using the rectangles.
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
        // A view into the canvas: when size and type already match, cv::resize writes through it
        // instead of allocating a new image.
        cv::Mat dest = canvas(g.dest);
        cv::resize(video(g.source), dest, g.dest.size(), 0, 0, g.interpolation);
    }
    return canvas;
}

namespace {

// Nearest-neighbour source offsets as cv::resize picks them: column
// floor(x * sw / dw), row floor(y * sh / dh), each cut to the last one.
struct NearestMap {
    std::vector<int> x_ofs; // bytes into a source row
    double ify = 1.0;
    int last_row = 0;
    NearestMap(cv::Size src, cv::Size dst, int pix_size) : x_ofs(dst.width) {
        // Dividing twice, not src / dst once, repeats the rounding of cv::resize, so both pick the
        // same column at exact boundaries. From 8 columns to 4 the step is 2, and with 3 bytes a
        // pixel the offsets are 0, 6, 12 and 18.
        const double ifx = 1.0 / (static_cast<double>(dst.width) / src.width);
        ify = 1.0 / (static_cast<double>(dst.height) / src.height);
        last_row = src.height - 1;
        for (int x = 0; x < dst.width; ++x)
            x_ofs[x] = std::min(cvFloor(x * ifx), src.width - 1) * pix_size;
    }
    int row(int y) const { return std::min(cvFloor(y * ify), last_row); }
};

} // namespace

void blend_over_in_bands(const cv::Mat& top, double v, cv::Mat& frame) {
    // One range cuts the band from both images, so the same row number must mean the same row of
    // the picture in each.
    CV_Assert(top.size() == frame.size() && top.type() == frame.type());
    // addWeighted is the same pixel by pixel wherever a band starts: the
    // worker threads take bands of rows.
    parallel_row_bands(frame.rows, [&](const cv::Range& rows) {
        cv::Mat band = frame.rowRange(rows);
        cv::addWeighted(top.rowRange(rows), v, band, 1.0 - v, 0.0, band);
    });
}

void blend_nearest_over(const cv::Mat& src, double v, cv::Mat& frame, cv::Mat& scratch) {
    CV_Assert(src.type() == CV_8UC3 && frame.type() == CV_8UC3);
    if (src.size() == frame.size()) { // cv::resize copies then
        blend_over_in_bands(src, v, frame);
        return;
    }
    // Allocated before the bands start, so that they all fill one buffer; create keeps the memory
    // when the size has not changed since the last call.
    scratch.create(frame.size(), CV_8UC3);
    const NearestMap map(src.size(), frame.size(), 3);
    // Each band of rows is picked and blended while it is in cache.
    parallel_row_bands(frame.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* s = src.ptr<uchar>(map.row(y));
            uchar* d = scratch.ptr<uchar>(y);
            for (int x = 0; x < scratch.cols; ++x, d += 3) {
                const uchar* p = s + map.x_ofs[x];
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            }
        }
        cv::Mat band = frame.rowRange(rows);
        cv::addWeighted(scratch.rowRange(rows), v, band, 1.0 - v, 0.0, band);
    });
}

// True means the plain overlay is finished, even when nothing was visible, so the caller must not
// composite again. False leaves the other uses to composite_video.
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
    // Bilinear output mixes neighbouring source rows, so the resize is done whole and only the
    // blend is split into bands.
    if (g.interpolation != cv::INTER_NEAREST) {
        cv::resize(video(g.source), scratch, g.dest.size(), 0, 0, g.interpolation);
        blend_over_in_bands(scratch, v, dest);
        return true;
    }
    blend_nearest_over(video(g.source), v, dest, scratch);
    return true;
}

namespace {

// Weighs the picture by the mask and the background by its inverse. With mask 128, picture 200 and
// background 100 the parts are 100 and 50, giving 150. At partial opacity the video is first mixed
// with the picture itself, so the background fades in.
void video_as_background(cv::Mat& final, const cv::Mat& video, const cv::Mat& live_mask, double v,
                         bool full) {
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
}

} // namespace

void composite_video(cv::Mat& final, const cv::Mat& video, const cv::Mat& live_mask,
                     const cv::Mat& cam_raw, const VideoSwitches& s, double v) {
    const bool full = v >= 0.99, off = v <= 0.01;
    if (s.is_video_bg) {
        if (off)
            return;
        const bool banded = final.type() == CV_8UC3 && video.type() == CV_8UC3 &&
                            video.size() == final.size() && live_mask.size() == final.size() &&
                            (live_mask.type() == CV_8UC1 || live_mask.type() == CV_8UC3);
        // Rows of the three images correspond only when their sizes agree; other combinations go
        // through in one piece.
        if (!banded) {
            video_as_background(final, video, live_mask, v, full);
            return;
        }
        // Every step works pixel by pixel: bands of rows go through all of
        // them on the worker threads, the mask widened a band at a time.
        parallel_row_bands(final.rows, [&](const cv::Range& rows) {
            cv::Mat band = final.rowRange(rows);
            video_as_background(band, video.rowRange(rows), live_mask.rowRange(rows), v, full);
        });
    } else if (s.is_video_tracked) {
        // The video already is the picture (or feeds the matting): the opacity
        // fades the processed output toward black.
        if (off)
            final.setTo(cv::Scalar::all(0));
        else if (!full)
            cv::convertScaleAbs(final, final, v, 0.0);
    } else if (s.is_video_filtered) {
        // Fades between the camera frame and the processed picture: at 0.25 a quarter is processed
        // and the rest raw. At full opacity `final` already is the result and stays untouched.
        if (off)
            cam_raw.copyTo(final);
        else if (!full)
            cv::addWeighted(final, v, cam_raw, 1.0 - v, 0.0, final);
    } else {
        if (full)
            video.copyTo(final);
        else if (!off)
            blend_over_in_bands(video, v, final);
    }
}

} // namespace lumivane::render
