/*
 * Draws a live histogram of the three colour channels in the lower left corner of the frame. For
 * each channel the bins are counted, then optionally put on a log scale, smoothed, scaled by a
 * high percentile and turned into a polyline. The scratch object carries the buffers from channel
 * to channel and frame to frame, so one scratch must not serve two draws at once.
 */
#include "effects/histogram_panel.h"

#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

namespace {
constexpr int kW = 280, kH = 130, kMargin = 15;

int zoom_value(double z) {
    // int(), floor 10; past 256 every value behaves like 256.
    if (!std::isfinite(z))
        return 255;
    // Clamping comes before the integer conversion so that a huge zoom cannot overflow. The result
    // lies in 10..256: 3.2 gives 10 and 1000 gives 256.
    z = std::clamp(z, 0.0, 256.0);
    return std::max(10, static_cast<int>(common::py::to_int(z)));
}
} // namespace

HistogramPanel histogram_panel(int h) {
    return {kMargin, h - kH - kMargin, kMargin + kW, h - kMargin};
}

double percentile_linear(std::vector<float>& values, double q) {
    const std::size_t n = values.size();
    if (n == 0)
        return 0.0;
    // Sorts the caller's vector in place, so its order is lost.
    std::sort(values.begin(), values.end());
    const double quant = q / 100.0;
    // virtual index n*q + (1 + q*(1 - 1 - 1)) - 1, evaluated in this order
    const double vi = static_cast<double>(n) * quant + (1.0 + quant * (1.0 - 1.0 - 1.0)) - 1.0;
    double prev = std::floor(vi);
    const double gamma = vi - prev;
    auto idx = [n](double i) {
        return static_cast<std::size_t>(std::clamp(i, 0.0, static_cast<double>(n - 1)));
    };
    // For 0, 1, 2, 3, 10 and q = 98 the virtual index is 3.92, between 3 and 10, and the result is
    // 10 - 7 * 0.08 = 9.44. The clamp in idx matters at q = 100, where prev + 1 would lie past the
    // end.
    const float a = values[idx(prev)], b = values[idx(prev + 1)];
    const float diff = b - a;
    if (gamma >= 0.5)
        return static_cast<double>(b) - static_cast<double>(diff) * (1.0 - gamma);
    return static_cast<double>(a) + static_cast<double>(diff) * gamma;
}

void histogram_curve(const cv::Mat& counts, const HistogramParams& p, HistogramScratch& sc,
                     std::vector<cv::Point>& out) {
    const int zoom_val = zoom_value(p.zoom);
    const HistogramPanel panel = histogram_panel(p.h);
    cv::Mat& hist = sc.hist;
    counts.copyTo(hist);
    if (p.use_log)
        for (int i = 0; i < hist.rows; ++i)
            hist.at<float>(i) = std::log1p(hist.at<float>(i));
    // The counts form a single column, so a kernel 1 wide and 5 high smooths across neighbouring
    // bins.
    cv::GaussianBlur(hist, hist, cv::Size(1, 5), 0);

    const int ref_end = std::min(250, zoom_val);
    // The darkest five bins and those from 250 up are left out of the scale, so a spike of black
    // or white does not flatten the rest. As the zoom is at least 10, five or more values remain.
    sc.sorted.assign(hist.ptr<float>() + 5, hist.ptr<float>() + ref_end);
    double max_val = percentile_linear(sc.sorted, 98.0);
    // Happens when the measured bins are empty, and avoids a division by zero.
    if (max_val <= 0)
        max_val = 1;
    // The scale enters the float32 product as a float32 value.
    const float scale = static_cast<float>((kH - 15) / max_val);
    const int n = std::min(zoom_val, hist.rows);
    out.resize(n);
    const double start = panel.x1 + 5, stop = panel.x2 - 5;
    const double step = n > 1 ? (stop - start) / (n - 1) : 0.0;
    const float base = static_cast<float>(panel.y2 - 5);
    for (int i = 0; i < n; ++i) {
        float v = hist.at<float>(i) * scale;
        // The 98th percentile is drawn 115 px high; taller bins may rise 5 px more before they are
        // cut off at 120.
        v = std::min(static_cast<float>(kH - 10), std::max(0.0f, v));
        // The last point takes the end value itself, since a rounded product just below it would
        // truncate to the column before.
        const double x = (n > 1 && i == n - 1) ? stop : i * step + start;
        const float y = base - v;
        out[i] = {static_cast<int>(x), static_cast<int>(y)};
    }
}

void draw_live_histogram(cv::Mat& frame, const HistogramParams& p, HistogramScratch& sc) {
    const HistogramPanel panel = histogram_panel(p.h);
    // Backdrop: only the panel changes, so the weighted sum runs on its part
    // of the frame alone.
    const cv::Rect rect =
        cv::Rect(cv::Point(panel.x1, panel.y1), cv::Point(panel.x2 + 1, panel.y2 + 1)) &
        cv::Rect(0, 0, frame.cols, frame.rows);
    if (!rect.empty()) {
        cv::Mat roi = frame(rect);
        sc.black.create(roi.size(), roi.type());
        sc.black.setTo(cv::Scalar::all(0));
        cv::addWeighted(sc.black, 0.55, roi, 0.45, 0, roi);
    }
    cv::rectangle(frame, {panel.x1, panel.y1}, {panel.x2, panel.y2}, cv::Scalar(180, 180, 180), 1);
    for (double ref : {0.25, 0.5, 0.75}) {
        const int ref_y = panel.y2 - static_cast<int>(common::py::to_int(kH * ref));
        cv::line(frame, {panel.x1 + 5, ref_y}, {panel.x2 - 5, ref_y}, cv::Scalar(80, 80, 80), 1);
    }
    static const cv::Scalar colours[3] = {{255, 10, 10}, {10, 255, 10}, {10, 10, 255}};
    const int hist_size = 256;
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    for (int i = 0; i < 3; ++i) {
        // Counting reads the frame as drawn so far, including the backdrop and the curves of
        // earlier channels, so moving this step changes the curves.
        cv::calcHist(&frame, 1, &i, cv::Mat(), sc.counts, 1, &hist_size, ranges);
        histogram_curve(sc.counts, p, sc, sc.points);
        cv::polylines(frame, sc.points, false, colours[i], 1, cv::LINE_AA);
    }
}

} // namespace lumivane::effects
