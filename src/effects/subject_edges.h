#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

namespace lumivane::effects {

// Settings of the edge effect; the render inputs' group of the effect is one
// of these (field names as the settings declarations target them).
struct EdgeParams {
    double edge_subj_alpha = 1.0;      // colour gain; off at 0.01 or less
    double edge_sigma = 1.5;           // blur before detection; none at 0.1 or less
    std::string edge_method = "Canny"; // "Canny", "Sobel", "Scharr", "Laplacian"; other: Canny
    double edge_subj_min = 50;         // lower threshold (truncated)
    double edge_subj_max = 150;        // Canny's upper threshold (truncated)
    double edge_thick = 1;             // line thickness (truncated); above 1: dilation
    double edge_smooth = 0.5;          // weight of the running average's past; none at 0.01 or less
    bool edge_subj_bw = false;         // black-and-white drawing instead of the colour
    bool edge_subj_invert = false;     // white person, black lines
    double edge_subj_bw_alpha = 1.0;   // opacity of the drawing
    std::array<int, 3> edge_color_bgr{211, 211, 211};
};

// Whether the effect draws at all for these settings.
bool edges_enabled(bool switched_on, const EdgeParams& p);

// Side of the Gaussian kernel for a sigma: 2 * ceil(2 * sigma) + 1, or 0 for
// no blur (sigma 0.1 or less).
int edge_blur_kernel(double sigma);

// Per-channel gains of the colour mode: channel / 255 * alpha, in B, G, R.
std::array<double, 3> edge_colour_gains(const std::array<int, 3>& bgr, double alpha);

// Buffers of one band of rows of the banded detection, each band its own.
struct EdgeBand {
    cv::Mat gray, blurred, gx, gy, ax, ay;
    std::vector<short> dx, dy;      // three rows each
    std::vector<short> sums, diffs; // one row of the vertical passes, with its borders
    std::vector<short> mag;         // three rows, with a zero column either side
    std::vector<int> strong;        // offsets in the class map of the band's sure edges
};

// Buffers reused from frame to frame; `acc` is the running average and lives
// as long as the effect's owner (it is zeroed when the size changes).
struct EdgeScratch {
    cv::Mat edges, gx, gy, ax, ay, acc, smoothed, subject, subj_edges, layer, blended;
    cv::Mat channels[3], coloured;
    cv::Mat classes; // Canny's pixel classes, with a border of "not an edge"
    std::vector<EdgeBand> bands;
    std::vector<int> stack;
};

// The edge picture of a grey image (steps of detection, threshold, dilation).
void detect_edges(const cv::Mat& gray, const EdgeParams& p, EdgeScratch& s, cv::Mat& edges);

// 255 where the mask marks the subject: above 0.5 for a float mask, above 127
// otherwise.
void subject_mask_u8(const cv::Mat& mask, cv::Mat& out);

// The whole effect on `frame` (8-bit BGR) with the subject mask `mask` (same
// size, 8-bit or float): edges of the frame, averaged over time, kept inside
// the subject, then added in colour or drawn in black and white, in place.
// The detection runs in bands of rows and gives what the grey conversion,
// the blur and detect_edges give on the whole frame.
// Throws when the mask does not fit the frame.
void draw_subject_edges(cv::Mat& frame, const cv::Mat& mask, const EdgeParams& p, EdgeScratch& s);

} // namespace lumivane::effects
