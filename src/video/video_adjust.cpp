/*
 * Turns a stored frame into the one to show. Balance, brightness and contrast are folded into one
 * lookup table kept in the caller's cache; saturation then works on the table's output, and the
 * mirror comes last. The balance search builds the same kind of table to measure how a frame would
 * look at a given balance, and keeps no state between steps.
 */
#include "video/video_adjust.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lumivane::video {

namespace {

// The clamp comes first because casting a float that does not fit a byte is undefined; the cast
// then drops the fraction, 72.5 becoming 72.
std::uint8_t clip_trunc(float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

} // namespace

cv::Mat build_video_lut(int balance, double bright, double contrast) {
    cv::Mat lut(1, 256, CV_8UC3);
    const float c = static_cast<float>(contrast);
    const float k = static_cast<float>(bright);
    const float b = static_cast<float>(balance);
    for (int i = 0; i < 256; ++i) {
        float base = static_cast<float>(i);
        if (contrast != 1.0)
            base = (base - 127.5f) * c + 127.5f;
        float blue = base, green = base, red = base;
        if (balance != 0) {
            red = base + b;
            blue = base - b;
        }
        // Nothing is clipped between the steps: level 250 at contrast 2 is 372.5 here, and bright
        // 0.5 still brings it back to 186.
        if (bright != 1.0) {
            blue *= k;
            green *= k;
            red *= k;
        }
        lut.at<cv::Vec3b>(0, i) = cv::Vec3b(clip_trunc(blue), clip_trunc(green), clip_trunc(red));
    }
    return lut;
}

cv::Mat adjust_video_frame(const cv::Mat& frame, const VideoAdjustments& adj,
                           VideoLutCache& cache) {
    cv::Mat result;
    if (adj.balance != 0 || adj.bright != 1.0 || adj.contrast != 1.0) {
        const auto key = std::make_tuple(adj.balance, adj.bright, adj.contrast);
        if (!cache.key || *cache.key != key) {
            cache.lut = build_video_lut(adj.balance, adj.bright, adj.contrast);
            cache.key = key;
            ++cache.rebuilds;
        }
        cv::LUT(frame, cache.lut, result);
    } else {
        result = frame.clone();
    }
    if (adj.sat != 1.0) {
        cv::Mat grey;
        cv::cvtColor(result, grey, cv::COLOR_BGR2GRAY);
        if (adj.sat <= 0.01) {
            cv::threshold(grey, grey, 127, 255, cv::THRESH_BINARY);
            cv::cvtColor(grey, result, cv::COLOR_GRAY2BGR);
        } else {
            cv::Mat grey3;
            cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
            // Above 1 the grey weight is negative and pushes colours away from grey: at 2, a level
            // of 200 over grey 150 becomes 250.
            cv::addWeighted(result, adj.sat, grey3, 1.0 - adj.sat, 0.0, result);
        }
    }
    if (adj.flipped) {
        cv::Mat flipped;
        cv::flip(result, flipped, 1);
        result = flipped;
    }
    return result;
}

BalanceStep auto_balance_step(const cv::Mat& frame, int balance, int step) {
    const int h = frame.rows, w = frame.cols;
    const int y0 = static_cast<int>(h / 6.0), y1 = static_cast<int>(5.0 * h / 6.0);
    const int x0 = static_cast<int>(w / 6.0), x1 = static_cast<int>(5.0 * w / 6.0);
    const cv::Mat region = frame(cv::Range(y0, y1), cv::Range(x0, x1));
    const cv::Mat lut = build_video_lut(balance, 1.0, 1.0);
    cv::Mat mapped;
    cv::LUT(region, lut, mapped);
    const cv::Scalar means = cv::mean(mapped);
    BalanceStep s;
    s.diff = means[0] - means[2];
    // A finished search leaves slider and balance at 0, so the caller must not apply them.
    if (std::abs(s.diff) < 1.0 || step >= kAutoBalanceLastStep) {
        s.done = true;
        return s;
    }
    // From balance 0, a difference of 20 gives 10: red up 10 and blue down 10 close the gap.
    s.slider = std::clamp(balance + kAutoBalanceGain * s.diff, -100.0, 100.0);
    s.balance = static_cast<int>(s.slider);
    return s;
}

} // namespace lumivane::video
