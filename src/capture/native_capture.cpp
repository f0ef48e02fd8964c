/*
 * Opens a camera by trying a plan's back end and codec pairs in order until one delivers a frame,
 * then hands it back inside a wrapper that evens out how the back ends differ on exposure. The
 * plan builders fix the order of the tries, and the FOURCC helpers turn codec names into device
 * codes and back, so the boot can compare what it asked for with what the device reports. Once a
 * try is accepted, the wrapper owns the device and the saved exposure settings go through it. When
 * every try fails, a last open asks for 1280x720 alone.
 */
#include "capture/native_capture.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <opencv2/videoio.hpp>

#include "common/console.h"
#include "common/numtext.h"
#include "common/pynum.h"

namespace lumivane::capture {

using common::console_line;

namespace {

// The ASCII characters that Python's str.strip() removes, including the separators 0x1c to 0x1f
// that C's isspace leaves out. NUL is not among them.
bool is_python_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// Moves both ends inward past blanks; for all-blank text they meet and the result is empty.
std::string strip(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_python_space(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && is_python_space(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Drops the fraction, so 1920.0 gives "1920". NaN and infinity go to repr, since casting them to
// an integer is undefined.
std::string whole(double v) {
    double t = std::trunc(v);
    if (!std::isfinite(t))
        return common::py::repr(v);
    return std::to_string(static_cast<long long>(t));
}

// Value text as it was passed in: whole numbers without a fraction.
std::string value_text(double v) {
    // 30.0 prints as "30" and 0.5 through repr. The 1e15 bound keeps the cast well inside long
    // long.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    return common::py::repr(v);
}

bool is_yuy2(const std::string& codec) {
    return codec == "YUY2" || codec == "YUYV";
}

// V4L2 knows the YUY2 layout as YUYV.
std::string v4l2_codec(const std::string& codec) {
    return codec == "YUY2" ? "YUYV" : codec;
}

} // namespace

// ---- wrapper ----

NativeCaptureWrapper::NativeCaptureWrapper(std::unique_ptr<platform::CaptureDevice> cap)
    : cap_(std::move(cap)) {
    // Checked once here, so the forwarding methods below can use cap_ without a test.
    if (!cap_)
        throw std::invalid_argument("capture wrapper without a device");
    // Kept for the wrapper's life, because set_auto_exposure picks its values by this name. A
    // device without a name is handled as MSMF.
    backend_ = cap_->getBackendName();
    if (backend_.empty())
        backend_ = "MSMF";
}

bool NativeCaptureWrapper::read(cv::Mat& frame) {
    return cap_->read(frame);
}
bool NativeCaptureWrapper::grab() {
    return cap_->grab();
}
bool NativeCaptureWrapper::retrieve(cv::Mat& frame) {
    return cap_->retrieve(frame);
}
// The device object stays in place after this, so later calls still reach it.
void NativeCaptureWrapper::release() {
    cap_->release();
}
double NativeCaptureWrapper::get(int prop) const {
    return cap_->get(prop);
}
std::optional<double> NativeCaptureWrapper::query(int prop) const {
    return cap_->query(prop);
}
bool NativeCaptureWrapper::isOpened() const {
    return cap_->isOpened();
}

// Translates a plain on/off into the number each back end expects; the result is what the device
// answered to the last value tried.
bool NativeCaptureWrapper::set_auto_exposure(bool automatic) {
    if (backend_ == "DSHOW")
        return cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, automatic ? 1 : 0);
    if (backend_ == "V4L2") {
        // V4L2 modes: 0 automatic, 1 manual, 3 aperture priority. The other
        // back ends' second try (1 / 0) would mean the opposite mode here.
        if (!automatic)
            return cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, 1);
        // The second value is written only if the device refuses the first.
        return cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, 3) || cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, 0);
    }
    // Tries the 3 / 1 pair first and falls back to 1 / 0 when that is refused.
    if (cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, automatic ? 3 : 1))
        return true;
    return cap_->set(cv::CAP_PROP_AUTO_EXPOSURE, automatic ? 1 : 0);
}

bool NativeCaptureWrapper::set(int prop, double val) {
    // Callers may use either convention: 1 and 3 both mean automatic, any other value manual. On
    // V4L2 a 1 passed here therefore reaches the device as 3.
    if (prop == cv::CAP_PROP_AUTO_EXPOSURE)
        return set_auto_exposure(val == 1 || val == 3);
    if (prop == cv::CAP_PROP_EXPOSURE) {
        // Exposure is sent as a whole number that is never positive: 5.7 becomes -5, and -6 stays
        // -6.
        double e = std::trunc(val);
        if (e > 0)
            e = -e;
        return cap_->set(prop, e);
    }
    bool ok = cap_->set(prop, val);
    if (!ok)
        console_line("HARDWARE REJECTED: PropID " + std::to_string(prop) +
                     " (Val: " + value_text(val) + ")");
    return ok;
}

// Text takes the same path as numbers once parsed, so "5" for exposure also ends as -5. Text that
// is no number throws instead of returning false.
bool NativeCaptureWrapper::set(int prop, const std::string& val) {
    if (prop == cv::CAP_PROP_AUTO_EXPOSURE)
        return set_auto_exposure(val == "True" || val == "1" || val == "3");
    const auto v = common::parse_number(val);
    if (!v)
        throw std::invalid_argument("could not convert string to float: '" + val + "'");
    return set(prop, *v);
}

// ---- plans ----

NegotiationPlan linux_negotiation_plan(const std::string& codec_req) {
    NegotiationPlan plan;
    plan.attempts = {
        {"V4L2", cv::CAP_V4L2, v4l2_codec(codec_req), PropertyOrder::FourccFirst, 1.0},
        {"V4L2_YUYV", cv::CAP_V4L2, "YUYV", PropertyOrder::FourccFirst, 1.0},
    };
    plan.safe_mode_api = cv::CAP_V4L2;
    plan.safe_mode_settle_s = 1.0;
    return plan;
}

NegotiationPlan windows_negotiation_plan(const std::string& codec_req) {
    NegotiationPlan plan;
    // The requested codec is tried on both back ends before either is asked for YUY2.
    plan.attempts = {
        {"MSMF", cv::CAP_MSMF, codec_req, PropertyOrder::FourccFirst, 1.0},
        {"DSHOW", cv::CAP_DSHOW, codec_req, PropertyOrder::FourccLast, 1.5},
        {"MSMF_YUY2", cv::CAP_MSMF, "YUY2", PropertyOrder::FourccFirst, 1.0},
        {"DSHOW_YUY2", cv::CAP_DSHOW, "YUY2", PropertyOrder::FourccLast, 1.5},
    };
    plan.safe_mode_api = cv::CAP_MSMF;
    plan.safe_mode_settle_s = 1.0;
    return plan;
}

NegotiationPlan platform_negotiation_plan(const std::string& codec_req) {
#ifdef _WIN32
    return windows_negotiation_plan(codec_req);
#else
    return linux_negotiation_plan(codec_req);
#endif
}

// ---- helpers ----

int prepared_rate(int target_w, const std::string& codec_req, double fps_req) {
    // Caps the rate at 60, then lifts MJPG at 1920 or wider up to 60: a request for 30 gives 60 at
    // 1920 but stays 30 at 1280.
    long long rate = std::min<long long>(60, common::py::to_int(fps_req));
    if (target_w >= 1920 && rate < 60 && codec_req == "MJPG")
        rate = 60;
    return static_cast<int>(rate);
}

std::string fourcc_text(double fourcc) {
    // The bound lies just under the long long limit of about 9.22e18, so the cast below is
    // defined.
    if (!std::isfinite(fourcc) || std::fabs(fourcc) > 9.2e18)
        throw std::invalid_argument("FOURCC is not a whole number");
    auto code = static_cast<long long>(std::trunc(fourcc));
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The first character sits in the lowest byte: 0x47504A4D reads 4D, 4A, 50, 47, which is
        // "MJPG". Letters are raised to upper case so callers can compare against upper-case
        // names.
        char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        text.push_back(c);
    }
    // Drops blank padding, so "Y16 " becomes "Y16".
    return strip(text);
}

int fourcc_code(const std::string& codec) {
    // Anything but four printable ASCII characters is replaced by MJPG, so the four indexes below
    // always exist.
    bool printable = codec.size() == 4;
    for (char c : codec)
        printable = printable && c >= 0x20 && c < 0x7f;
    const std::string& c = printable ? codec : std::string("MJPG");
    return cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]);
}

// ---- negotiation ----

BootResult boot_camera(platform::CaptureSource& devices, common::Clock& clock,
                       const NegotiationPlan& plan, const BootRequest& req) {
    const int rate = prepared_rate(req.target_w, req.codec_req, req.fps_req);
    console_line("");
    console_line(">>> Native OpenCV Booting: Index " + std::to_string(req.src_index) + " [" +
                 std::to_string(req.target_w) + "x" + std::to_string(req.target_h) + " @ " +
                 std::to_string(rate) + "fps " + req.codec_req + "]...");

    for (const NegotiationAttempt& attempt : plan.attempts) {
        console_line(">>> Attempting Native " + attempt.name + " Pipeline [" + attempt.codec +
                     "]...");
        std::unique_ptr<platform::CaptureDevice> dev = devices.open(req.src_index, attempt.api);
        const double fourcc = fourcc_code(attempt.codec);
        // The results of these calls are not looked at; what the device really took is read back
        // after the first frame.
        dev->set(cv::CAP_PROP_BUFFERSIZE, 1);
        if (attempt.order == PropertyOrder::FourccFirst)
            dev->set(cv::CAP_PROP_FOURCC, fourcc);
        dev->set(cv::CAP_PROP_FRAME_WIDTH, req.target_w);
        dev->set(cv::CAP_PROP_FRAME_HEIGHT, req.target_h);
        if (rate > 0)
            dev->set(cv::CAP_PROP_FPS, rate);
        if (attempt.order == PropertyOrder::FourccLast)
            dev->set(cv::CAP_PROP_FOURCC, fourcc);
        clock.sleep_for(attempt.settle_s);

        cv::Mat frame;
        if (!dev->read(frame) || frame.empty()) {
            // Released before the wait, as the next try opens the same camera index.
            dev->release();
            clock.sleep_for(plan.retry_wait_s);
            continue;
        }
        const double actual_w = dev->get(cv::CAP_PROP_FRAME_WIDTH);
        const double actual_h = dev->get(cv::CAP_PROP_FRAME_HEIGHT);
        const double actual_fps = dev->get(cv::CAP_PROP_FPS);
        std::string codec;
        try {
            codec = fourcc_text(dev->get(cv::CAP_PROP_FOURCC));
        } catch (const std::exception&) {
            codec = "UNK";
        }

        // Only a try that asked for MJPG is checked. An unreadable code, "UNK", counts as a
        // dropped codec and moves on to the next try, while YUY2 is accepted.
        if (attempt.codec == "MJPG" && codec != "MJPG" && codec != "JPEG" && codec != "MJPEG") {
            if (is_yuy2(codec)) {
                console_line(">>> NOTICE: " + attempt.name +
                             " forced YUY2 mode. Allowing fallback for this camera... <<<");
            } else {
                console_line(">>> WARNING: " + attempt.name + " dropped MJPG for '" + codec +
                             "'. Rejecting... <<<");
                dev->release();
                clock.sleep_for(plan.retry_wait_s);
                continue;
            }
        }

        const std::string locked = whole(actual_w) + "x" + whole(actual_h) + " @ " +
                                   common::py::repr(actual_fps) + "fps. <<<";
        // Only the message depends on the width: for a request of 1920, 1728 or more counts as
        // success, and a narrower picture is still accepted.
        if (actual_w >= 0.9 * req.target_w)
            console_line(">>> SUCCESS! " + attempt.name + " Locked natively at " + locked);
        else
            console_line(">>> ACCEPTED FALLBACK: " + attempt.name + " natively locked to " +
                         locked);

        // These five frames are thrown away; the caller gets the one read before them.
        cv::Mat flushed;
        for (int i = 0; i < 5; ++i)
            dev->read(flushed);

        auto wrapper = std::make_unique<NativeCaptureWrapper>(std::move(dev));
        // The saved profile goes through the wrapper's translation, so "automatic"
        // means the same to the device here as it does to the hardware controls.
        const bool auto_on = req.saved_auto_exp && *req.saved_auto_exp != 0;
        if (req.saved_auto_exp)
            wrapper->set(cv::CAP_PROP_AUTO_EXPOSURE, *req.saved_auto_exp == 1 ? 1.0 : 0.0);
        // A fixed exposure is written only when the saved profile does not ask for automatic; with
        // no saved mode at all it is written too.
        if (req.saved_exp_val && !auto_on)
            wrapper->set(cv::CAP_PROP_EXPOSURE, *req.saved_exp_val);
        console_line(">>> Flushed " + attempt.name + " buffers and applied Hardware Profile. <<<");
        console_line("");
        return {std::move(wrapper), true, frame};
    }

    console_line("");
    console_line(">>> Native High-Res grabs failed. Attempting 720p Safe Mode... <<<");
    // No codec, rate or saved exposure is set here, and whatever size the device delivers is
    // accepted.
    std::unique_ptr<platform::CaptureDevice> dev = devices.open(req.src_index, plan.safe_mode_api);
    dev->set(cv::CAP_PROP_FRAME_WIDTH, 1280);
    dev->set(cv::CAP_PROP_FRAME_HEIGHT, 720);
    clock.sleep_for(plan.safe_mode_settle_s);
    cv::Mat frame;
    if (dev->read(frame) && !frame.empty()) {
        const double w = dev->get(cv::CAP_PROP_FRAME_WIDTH);
        const double h = dev->get(cv::CAP_PROP_FRAME_HEIGHT);
        console_line(">>> SUCCESS! Camera running on safe fallback: " + whole(w) + "x" + whole(h) +
                     ". <<<");
        console_line("");
        return {std::make_unique<NativeCaptureWrapper>(std::move(dev)), true, frame};
    }
    dev->release();
    console_line("");
    console_line(">>> CRITICAL FAILURE: Could not grab frame on any backend. <<<");
    return {};
}

} // namespace lumivane::capture
