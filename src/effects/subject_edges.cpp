#include "effects/subject_edges.h"

#include "effects/row_bands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace lumivane::effects {

bool edges_enabled(bool switched_on, const EdgeParams& p) {
    return switched_on && p.edge_subj_alpha > 0.01;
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
        const auto gains = edge_colour_gains(p.edge_color_bgr, p.edge_subj_alpha);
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
            auto put = [&](int x, uchar v) {
                uchar* q = px + 3 * x;
                q[0] = cv::saturate_cast<uchar>(q[0] + lb[v]);
                q[1] = cv::saturate_cast<uchar>(q[1] + lg[v]);
                q[2] = cv::saturate_cast<uchar>(q[2] + lr[v]);
            };
            // Sixteen pixels at a time: skipped together where none has an
            // edge, otherwise added without a test each (0 adds nothing),
            // which a busy subject's scattered edges would mispredict.
            const int w = frame.cols;
            int x = 0;
            for (; x + 16 <= w; x += 16) {
                uchar v[16];
                for (int i = 0; i < 16; ++i)
                    v[i] = in[x + i] > 127 ? e[x + i] : 0;
                std::uint64_t lo, hi;
                std::memcpy(&lo, v, 8);
                std::memcpy(&hi, v + 8, 8);
                if (!(lo | hi))
                    continue;
                for (int i = 0; i < 16; ++i)
                    put(x + i, v[i]);
            }
            for (; x < w; ++x)
                if (const uchar v = in[x] > 127 ? e[x] : 0)
                    put(x, v);
        }
    }

private:
    cv::Mat lut_[3];
};

// The detection runs in bands of rows, each band computing the grey picture,
// the blur and the derivatives of a few rows more on either side than it
// keeps: the kept rows see their true neighbours, and at the frame's top and
// bottom the band's own edge is the frame's, so every kept row equals the
// whole-frame computation. Canny's non-maximum suppression is done here
// rather than in cv::Canny: its tests on the noisy pictures of the tick are
// branches the processor cannot predict, while here they are selects.

// Classes of the Canny map, as the hysteresis reads them.
constexpr uchar kMaybe = 0, kNone = 1, kEdge = 2;

// tan(22.5 degrees) in 15-bit fixed point, as OpenCV's Canny uses it.
constexpr int kTan22 = 13573;

struct Bands {
    int count;
    int rows;
    cv::Range band(int i) const { return {rows * i / count, rows * (i + 1) / count}; }
};

Bands bands_for(int rows) {
    // Up to three bands a thread: a late thread on a loaded machine still
    // finds work, and the margins stay a small share of each band.
    const int threads = std::max(1, cv::getNumThreads());
    return {std::clamp(rows / 48, 1, 3 * threads), rows};
}

// Blurred grey of frame rows [lo, hi), row lo first (a view of the band's
// buffers).
cv::Mat blurred_gray(const cv::Mat& frame, int lo, int hi, const EdgeParams& p, EdgeBand& b) {
    const int k = edge_blur_kernel(p.edge_sigma);
    const int r = k / 2;
    const int glo = std::max(0, lo - r), ghi = std::min(frame.rows, hi + r);
    cv::cvtColor(frame.rowRange(glo, ghi), b.gray, cv::COLOR_BGR2GRAY);
    if (k == 0)
        return b.gray;
    // A whole matrix (not a view) keeps OpenCV on its exact fixed-point
    // blur, the one the whole frame goes through.
    cv::GaussianBlur(b.gray, b.blurred, {k, k}, p.edge_sigma, p.edge_sigma);
    return b.blurred.rowRange(lo - glo, hi - glo);
}

// 3x3 Sobel derivatives of one row and |dx| + |dy|, the borders replicated
// (as Canny takes them). `v` and `d` hold w + 2 values.
inline void sobel_row(const uchar* up, const uchar* at, const uchar* down, int w, short* v,
                      short* d, short* dx, short* dy, short* mag) {
    for (int x = 0; x < w; ++x) {
        v[x + 1] = static_cast<short>(up[x] + 2 * at[x] + down[x]);
        d[x + 1] = static_cast<short>(down[x] - up[x]);
    }
    v[0] = v[1];
    v[w + 1] = v[w];
    d[0] = d[1];
    d[w + 1] = d[w];
    for (int x = 0; x < w; ++x) {
        const short gx = static_cast<short>(v[x + 2] - v[x]);
        const short gy = static_cast<short>(d[x] + 2 * d[x + 1] + d[x + 2]);
        dx[x] = gx;
        dy[x] = gy;
        mag[x] = static_cast<short>(std::abs(gx) + std::abs(gy));
    }
}

// Non-maximum suppression and the two thresholds of one row: the magnitude
// must beat its neighbours across the edge (strictly on one side), with the
// direction taken as OpenCV's fixed point takes it. Everything fits 16 bits
// (|dx|, |dy| <= 1020), so a vector holds sixteen pixels: with
// f = floor(|dx| * tan22 / 2^15), |dy| * 2^15 < |dx| * tan22 is
// "|dx| > 0 and |dy| <= f" (the product's remainder is never 0 for
// 0 < |dx| < 2^15), and |dy| * 2^15 > |dx| * (tan22 + 2^16) is
// "|dy| > 2 |dx| + f". Thresholds come clamped to [-1, 2041].
inline void suppress_row(const short* dx, const short* dy, const short* up, const short* at,
                         const short* down, int w, short low, short high, uchar* out) {
    // Bitwise rather than logical operators: no branch, so the loop is
    // vectorised.
    for (int x = 0; x < w; ++x) {
        const short m = at[x];
        const short gx = dx[x], gy = dy[x];
        const short ax = static_cast<short>(gx < 0 ? -gx : gx);
        const short ay = static_cast<short>(gy < 0 ? -gy : gy);
        const short f = static_cast<short>((2 * ax * kTan22) >> 16);
        const short across = (m > at[x - 1]) & (m >= at[x + 1]);
        const short along = (m > up[x]) & (m >= down[x]);
        const short same = (m > up[x - 1]) & (m > down[x + 1]);
        const short opposite = (m > up[x + 1]) & (m > down[x - 1]);
        const short flat = (ax > 0) & (ay <= f);
        const short steep = ay > 2 * ax + f;
        const short mixed = (gx ^ gy) < 0;
        const short peak = (flat & across) | (~flat & steep & along) |
                           (~flat & ~steep & ((mixed & opposite) | (~mixed & same)));
        const short maybe = (m > low) & peak & 1;
        out[x] = static_cast<uchar>(1 - maybe + 2 * (maybe & (m > high)));
    }
}

using SobelRow = void (*)(const uchar*, const uchar*, const uchar*, int, short*, short*, short*,
                          short*, short*);
using SuppressRow = void (*)(const short*, const short*, const short*, const short*, const short*,
                             int, short, short, uchar*);

void sobel_row_base(const uchar* up, const uchar* at, const uchar* down, int w, short* v, short* d,
                    short* dx, short* dy, short* mag) {
    sobel_row(up, at, down, w, v, d, dx, dy, mag);
}
void suppress_row_base(const short* dx, const short* dy, const short* up, const short* at,
                       const short* down, int w, short low, short high, uchar* out) {
    suppress_row(dx, dy, up, at, down, w, low, high, out);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void sobel_row_avx2(const uchar* up, const uchar* at,
                                                    const uchar* down, int w, short* v, short* d,
                                                    short* dx, short* dy, short* mag) {
    sobel_row(up, at, down, w, v, d, dx, dy, mag);
}
__attribute__((target("avx2"))) void suppress_row_avx2(const short* dx, const short* dy,
                                                       const short* up, const short* at,
                                                       const short* down, int w, short low,
                                                       short high, uchar* out) {
    suppress_row(dx, dy, up, at, down, w, low, high, out);
}
#endif

struct CannyRows {
    SobelRow sobel = &sobel_row_base;
    SuppressRow suppress = &suppress_row_base;
    CannyRows() {
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) {
            sobel = &sobel_row_avx2;
            suppress = &suppress_row_avx2;
        }
#endif
    }
};

const CannyRows& canny_rows() {
    static const CannyRows rows;
    return rows;
}

// A threshold as the 16-bit suppression compares it: magnitudes lie in
// [0, 2040], so the outcome of every comparison is kept.
short clamped(int threshold) {
    return static_cast<short>(std::clamp(threshold, -1, 2041));
}

// Canny's classes of rows `rows` into `classes` (one row and column of border
// around the frame), and the offsets of the sure edges into `b.strong`.
void canny_band(const cv::Mat& frame, const cv::Range& rows, const EdgeParams& p, int low, int high,
                EdgeBand& b, cv::Mat& classes) {
    const int h = frame.rows, w = frame.cols;
    // Derivatives of rows start - 1 .. end, read from blurred rows one further.
    const int lo = std::max(0, rows.start - 2), hi = std::min(h, rows.end + 2);
    const cv::Mat blur = blurred_gray(frame, lo, hi, p, b);
    const CannyRows& fn = canny_rows();
    const size_t stride = static_cast<size_t>(w) + 2;
    b.dx.resize(3 * stride);
    b.dy.resize(3 * stride);
    b.mag.assign(3 * stride, 0);
    b.sums.resize(stride);
    b.diffs.resize(stride);
    auto blurred = [&](int y) { return blur.ptr<uchar>(std::clamp(y, 0, h - 1) - lo); };
    // Ring of three rows; a row outside the frame has magnitude 0.
    auto slot = [&](int y) { return static_cast<size_t>((y + 3) % 3) * stride; };
    auto fill = [&](int y) {
        const size_t o = slot(y);
        if (y < 0 || y >= h) {
            std::fill_n(b.mag.data() + o, stride, short{0});
            return;
        }
        fn.sobel(blurred(y - 1), blurred(y), blurred(y + 1), w, b.sums.data(), b.diffs.data(),
                 b.dx.data() + o, b.dy.data() + o, b.mag.data() + o + 1);
    };
    b.strong.clear();
    fill(rows.start - 1);
    fill(rows.start);
    for (int y = rows.start; y < rows.end; ++y) {
        fill(y + 1);
        uchar* out = classes.ptr<uchar>(y + 1) + 1;
        const short* at = b.mag.data() + slot(y) + 1;
        fn.suppress(b.dx.data() + slot(y), b.dy.data() + slot(y), b.mag.data() + slot(y - 1) + 1,
                    at, b.mag.data() + slot(y + 1) + 1, w, clamped(low), clamped(high), out);
        out[-1] = kNone;
        out[w] = kNone;
        const int base = static_cast<int>((y + 1) * classes.step + 1);
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, out + x, 8);
            if (!(word & 0x0202020202020202ull))
                continue;
            for (int i = x; i < x + 8; ++i)
                if (out[i] == kEdge)
                    b.strong.push_back(base + i);
        }
        for (; x < w; ++x)
            if (out[x] == kEdge)
                b.strong.push_back(base + x);
    }
}

// Hysteresis: every "maybe" joined to a sure edge through other maybes, in
// any of the eight directions, becomes an edge.
void hysteresis(EdgeScratch& s) {
    uchar* map = s.classes.data;
    const int step = static_cast<int>(s.classes.step);
    const int around[8] = {-step - 1, -step, -step + 1, -1, 1, step - 1, step, step + 1};
    std::vector<int>& stack = s.stack;
    stack.clear();
    for (const EdgeBand& b : s.bands)
        stack.insert(stack.end(), b.strong.begin(), b.strong.end());
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (const int o : around) {
            uchar& c = map[at + o];
            if (c == kMaybe) {
                c = kEdge;
                stack.push_back(at + o);
            }
        }
    }
}

// 255 for the edges of the class map, 0 elsewhere, rows `rows`.
void edges_from_classes(const cv::Mat& classes, const cv::Range& rows, cv::Mat& edges) {
    const int w = edges.cols; // held here: the byte stores could alias the width
    for (int y = rows.start; y < rows.end; ++y) {
        const uchar* c = classes.ptr<uchar>(y + 1) + 1;
        uchar* e = edges.ptr<uchar>(y);
        for (int x = 0; x < w; ++x)
            e[x] = static_cast<uchar>(-(c[x] >> 1));
    }
}

// Sobel, Scharr and Laplacian on a band: the derivatives of the band's
// blurred rows (one more either side), then the per-pixel steps on its own.
void gradient_band(const cv::Mat& frame, const cv::Range& rows, const EdgeParams& p, EdgeBand& b,
                   cv::Mat& edges) {
    const int lo = std::max(0, rows.start - 1), hi = std::min(frame.rows, rows.end + 1);
    const cv::Mat blur = blurred_gray(frame, lo, hi, p, b);
    const cv::Range keep(rows.start - lo, rows.end - lo);
    cv::Mat out = edges.rowRange(rows);
    if (p.edge_method == "Laplacian") {
        cv::Laplacian(blur, b.gx, CV_16S, 3);
        cv::convertScaleAbs(b.gx.rowRange(keep), out);
    } else {
        if (p.edge_method == "Sobel") {
            cv::Sobel(blur, b.gx, CV_16S, 1, 0, 3);
            cv::Sobel(blur, b.gy, CV_16S, 0, 1, 3);
        } else {
            cv::Scharr(blur, b.gx, CV_16S, 1, 0);
            cv::Scharr(blur, b.gy, CV_16S, 0, 1);
        }
        cv::convertScaleAbs(b.gx.rowRange(keep), b.ax);
        cv::convertScaleAbs(b.gy.rowRange(keep), b.ay);
        cv::addWeighted(b.ax, 0.5, b.ay, 0.5, 0, out);
    }
    const int e_min = whole(p.edge_subj_min);
    if (e_min > 0)
        cv::threshold(out, out, e_min, 255, cv::THRESH_TOZERO);
}

bool is_gradient(const std::string& method) {
    return method == "Sobel" || method == "Scharr" || method == "Laplacian";
}

// Edge picture of the frame into s.edges, in bands. For Canny with thickness
// 1 it stops at the class map (true is returned): the caller's pass turns it
// into edges row by row.
bool banded_edges(const cv::Mat& frame, const EdgeParams& p, EdgeScratch& s) {
    const Bands bands = bands_for(frame.rows);
    s.bands.resize(static_cast<size_t>(bands.count));
    s.edges.create(frame.size(), CV_8UC1);
    const int thick = whole(p.edge_thick);
    if (is_gradient(p.edge_method)) {
        parallel_rows(bands.count, [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                gradient_band(frame, bands.band(i), p, s.bands[static_cast<size_t>(i)], s.edges);
        });
    } else {
        // Any other name is Canny with the upper threshold fixed at 150.
        double low = whole(p.edge_subj_min),
               high = p.edge_method == "Canny" ? whole(p.edge_subj_max) : 150;
        if (low > high)
            std::swap(low, high);
        const int lo = cvFloor(low), hi = cvFloor(high);
        s.classes.create(frame.rows + 2, frame.cols + 2, CV_8UC1);
        s.classes.row(0).setTo(kNone);
        s.classes.row(frame.rows + 1).setTo(kNone);
        parallel_rows(bands.count, [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                canny_band(frame, bands.band(i), p, lo, hi, s.bands[static_cast<size_t>(i)],
                           s.classes);
        });
        hysteresis(s);
        if (thick <= 1)
            return true;
        parallel_rows(frame.rows,
                      [&](const cv::Range& rows) { edges_from_classes(s.classes, rows, s.edges); });
    }
    if (thick > 1) {
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, {thick, thick});
        cv::dilate(s.edges, s.edges, kernel);
    }
    return false;
}

} // namespace

void detect_edges(const cv::Mat& gray, const EdgeParams& p, EdgeScratch& s, cv::Mat& edges) {
    const int e_min = whole(p.edge_subj_min);
    bool gradient = true;
    if (p.edge_method == "Sobel") {
        cv::Sobel(gray, s.gx, CV_16S, 1, 0, 3);
        cv::Sobel(gray, s.gy, CV_16S, 0, 1, 3);
        gradient_mean(s, edges);
    } else if (p.edge_method == "Scharr") {
        cv::Scharr(gray, s.gx, CV_16S, 1, 0);
        cv::Scharr(gray, s.gy, CV_16S, 0, 1);
        gradient_mean(s, edges);
    } else if (p.edge_method == "Laplacian") {
        cv::Laplacian(gray, s.gx, CV_16S, 3);
        cv::convertScaleAbs(s.gx, edges);
    } else {
        // Canny, and any other name with the upper threshold fixed at 150.
        const int e_max = p.edge_method == "Canny" ? whole(p.edge_subj_max) : 150;
        cv::Canny(gray, edges, e_min, e_max, 3, false);
        gradient = false;
    }
    if (gradient && e_min > 0)
        cv::threshold(edges, edges, e_min, 255, cv::THRESH_TOZERO);
    const int thick = whole(p.edge_thick);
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

    const bool from_classes = banded_edges(frame, p, s);

    // Running average of the edge picture; a new size starts from nothing.
    if (s.acc.empty() || s.acc.size() != s.edges.size() || s.acc.type() != CV_32FC1)
        s.acc = cv::Mat::zeros(s.edges.size(), CV_32FC1);
    const bool smoothing = p.edge_smooth > 0.01;
    if (smoothing)
        s.smoothed.create(s.edges.size(), CV_8UC1);
    const cv::Mat* smoothed = smoothing ? &s.smoothed : &s.edges;
    // Byte masks are read as they are (inside above 127); others through the
    // 0/255 subject mask.
    const cv::Mat* inside = &mask;
    if (!p.edge_subj_bw && mask.depth() != CV_8U) {
        subject_mask_u8(mask, s.subject);
        inside = &s.subject;
    }
    std::optional<ColouredEdges> colour;
    if (!p.edge_subj_bw)
        colour.emplace(p);
    // Each row of the average, of its 8-bit picture and of the colour mode
    // depends on that row alone: bands of rows on the worker threads.
    parallel_rows(frame.rows, [&](const cv::Range& rows) {
        if (from_classes)
            edges_from_classes(s.classes, rows, s.edges);
        cv::Mat acc = s.acc.rowRange(rows);
        if (smoothing) {
            cv::accumulateWeighted(s.edges.rowRange(rows), acc, 1.0 - p.edge_smooth);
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

    const cv::Scalar bg = p.edge_subj_invert ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0);
    const cv::Scalar fg = p.edge_subj_invert ? cv::Scalar(0, 0, 0) : cv::Scalar(220, 220, 220);
    if (p.edge_subj_bw_alpha >= 0.99) {
        frame.setTo(bg, s.subject);
        frame.setTo(fg, s.subj_edges);
    } else {
        s.layer.create(frame.size(), CV_8UC3);
        s.layer.setTo(cv::Scalar::all(0));
        s.layer.setTo(bg, s.subject);
        s.layer.setTo(fg, s.subj_edges);
        cv::addWeighted(frame, 1.0 - p.edge_subj_bw_alpha, s.layer, p.edge_subj_bw_alpha, 0,
                        s.blended);
        s.blended.copyTo(frame, s.subject);
    }
}

} // namespace lumivane::effects
