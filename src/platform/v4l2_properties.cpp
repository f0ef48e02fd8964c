/*
 * Translates property ids and values between the program and the V4L2 back end; white balance and
 * exposure are converted, the rest pass unchanged.
 */
#include "platform/v4l2_properties.h"

#include "platform/opencv_capture.h"

#include <opencv2/videoio.hpp>

namespace lumivane::platform {

int v4l2_property(int prop) {
    if (prop == cv::CAP_PROP_WHITE_BALANCE_BLUE_U)
        return cv::CAP_PROP_WB_TEMPERATURE;
    return prop;
}

double from_v4l2_reading(int prop, double reading) {
    // Tested first, so the marker does not go through the exposure conversion.
    if (reading == -1.0)
        return reading;
    if (prop == cv::CAP_PROP_EXPOSURE)
        return exposure_from_v4l2_units(reading);
    return reading;
}

double to_v4l2_value(int prop, double value) {
    if (prop == cv::CAP_PROP_EXPOSURE)
        return exposure_to_v4l2_units(value);
    return value;
}

} // namespace lumivane::platform
