#include "effects/subject_edges.h"

#include "effects/row_bands.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace lumivane::effects {

bool edges_enabled(bool switched_on, const EdgeParams& p) {
    return switched_on && p.alpha > 0.01;
}

int edge_blur_kernel(double sigma) {
    if (!(sigma > 0.1))
        return 0;
    return static_cast<int>(2 * std::ceil(2 * sigma) + 1);
}

std::array<double, 3> edge_colour_gains(const std::array<int, 3>& bgr, double alpha) {
    return {bgr[0] / 255.0 * alpha, bgr[1] / 255.0 * alpha, bgr[2] / 255.0 * alpha};
}

namespace {

int whole(double v) {
    return static_cast<int>(std::trunc(v));
}

// Mean of the absolute derivatives, each saturated to 8 bits first.
void gradient_mean(EdgeScratch& s, cv::Mat& edges) {
    cv::convertScaleAbs(s.gx, s.ax);
    cv::convertScaleAbs(s.gy, s.ay);
    cv::addWeighted(s.ax, 0.5, s.ay, 0.5, 0, edges);
}

// Colour mode: frame += the smoothed edge times each channel's gain, inside
// the subject, saturated. The products come from tables made by the same
// conversion a whole picture would go through, so the rounding is its own.
class ColouredEdges {
public:
    explicit ColouredEdges(const EdgeParams& p) {
        const auto gains = edge_colour_gains(p.color_bgr, p.alpha);
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i)
            ramp.at<uchar>(i) = static_cast<uchar>(i);
        for (int c = 0; c < 3; ++c)
            ramp.convertTo(lut_[c], CV_8U, gains[static_cast<size_t>(c)]);
    }
    // Rows `rows` of the frame; `inside` is read as a byte mask (above 127).
    void add(cv::Mat& frame, const cv::Mat& inside, const cv::Mat& smoothed,
             const cv::Range& rows) const {
        const uchar* lb = lut_[0].ptr<uchar>();
        const uchar* lg = lut_[1].ptr<uchar>();
        const uchar* lr = lut_[2].ptr<uchar>();
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = inside.ptr<uchar>(y);
            const uchar* e = smoothed.ptr<uchar>(y);
            uchar* px = frame.ptr<uchar>(y);
            for (int x = 0; x < frame.cols; ++x) {
                const uchar v = in[x] > 127 ? e[x] : 0;
                if (v == 0)
                    continue;
                uchar* q = px + 3 * x;
                q[0] = cv::saturate_cast<uchar>(q[0] + lb[v]);
                q[1] = cv::saturate_cast<uchar>(q[1] + lg[v]);
                q[2] = cv::saturate_cast<uchar>(q[2] + lr[v]);
            }
        }
    }

private:
    cv::Mat lut_[3];
};

} // namespace

void detect_edges(const cv::Mat& gray, const EdgeParams& p, EdgeScratch& s, cv::Mat& edges) {
    const int e_min = whole(p.e_min);
    bool gradient = true;
    if (p.method == "Sobel") {
        cv::Sobel(gray, s.gx, CV_16S, 1, 0, 3);
        cv::Sobel(gray, s.gy, CV_16S, 0, 1, 3);
        gradient_mean(s, edges);
    } else if (p.method == "Scharr") {
        cv::Scharr(gray, s.gx, CV_16S, 1, 0);
        cv::Scharr(gray, s.gy, CV_16S, 0, 1);
        gradient_mean(s, edges);
    } else if (p.method == "Laplacian") {
        cv::Laplacian(gray, s.gx, CV_16S, 3);
        cv::convertScaleAbs(s.gx, edges);
    } else {
        // Canny, and any other name with the upper threshold fixed at 150.
        const int e_max = p.method == "Canny" ? whole(p.e_max) : 150;
        cv::Canny(gray, edges, e_min, e_max, 3, false);
        gradient = false;
    }
    if (gradient && e_min > 0)
        cv::threshold(edges, edges, e_min, 255, cv::THRESH_TOZERO);
    const int thick = whole(p.thick);
    if (thick > 1) {
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, {thick, thick});
        cv::dilate(edges, edges, kernel);
    }
}

void subject_mask_u8(const cv::Mat& mask, cv::Mat& out) {
    if (mask.depth() == CV_32F || mask.depth() == CV_64F)
        cv::compare(mask, 0.5, out, cv::CMP_GT);
    else
        cv::compare(mask, 127, out, cv::CMP_GT);
}

void draw_subject_edges(cv::Mat& frame, const cv::Mat& mask, const EdgeParams& p, EdgeScratch& s) {
    if (frame.type() != CV_8UC3)
        throw std::invalid_argument("the frame must be 8-bit BGR");
    if (mask.size() != frame.size() || mask.channels() != 1)
        throw std::invalid_argument("the mask (" + std::to_string(mask.cols) + "x" +
                                    std::to_string(mask.rows) + ") does not fit the frame (" +
                                    std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
                                    ")");

    cv::cvtColor(frame, s.gray, cv::COLOR_BGR2GRAY);
    if (const int k = edge_blur_kernel(p.sigma))
        cv::GaussianBlur(s.gray, s.gray, {k, k}, p.sigma, p.sigma);
    detect_edges(s.gray, p, s, s.edges);

    // Running average of the edge picture; a new size starts from nothing.
    if (s.acc.empty() || s.acc.size() != s.edges.size() || s.acc.type() != CV_32FC1)
        s.acc = cv::Mat::zeros(s.edges.size(), CV_32FC1);
    const bool smoothing = p.smooth > 0.01;
    if (smoothing)
        s.smoothed.create(s.edges.size(), CV_8UC1);
    const cv::Mat* smoothed = smoothing ? &s.smoothed : &s.edges;
    // Byte masks are read as they are (inside above 127); others through the
    // 0/255 subject mask.
    const cv::Mat* inside = &mask;
    if (!p.bw && mask.depth() != CV_8U) {
        subject_mask_u8(mask, s.subject);
        inside = &s.subject;
    }
    std::optional<ColouredEdges> colour;
    if (!p.bw)
        colour.emplace(p);
    // Each row of the average, of its 8-bit picture and of the colour mode
    // depends on that row alone: bands of rows on the worker threads.
    parallel_rows(frame.rows, [&](const cv::Range& rows) {
        cv::Mat acc = s.acc.rowRange(rows);
        if (smoothing) {
            cv::accumulateWeighted(s.edges.rowRange(rows), acc, 1.0 - p.smooth);
            cv::Mat out = s.smoothed.rowRange(rows);
            acc.convertTo(out, CV_8U);
        } else {
            s.edges.rowRange(rows).convertTo(acc, CV_32F);
        }
        if (colour)
            colour->add(frame, *inside, *smoothed, rows);
    });
    if (colour)
        return;

    subject_mask_u8(mask, s.subject);
    s.subj_edges.create(frame.size(), CV_8UC1);
    s.subj_edges.setTo(0);
    smoothed->copyTo(s.subj_edges, s.subject);

    const cv::Scalar bg = p.invert ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0);
    const cv::Scalar fg = p.invert ? cv::Scalar(0, 0, 0) : cv::Scalar(220, 220, 220);
    if (p.bw_alpha >= 0.99) {
        frame.setTo(bg, s.subject);
        frame.setTo(fg, s.subj_edges);
    } else {
        s.layer.create(frame.size(), CV_8UC3);
        s.layer.setTo(cv::Scalar::all(0));
        s.layer.setTo(bg, s.subject);
        s.layer.setTo(fg, s.subj_edges);
        cv::addWeighted(frame, 1.0 - p.bw_alpha, s.layer, p.bw_alpha, 0, s.blended);
        s.blended.copyTo(frame, s.subject);
    }
}

} // namespace lumivane::effects
