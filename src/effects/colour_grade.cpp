/*
 * Tone is worked out once per 8-bit level and channel, stored in a 256-entry table and applied by
 * lookup; saturation mixes channels, so it runs afterwards on the picture itself. Both apply
 * methods clamp their settings first, skip neutral stages and rebuild the table only when its key
 * changes. When both stages run, the lookup writes dst and the saturation stage then works on dst
 * in place. The subject grade tests for exactly 1.0 (0 for balance), the background grade allows a
 * small margin around 1.0.
 */
#include "effects/colour_grade.h"

#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

namespace {

// The finite test has to come first: NaN fails both comparisons in std::clamp and would pass
// through. Infinity also gives the fallback, not the nearer bound.
double clamp_setting(double v, double lo, double hi, double fallback) {
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, lo, hi);
}

SubjectGradeSettings clamped(const SubjectGradeSettings& s) {
    // Values are matched to fields by position, so this order must follow the struct's
    // declaration. The brightness fallback is 1.15, so a non-finite value still leaves the tone
    // stage on.
    return {clamp_setting(s.bright, 0.5, 2.5, 1.15), clamp_setting(s.contrast, 0.5, 2.0, 1.0),
            clamp_setting(s.gamma, 0.1, 3.0, 1.0), clamp_setting(s.balance, -30.0, 30.0, 0.0),
            clamp_setting(s.sat, 0.0, 3.0, 1.0)};
}

BackgroundGradeSettings clamped(const BackgroundGradeSettings& s) {
    return {clamp_setting(s.bright, 0.0, 5.0, 1.0), clamp_setting(s.contrast, 0.5, 1.5, 1.0),
            clamp_setting(s.sat, 0.0, 3.0, 1.0)};
}

struct Channels {
    std::array<float, 256> b, g, r;
};

// The only place where levels are clipped, so earlier steps may leave 0..255 and come back. Level
// 200 at contrast 2 becomes 272.5, and brightness 0.5 then brings it to 136.25, stored as 136.
cv::Mat merge_table(const Channels& c) {
    cv::Mat lut(256, 1, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        // clip to 0..255, then drop the fraction
        lut.at<cv::Vec3b>(v) = {common::py::to_uint8_trunc(c.b[v]),
                                common::py::to_uint8_trunc(c.g[v]),
                                common::py::to_uint8_trunc(c.r[v])};
    }
    return lut;
}

// The arithmetic below is float32 step by step; each statement rounds once,
// as the array arithmetic the tables were first made with did.
void apply_contrast(std::array<float, 256>& x, float contrast) {
    for (float& v : x) {
        float t = v - 127.5f;
        t = t * contrast;
        v = t + 127.5f;
    }
}

std::array<float, 256> levels() {
    std::array<float, 256> x{};
    for (int v = 0; v < 256; ++v)
        x[v] = static_cast<float>(v);
    return x;
}

// A value such as 1.005 counts as neutral, 1.02 does not.
bool near_neutral(double v) {
    return std::fabs(v - 1.0) < 0.01;
}

} // namespace

cv::Mat build_subject_tone_table(const SubjectGradeSettings& s) {
    auto x = levels();
    if (s.gamma != 1.0) {
        // The exponent is the inverse, so gamma above 1 lifts the middle levels while 0 and 255
        // stay put: at gamma 2, level 64 becomes about 127.75. Gamma must not be zero here; apply
        // passes at least 0.1.
        const float inv = static_cast<float>(1.0 / s.gamma);
        for (float& v : x) {
            float t = v / 255.0f;
            t = std::pow(t, inv);
            v = t * 255.0f;
        }
    }
    if (s.contrast != 1.0)
        apply_contrast(x, static_cast<float>(s.contrast));
    Channels c{x, x, x};
    // A balance between -1 and 1 truncates to 0 and shifts nothing, although apply still counts it
    // as a tone change.
    const long long b = common::py::to_int(s.balance);
    if (b > 0) {
        for (int v = 0; v < 256; ++v) {
            c.r[v] = c.r[v] + static_cast<float>(b);
            c.b[v] = c.b[v] - static_cast<float>(b);
        }
    } else if (b < 0) {
        for (int v = 0; v < 256; ++v) {
            c.b[v] = c.b[v] + static_cast<float>(-b);
            c.r[v] = c.r[v] - static_cast<float>(-b);
        }
    }
    // Brightness comes last and so scales the balance shift too: level 100 with balance 10 and
    // brightness 2 gives red 220, green 200, blue 180.
    if (s.bright != 1.0) {
        const float f = static_cast<float>(s.bright);
        for (int v = 0; v < 256; ++v) {
            c.b[v] = c.b[v] * f;
            c.g[v] = c.g[v] * f;
            c.r[v] = c.r[v] * f;
        }
    }
    return merge_table(c);
}

cv::Mat build_background_tone_table(double bright, double contrast) {
    auto x = levels();
    if (!near_neutral(contrast))
        apply_contrast(x, static_cast<float>(contrast));
    if (!near_neutral(bright)) {
        const float f = static_cast<float>(bright);
        for (float& v : x)
            v = v * f;
    }
    return merge_table({x, x, x});
}

void saturation_black_white(const cv::Mat& src, cv::Mat& dst, SaturationScratch& sc) {
    // src is fully read into the scratch image before dst is written, which is what lets both be
    // the same image.
    cv::cvtColor(src, sc.gray, cv::COLOR_BGR2GRAY);
    cv::threshold(sc.gray, sc.gray, 127, 255, cv::THRESH_BINARY);
    cv::cvtColor(sc.gray, dst, cv::COLOR_GRAY2BGR);
}

void saturation_grey_blend(const cv::Mat& src, double s, cv::Mat& dst, SaturationScratch& sc) {
    cv::cvtColor(src, sc.gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(sc.gray, sc.gray_bgr, cv::COLOR_GRAY2BGR);
    // Above 1 the grey weight turns negative and pushes colours away from grey: with s = 1.5, a
    // channel of 200 over grey 100 becomes 300 - 50 = 250.
    cv::addWeighted(src, s, sc.gray_bgr, 1.0 - s, 0.0, dst);
}

void saturation_hsv_scale(const cv::Mat& src, double s, cv::Mat& dst, SaturationScratch& sc) {
    cv::cvtColor(src, sc.hsv, cv::COLOR_BGR2HSV);
    // Only the saturation channel changes: float32 product, capped at 255,
    // fraction dropped. Hue and value pass through the float round trip
    // unchanged, so one table on the 8-bit levels gives the same result.
    cv::Mat lut(1, 256, CV_8UC3);
    const float f = static_cast<float>(s);
    for (int v = 0; v < 256; ++v) {
        float t = static_cast<float>(v) * f;
        t = std::min(255.0f, std::max(0.0f, t));
        lut.at<cv::Vec3b>(v) = {static_cast<uchar>(v), common::py::to_uint8_trunc(t),
                                static_cast<uchar>(v)};
    }
    cv::LUT(sc.hsv, lut, sc.hsv);
    cv::cvtColor(sc.hsv, dst, cv::COLOR_HSV2BGR);
}

cv::Mat SubjectGrade::apply(const cv::Mat& img, const cv::Mat& /*mask*/,
                            const SubjectGradeSettings& in, cv::Mat& dst) {
    const SubjectGradeSettings s = clamped(in);
    const bool tone = s.balance != 0.0 || s.bright != 1.0 || s.contrast != 1.0 || s.gamma != 1.0;
    const bool sat = s.sat != 1.0;
    if (!tone && !sat)
        return img;
    const cv::Mat* src = &img;
    if (tone) {
        const ToneKey4 key{s.balance, s.bright, s.contrast, s.gamma};
        // The key holds clamped values, so it never contains NaN, which would compare unequal and
        // force a rebuild on each call. Saturation is left out because the table does not depend
        // on it.
        if (cached_lut_.empty() || !last_color_state_ || *last_color_state_ != key) {
            cv::Mat table = build_subject_tone_table(s);
            cached_lut_ = table;
            // Stored after the table is built, so a build that throws leaves the old table and key
            // still matching.
            last_color_state_ = key;
            ++builds_;
        }
        cv::LUT(img, cached_lut_, dst);
        src = &dst;
    }
    if (sat) {
        // The look jumps at this limit: 0.01 gives pure black and white, while 0.02 gives an
        // almost grey picture.
        if (s.sat <= 0.01)
            saturation_black_white(*src, dst, scratch_);
        else
            saturation_grey_blend(*src, s.sat, dst, scratch_);
    }
    return dst;
}

cv::Mat BackgroundGrade::apply(const cv::Mat& img, const BackgroundGradeSettings& in,
                               cv::Mat& dst) {
    // Reading and clearing in one atomic step keeps a request that arrives just afterwards for the
    // next call.
    if (invalidate_.exchange(false, std::memory_order_acq_rel))
        last_bg_tune_state_.reset();
    const BackgroundGradeSettings c = clamped(in);
    // Brightness 0 still shows a trace of the picture: level 255 becomes 12.75, stored as 12.
    const double bright = std::max(0.05, c.bright);
    const double contrast = c.contrast;
    const double s = c.sat;
    const bool tone = !near_neutral(bright) || !near_neutral(contrast);
    const bool sat = !near_neutral(s);
    if (!tone && !sat)
        return img;
    const cv::Mat* src = &img;
    if (tone) {
        const ToneKey2 key{bright, contrast};
        if (cached_bg_lut_.empty() || !last_bg_tune_state_ || *last_bg_tune_state_ != key) {
            cv::Mat table = build_background_tone_table(bright, contrast);
            cached_bg_lut_ = table;
            last_bg_tune_state_ = key;
            ++builds_;
        }
        cv::LUT(img, cached_bg_lut_, dst);
        src = &dst;
    }
    if (sat) {
        if (s < 1.0) {
            if (s <= 0.01)
                saturation_black_white(*src, dst, scratch_);
            else
                saturation_grey_blend(*src, s, dst, scratch_);
        } else {
            // Unlike the subject grade, values above 1 scale HSV saturation instead of
            // extrapolating from grey.
            saturation_hsv_scale(*src, s, dst, scratch_);
        }
    }
    return dst;
}

} // namespace lumivane::effects
