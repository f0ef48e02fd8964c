#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <optional>

namespace lumivane::effects {

// Subject grade settings, read once per call by the caller.
struct SubjectGradeSettings {
    double bright = 1.15;  // `body_bright`
    double contrast = 1.0; // `body_contrast`, about level 127.5
    double gamma = 1.0;    // `body_gamma`
    double balance = 0.0;  // `body_balance`, levels; truncated to a whole number
    double sat = 1.0;      // `body_sat`
};

struct BackgroundGradeSettings {
    double bright = 1.0;   // `live_bg_bright`, floored at 0.05
    double contrast = 1.0; // `live_bg_contrast`
    double sat = 1.0;      // `live_bg_sat`
};

// Scratch images shared by the saturation stages.
struct SaturationScratch {
    cv::Mat gray, gray_bgr, hsv;
};

// 256 x 1 x 3 tone table, channels blue, green, red.
using ToneKey4 = std::array<double, 4>;
using ToneKey2 = std::array<double, 2>;

// Table build; exposed for tests and tools. Float32 arithmetic throughout,
// the fraction dropped at the end (not rounded).
cv::Mat build_subject_tone_table(const SubjectGradeSettings& s);
cv::Mat build_background_tone_table(double bright, double contrast);

// `apply_creative_layer`: grades the subject picture (8-bit BGR).
// Neutral settings return `img` itself without touching `dst` or building a
// table. Otherwise the graded picture is written into `dst` (reused while its
// size fits) and `dst` is returned; `img` is never written. The next call with
// the same `dst` overwrites it: it must not share memory with `img`, and two
// results needed at once (the live and the frozen subject of a cross-fade)
// need two destinations.
// Settings outside the panel's ranges are clamped to them, so an edited
// settings file cannot produce a table of undefined values.
class SubjectGrade {
public:
    cv::Mat apply(const cv::Mat& img, const cv::Mat& mask, const SubjectGradeSettings& s,
                  cv::Mat& dst);

    // `cached_lut` and `last_color_state`; empty until a tone stage first runs.
    const cv::Mat& table() const { return cached_lut_; }
    const std::optional<ToneKey4>& key() const { return last_color_state_; }
    int builds() const { return builds_; }

private:
    cv::Mat cached_lut_;
    std::optional<ToneKey4> last_color_state_;
    int builds_ = 0;
    SaturationScratch scratch_;
};

// `apply_bg_color_tune`: same contract as SubjectGrade::apply, for the
// background settings. One object serves the live and the frozen layer.
class BackgroundGrade {
public:
    cv::Mat apply(const cv::Mat& img, const BackgroundGradeSettings& s, cv::Mat& dst);

    // Forget the key so the next call rebuilds the table (camera or format
    // change). Safe to call from any thread.
    void invalidate() { invalidate_.store(true, std::memory_order_release); }

    // `cached_bg_lut` and `last_bg_tune_state`. Render thread only.
    const cv::Mat& table() const { return cached_bg_lut_; }
    const std::optional<ToneKey2>& key() const { return last_bg_tune_state_; }
    int builds() const { return builds_; }

private:
    cv::Mat cached_bg_lut_;
    std::optional<ToneKey2> last_bg_tune_state_;
    std::atomic<bool> invalidate_{false};
    int builds_ = 0;
    SaturationScratch scratch_;
};

// Saturation stages, exposed for tests. src and dst may be the same image.
// Black and white: grey above 127 becomes 255, else 0.
void saturation_black_white(const cv::Mat& src, cv::Mat& dst, SaturationScratch& sc);
// s * image + (1 - s) * grey, rounded and saturated.
void saturation_grey_blend(const cv::Mat& src, double s, cv::Mat& dst, SaturationScratch& sc);
// HSV saturation times s, capped at 255 and truncated; hue and value kept.
void saturation_hsv_scale(const cv::Mat& src, double s, cv::Mat& dst, SaturationScratch& sc);

} // namespace lumivane::effects
