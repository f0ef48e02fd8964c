#pragma once

#include <string>

#include <opencv2/core.hpp>

// Pictures the camera object publishes in place of camera frames.
namespace lumivane::capture {

// Page that lists tested webcams, shown on the failure card.
inline constexpr const char* kTestedWebcamsUrl = "lumivane.example/webcams";

// The five-line "Sorry!" card on black, w x h, 8-bit BGR.
cv::Mat failure_card(int w, int h, const std::string& url = kTestedWebcamsUrl);

// Black card with "Video camera is <OFF>" centred; flipped horizontally when
// mirrored so it reads correctly after the output's own mirror flip.
cv::Mat standby_card(int w, int h, bool mirrored);

// Font scale and thickness of the standby card for a width.
double standby_card_scale(int w);
int standby_card_thickness(int w);

} // namespace lumivane::capture
