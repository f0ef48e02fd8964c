/*
 * Converts between three frames of reference: the whole picture, a turned region of it, and a
 * model's input tensor. On the detection side, raw scores and boxes are decoded against anchors,
 * merged where they overlap, freed of letterbox margins and turned into regions. On the landmark
 * side, a region is cropped into a tensor, and the points read from it are projected back and
 * bounded to give another region. Positions and sizes are normalised to width and height
 * separately, so angles and squares are worked out in pixels. The functions keep no state between
 * calls.
 */
#include "landmarks/geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace lumivane::tracking::landmarks {

namespace {
constexpr float kPi = 3.14159265358979f;
// Wrist and the bases of the fingers: they move less between frames than
// the tips, so the region from them keeps its size while fingers bend.
constexpr int kStableHandPoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
} // namespace

// Anchors come out row by row, then column by column, then box by box. decode_detections pairs
// them with the model's values by index, so this order has to match the model's. For 128 × 128
// with strides 8, 16, 16, 16: 16 × 16 cells with 2 boxes make 512, 8 × 8 cells with 6 make 384,
// together 896.
std::vector<Anchor> ssd_anchors(const AnchorOptions& o) {
    std::vector<Anchor> anchors;
    // With fixed anchor sizes only the grid matters, not the layer scales.
    const int layers = static_cast<int>(o.strides.size());
    int layer = 0;
    while (layer < layers) {
        // Consecutive layers of one stride put all their boxes on one grid.
        int per_cell = 0;
        int last = layer;
        while (last < layers && o.strides[last] == o.strides[layer]) {
            per_cell += 2; // aspect ratio 1 and the interpolated scale
            ++last;
        }
        const int stride = o.strides[layer];
        // Rounding up gives a partly covered cell at the edge its anchors too: 100 / 16 = 6.25
        // makes 7 rows. The cast to float prevents integer division from dropping the fraction
        // first.
        const int rows = static_cast<int>(std::ceil(float(o.input_height) / stride));
        const int cols = static_cast<int>(std::ceil(float(o.input_width) / stride));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                for (int k = 0; k < per_cell; ++k)
                    anchors.push_back({(x + o.offset_x) / cols, (y + o.offset_y) / rows, 1.f, 1.f});
        // Continues after the whole run of equal strides, whose boxes are already placed.
        layer = last;
    }
    return anchors;
}

// Each anchor owns values_per_anchor floats: centre x and y, width, height, then an x, y pair per
// keypoint. With six keypoints that takes 4 + 12 = 16. Results are normalised to the model's
// input, margins included.
std::vector<Detection> decode_detections(const float* boxes, int values_per_anchor,
                                         const float* logits, const std::vector<Anchor>& anchors,
                                         const DecodeOptions& o) {
    std::vector<Detection> out;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        // Clipping keeps exp() from overflowing on extreme logits.
        const float logit = std::clamp(logits[i], -o.score_clip, o.score_clip);
        const float score = 1.f / (1.f + std::exp(-logit));
        // Written as a negation so that a NaN score is dropped as well; the size test below does
        // the same.
        if (!(score >= o.min_score))
            continue;
        const float* v = boxes + i * values_per_anchor;
        const Anchor& a = anchors[i];
        // Offsets are in units of 1 / scale from the anchor's centre: with scale 128 and anchor
        // width 1, a value of 32 moves a centre at 0.5 to 0.75.
        const float xc = v[0] / o.scale * a.w + a.x_center;
        const float yc = v[1] / o.scale * a.h + a.y_center;
        const float w = v[2] / o.scale * a.w;
        const float h = v[3] / o.scale * a.h;
        if (!(w > 0 && h > 0))
            continue;
        Detection d;
        d.xmin = xc - w / 2;
        d.ymin = yc - h / 2;
        d.width = w;
        d.height = h;
        d.score = score;
        for (int k = 0; k < o.num_keypoints; ++k)
            d.keypoints.emplace_back(v[4 + 2 * k] / o.scale * a.w + a.x_center,
                                     v[5 + 2 * k] / o.scale * a.h + a.y_center);
        out.push_back(std::move(d));
    }
    return out;
}

float box_iou(const Detection& a, const Detection& b) {
    const float x0 = std::max(a.xmin, b.xmin), y0 = std::max(a.ymin, b.ymin);
    const float x1 = std::min(a.xmin + a.width, b.xmin + b.width);
    const float y1 = std::min(a.ymin + a.height, b.ymin + b.height);
    if (x1 <= x0 || y1 <= y0)
        return 0;
    const float inter = (x1 - x0) * (y1 - y0);
    const float uni = a.width * a.height + b.width * b.height - inter;
    return uni > 0 ? inter / uni : 0;
}

// Instead of discarding the weaker boxes of a cluster, averages them into the best one, weighted
// by score: left edges 0.10 at score 0.9 and 0.14 at 0.6 give 0.174 / 1.5 = 0.116. The merged
// detection keeps the best score.
std::vector<Detection> weighted_nms(std::vector<Detection> dets, float threshold) {
    std::stable_sort(dets.begin(), dets.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> out;
    std::vector<Detection> rest;
    while (!dets.empty()) {
        const Detection& best = dets.front();
        float total = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::vector<cv::Point2f> kps(best.keypoints.size());
        rest.clear();
        for (const Detection& d : dets) {
            // Overlap is measured against the best box, not the growing average. The address test
            // keeps the best box in its own cluster even when its area is zero; without it such a
            // box would return to rest each round and the loop would not end.
            if (box_iou(best, d) <= threshold && &d != &best) {
                rest.push_back(d);
                continue;
            }
            total += d.score;
            x0 += d.xmin * d.score;
            y0 += d.ymin * d.score;
            x1 += (d.xmin + d.width) * d.score;
            y1 += (d.ymin + d.height) * d.score;
            for (std::size_t k = 0; k < kps.size() && k < d.keypoints.size(); ++k)
                kps[k] += d.keypoints[k] * d.score;
        }
        Detection merged = best;
        // When the scores add up to zero there is no average, and the best box stays as it was.
        if (total > 0) {
            merged.xmin = x0 / total;
            merged.ymin = y0 / total;
            merged.width = (x1 - x0) / total;
            merged.height = (y1 - y0) / total;
            for (std::size_t k = 0; k < kps.size(); ++k)
                merged.keypoints[k] = kps[k] / total;
        }
        out.push_back(std::move(merged));
        // rest was filled in order, so it is still sorted by score. The swap invalidates what best
        // refers to, hence the copy into merged beforehand.
        dets.swap(rest);
    }
    return out;
}

// Positions lose the margin and are stretched, sizes are only stretched. With top and bottom at
// 0.125, a ymin of 0.25 becomes 0.125 / 0.75, about 0.167, and a height of 0.375 becomes 0.5. The
// margins of one axis must add up to less than 1.
void remove_letterbox(Detection& d, const Letterbox& p) {
    const float sx = 1.f - p.left - p.right, sy = 1.f - p.top - p.bottom;
    d.xmin = (d.xmin - p.left) / sx;
    d.ymin = (d.ymin - p.top) / sy;
    d.width /= sx;
    d.height /= sy;
    for (auto& k : d.keypoints)
        k = {(k.x - p.left) / sx, (k.y - p.top) / sy};
}

// Wraps an angle into the range from -π to π by removing whole turns: 3π/2 becomes -π/2.
float normalize_radians(float a) {
    return a - 2 * kPi * std::floor((a + kPi) / (2 * kPi));
}

// The rotation is what brings the line from keypoint start to keypoint end to target_angle. If
// either keypoint is missing, the rectangle keeps its default rotation.
NormRect detection_to_rect(const Detection& d, int start, int end, float target_angle,
                           cv::Size image) {
    NormRect r;
    r.x_center = d.xmin + d.width / 2;
    r.y_center = d.ymin + d.height / 2;
    r.width = d.width;
    r.height = d.height;
    if (start < int(d.keypoints.size()) && end < int(d.keypoints.size())) {
        const float x0 = d.keypoints[start].x * image.width,
                    y0 = d.keypoints[start].y * image.height;
        const float x1 = d.keypoints[end].x * image.width, y1 = d.keypoints[end].y * image.height;
        // Picture y grows downwards, so it is negated for the usual angle sense. With target 0 and
        // the end point 10 pixels right of and 10 below the start, atan2 gives -π/4 and the
        // rotation is π/4, clockwise on screen.
        r.rotation = normalize_radians(target_angle - std::atan2(-(y1 - y0), x1 - x0));
    }
    return r;
}

// The order matters: the shift is measured in the original size, then the sides are made equal,
// then scaled. In a 400 × 200 picture, a 200 × 100 pixel box squared and scaled by 1.5 has a side
// of 300 pixels, stored as width 0.75 and height 1.5.
NormRect transform_rect(const NormRect& in, const RectTransform& t, cv::Size image) {
    NormRect r = in;
    const float W = float(image.width), H = float(image.height);
    const float c = std::cos(r.rotation), s = std::sin(r.rotation);
    // Shifts are along the rectangle's own axes, in pixels so turning is exact.
    const float sx = r.width * W * t.shift_x, sy = r.height * H * t.shift_y;
    r.x_center += (sx * c - sy * s) / W;
    r.y_center += (sx * s + sy * c) / H;
    if (t.square_long) {
        const float side = std::max(r.width * W, r.height * H);
        r.width = side / W;
        r.height = side / H;
    }
    r.width *= t.scale_x;
    r.height *= t.scale_y;
    return r;
}

NormRect hand_landmarks_rect(const std::array<NormalizedLandmark, 21>& lm, cv::Size image) {
    const float W = float(image.width), H = float(image.height);
    // Wrist, then the index (5), middle (9) and ring (13) finger bases.
    const float x0 = lm[0].x * W, y0 = lm[0].y * H;
    // The hand's direction runs from the wrist to a blend of finger bases: half middle, a quarter
    // each index and ring. Fingers pointing up give rotation 0, pointing right π/2.
    const float x1 = ((lm[5].x + lm[13].x) / 2 + lm[9].x) / 2 * W;
    const float y1 = ((lm[5].y + lm[13].y) / 2 + lm[9].y) / 2 * H;
    const float rotation = normalize_radians(kPi / 2 - std::atan2(-(y1 - y0), x1 - x0));
    const float back = -rotation;

    // This first, upright box only supplies a pivot. The second pass turns the points back about
    // it and measures the box along the hand's own axes.
    float minx = std::numeric_limits<float>::max(), miny = minx, maxx = -minx, maxy = -minx;
    for (int i : kStableHandPoints) {
        const auto& p = lm[i];
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    const float acx = (minx + maxx) / 2, acy = (miny + maxy) / 2;
    const float cb = std::cos(back), sb = std::sin(back);
    // The limits start afresh because the second pass works in pixels relative to the pivot, not
    // in normalised positions.
    minx = miny = std::numeric_limits<float>::max();
    maxx = maxy = -minx;
    for (int i : kStableHandPoints) {
        const auto& p = lm[i];
        const float ox = (p.x - acx) * W, oy = (p.y - acy) * H;
        const float px = ox * cb - oy * sb, py = ox * sb + oy * cb;
        minx = std::min(minx, px), maxx = std::max(maxx, px);
        miny = std::min(miny, py), maxy = std::max(maxy, py);
    }
    const float pcx = (minx + maxx) / 2, pcy = (miny + maxy) / 2;
    const float c = std::cos(rotation), s = std::sin(rotation);
    NormRect r;
    // The turned box is seldom centred on the pivot, so its centre is rotated back into the
    // picture's axes before being added to it.
    r.x_center = (pcx * c - pcy * s) / W + acx;
    r.y_center = (pcx * s + pcy * c) / H + acy;
    r.width = (maxx - minx) / W;
    r.height = (maxy - miny) / H;
    r.rotation = rotation;
    return r;
}

// Bounds the landmarks with an upright box and borrows detection_to_rect for the angle, by way of
// two keypoints. The list must not be empty, as the limits start inverted.
NormRect face_landmarks_rect(const std::vector<NormalizedLandmark>& lm, int start, int end,
                             cv::Size image) {
    Detection d;
    float minx = std::numeric_limits<float>::max(), miny = minx, maxx = -minx, maxy = -minx;
    for (const auto& p : lm) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    d.xmin = minx;
    d.ymin = miny;
    d.width = maxx - minx;
    d.height = maxy - miny;
    d.keypoints.resize(std::max(start, end) + 1);
    // If the list is too short for start or end, both keypoints stay at the origin and the
    // rotation comes out as 0.
    if (int(lm.size()) > std::max(start, end)) {
        d.keypoints[start] = {lm[start].x, lm[start].y};
        d.keypoints[end] = {lm[end].x, lm[end].y};
    }
    return detection_to_rect(d, start, end, 0.f, image);
}

// Compares the rectangles as if upright; their rotation is ignored.
float rect_iou(const NormRect& a, const NormRect& b) {
    const float ax0 = a.x_center - a.width / 2, ax1 = a.x_center + a.width / 2;
    const float ay0 = a.y_center - a.height / 2, ay1 = a.y_center + a.height / 2;
    const float bx0 = b.x_center - b.width / 2, bx1 = b.x_center + b.width / 2;
    const float by0 = b.y_center - b.height / 2, by1 = b.y_center + b.height / 2;
    const float w = std::min(ax1, bx1) - std::max(ax0, bx0);
    const float h = std::min(ay1, by1) - std::max(ay0, by0);
    if (w <= 0 || h <= 0)
        return 0;
    const float inter = w * h;
    const float uni = a.width * a.height + b.width * b.height - inter;
    return uni > 0 ? inter / uni : 0;
}

// Later rectangles win: each one added first removes those it overlaps by more than threshold,
// within a list as well as between the two. With threshold 0.5, a rectangle in then that overlaps
// one in first by 0.6 replaces it.
std::vector<NormRect> associate(const std::vector<NormRect>& first,
                                const std::vector<NormRect>& then, float threshold) {
    std::vector<NormRect> kept;
    auto add = [&](const NormRect& r) {
        std::erase_if(kept, [&](const NormRect& k) { return rect_iou(k, r) > threshold; });
        kept.push_back(r);
    };
    for (const auto& r : first)
        add(r);
    for (const auto& r : then)
        add(r);
    return kept;
}

// Returns the margins as fractions of the output, for remove_letterbox or project_landmarks to
// take out again. The caller's region is not widened.
Letterbox crop_to_tensor(const cv::Mat& rgb, const NormRect& roi_in, const CropOptions& o,
                         cv::Mat& dst) {
    NormRect roi = roi_in;
    Letterbox pad;
    const float W = float(rgb.cols), H = float(rgb.rows);
    float w_px = roi.width * W, h_px = roi.height * H;
    if (o.keep_aspect && w_px > 0 && h_px > 0) {
        const float tensor_aspect = float(o.height) / o.width;
        const float roi_aspect = h_px / w_px;
        // The shorter direction is extended rather than the picture stretched: a 200 × 100 pixel
        // region for a square output gets margins of 0.25 above and below and is read as 200 ×
        // 200.
        if (tensor_aspect > roi_aspect) {
            const float v = (1 - roi_aspect / tensor_aspect) / 2;
            pad.top = pad.bottom = v;
            h_px = w_px * tensor_aspect;
        } else {
            const float hz = (1 - tensor_aspect / roi_aspect) / 2;
            pad.left = pad.right = hz;
            w_px = h_px / tensor_aspect;
        }
    }
    // Output (u, v) in [0, width] × [0, height] → picture pixels; the corners of
    // the region land on the corners of the output.
    const float c = std::cos(roi.rotation), s = std::sin(roi.rotation);
    const float cx = roi.x_center * W, cy = roi.y_center * H;
    const float ax = w_px / o.width, ay = h_px / o.height;
    // The last column is chosen so that the middle of the output falls on the region's centre.
    cv::Matx23f inv(c * ax, -s * ay, cx - c * w_px / 2 + s * h_px / 2, //
                    s * ax, c * ay, cy - s * w_px / 2 - c * h_px / 2);
    // warpAffine samples at pixel centres, which sit half a pixel into each cell.
    inv(0, 2) += (inv(0, 0) + inv(0, 1)) * 0.5f - 0.5f;
    // With two picture pixels per output pixel and no turn, each row's correction is 1 - 0.5 =
    // 0.5: output pixel 0 samples midway between the picture pixels 0 and 1 that it covers.
    inv(1, 2) += (inv(1, 0) + inv(1, 1)) * 0.5f - 0.5f;
    cv::Mat crop;
    // The matrix already leads from output to picture; without WARP_INVERSE_MAP OpenCV would
    // invert it first.
    cv::warpAffine(rgb, crop, inv, cv::Size(o.width, o.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   o.zero_border ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar::all(0));
    // Maps bytes linearly onto the model's range: for -1 to 1, 0 becomes -1 and 255 becomes 1.
    crop.convertTo(dst, CV_32F, (o.range_max - o.range_min) / 255.0, o.range_min);
    return pad;
}

// roi must be the region given to crop_to_tensor, and p the margins it returned.
void project_landmarks(std::vector<NormalizedLandmark>& lm, const Letterbox& p, const NormRect& roi,
                       cv::Size image) {
    const float W = float(image.width), H = float(image.height);
    const float sx = 1.f - p.left - p.right, sy = 1.f - p.top - p.bottom;
    const float c = std::cos(roi.rotation), s = std::sin(roi.rotation);
    const float w_px = roi.width * W, h_px = roi.height * H;
    for (auto& q : lm) {
        // Measures from the region's centre once the margins are gone: with a top and bottom of
        // 0.25, y = 0.75 becomes 0.5, the region's lower edge.
        const float x = (q.x - p.left) / sx - 0.5f, y = (q.y - p.top) / sy - 0.5f;
        const float ox = x * w_px, oy = y * h_px;
        q.x = roi.x_center + (ox * c - oy * s) / W;
        q.y = roi.y_center + (ox * s + oy * c) / H;
        // Depth follows the width, as x does, and is not affected by the turn: without margins,
        // 0.1 in a region 0.4 wide becomes 0.04.
        q.z = q.z / sx * roi.width;
    }
}

} // namespace lumivane::tracking::landmarks
