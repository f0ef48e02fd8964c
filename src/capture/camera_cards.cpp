/*
 * Draws the still pictures as OpenCV text on a black BGR image, holding no state and returning a
 * new image from each call. The failure card measures all its rows before drawing any, because the
 * height of the whole block decides where the first one starts. The standby card has a single
 * text, whose size and stroke follow the picture width through the two helpers.
 */
#include "capture/camera_cards.h"

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/pynum.h"

namespace lumivane::capture {

using common::py::floordiv;

// The font scale is fixed whatever the picture size, so on a small picture long rows start left of
// the edge and are cut off at both sides: a row 800 wide on a 640 picture starts at x = -80.
cv::Mat failure_card(int w, int h, const std::string& url) {
    cv::Mat card(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    const int font = cv::FONT_HERSHEY_PLAIN;
    const double scale = 2.5;
    const int thickness = 2;
    const cv::Scalar grey(150, 150, 150);
    const cv::Scalar accent(255, 180, 50);
    const std::vector<std::string> lines = {
        "Sorry!",
        "Compatible webcam not found or not enabled.",
        "Try restarting with a 1920x1080 or 1080x720 webcam.",
        "For a list of tested, inexpensive webcams",
    };
    const std::string see = "see ";

    struct Measured {
        int w, h, b;
    };
    std::vector<Measured> sizes;
    for (const auto& line : lines) {
        int b = 0;
        cv::Size s = cv::getTextSize(line, font, scale, thickness, &b);
        sizes.push_back({s.width, s.height, b});
    }
    int see_b = 0, url_b = 0;
    cv::Size see_size = cv::getTextSize(see, font, scale, thickness, &see_b);
    cv::Size url_size = cv::getTextSize(url, font, scale, thickness, &url_b);
    // The last row is two texts side by side, measured as one so that the pair is centred
    // together. It makes `sizes` one longer than `lines`, which is how the drawing loop recognises
    // it.
    sizes.push_back({see_size.width + url_size.width, see_size.height, see_b});

    long long total_height = 0;
    for (const auto& m : sizes)
        total_height += m.h + m.b + 20;
    long long current_y = floordiv(static_cast<long long>(h) - total_height, 2LL);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto& m = sizes[i];
        const int x = static_cast<int>(floordiv(static_cast<long long>(w) - m.w, 2LL));
        // putText takes the left end of the baseline as origin, so the row's height is added
        // before drawing, and its descent and the gap of 20 after.
        current_y += m.h;
        const cv::Point origin(x, static_cast<int>(current_y));
        if (i < lines.size()) {
            cv::putText(card, lines[i], origin, font, scale, grey, thickness, cv::LINE_AA);
        } else {
            cv::putText(card, see, origin, font, scale, grey, thickness, cv::LINE_AA);
            cv::putText(card, url, {x + see_size.width, origin.y}, font, scale, accent, thickness,
                        cv::LINE_AA);
        }
        current_y += m.b + 20;
    }
    return card;
}

double standby_card_scale(int w) {
    // Grows with the width, 1920 giving 2.4, and stays at 0.8 from 640 downwards.
    return std::max(0.8, w / 800.0);
}

int standby_card_thickness(int w) {
    // The product is cut, not rounded: width 1920 gives 4.8 and so 4.
    return std::max(1, static_cast<int>(standby_card_scale(w) * 2));
}

cv::Mat standby_card(int w, int h, bool mirrored) {
    cv::Mat card(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    const std::string text = "Video camera is <OFF>";
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = standby_card_scale(w);
    const int thickness = standby_card_thickness(w);
    int baseline = 0;
    cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
    const int x = static_cast<int>(floordiv(static_cast<long long>(w) - size.width, 2LL));
    // This is the baseline, hence the plus: text 50 high on a 1080 picture gets y = 565 and covers
    // about 515 to 565.
    const int y = static_cast<int>(floordiv(static_cast<long long>(h) + size.height, 2LL));
    cv::putText(card, text, {x, y}, font, scale, cv::Scalar(50, 200, 255), thickness, cv::LINE_AA);
    if (mirrored) {
        cv::Mat flipped;
        cv::flip(card, flipped, 1);
        return flipped;
    }
    return card;
}

} // namespace lumivane::capture
