/*
 * Plays a camera from a script held by the source, so tests can steer devices and check what was
 * done to them. The source's open() hands out devices that keep a reference to it, so it must
 * outlive them; they look their script up again on each call, and replacing or removing a camera
 * therefore affects devices already open. One mutex guards the scripts, log and counters, while a
 * device's own fields have no lock. Both record() and get() take that mutex, so neither may be
 * called with it held.
 */
#include "platform/fake_capture.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace lumivane::platform {

std::string capture_api_name(int api) {
    switch (api) {
    case cv::CAP_V4L2:
        return "V4L2";
    case cv::CAP_MSMF:
        return "MSMF";
    case cv::CAP_DSHOW:
        return "DSHOW";
    case cv::CAP_FFMPEG:
        return "FFMPEG";
    case cv::CAP_ANY:
        return "ANY";
    default:
        // An id not listed above keeps its number, as in "API9999".
        return "API" + std::to_string(api);
    }
}

namespace {
// Whole values print without exponent or decimals, so a codec number stays exact in the log
// (1196444237, where %g would round it to six digits).
std::string num(double v) {
    char buf[64];
    if (v == static_cast<double>(static_cast<long long>(v)))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    // printf follows the locale the toolkit set; the record reads the same everywhere.
    std::string out = buf;
    // Under a comma locale 0.5 prints as "0,5"; this makes it "0.5".
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}
} // namespace

// ---- device ----

FakeCaptureDevice::FakeCaptureDevice(FakeCaptureSource& owner, int index, int api, bool opened,
                                     bool dead)
    : owner_(owner), index_(index), api_(api), opened_(opened), dead_(dead) {}

// Closing this way lowers the open count but writes no "release" line to the log.
FakeCaptureDevice::~FakeCaptureDevice() {
    if (opened_) {
        std::lock_guard lock(owner_.mutex_);
        --owner_.open_;
    }
}

bool FakeCaptureDevice::isOpened() const {
    return opened_;
}

bool FakeCaptureDevice::set(int prop, double value) {
    bool ok = false;
    if (opened_) {
        std::lock_guard lock(owner_.mutex_);
        const FakeCameraScript* s = owner_.script(index_);
        ok = s != nullptr;
        if (s && std::find(s->absent.begin(), s->absent.end(), prop) != s->absent.end()) {
            ok = false;
        } else if (s) {
            // An entry without a value refuses every write; one holding 5 refuses 5 and accepts 4.
            if (auto it = s->refused.find(prop); it != s->refused.end())
                ok = it->second.has_value() && *it->second != value;
        }
    }
    // Only accepted writes are remembered, so a refused one never shows up in a later get().
    if (ok)
        props_[prop] = value;
    owner_.record("set " + std::to_string(prop) + " " + num(value) + (ok ? " ok" : " refused"));
    return ok;
}

double FakeCaptureDevice::get(int prop) const {
    if (!opened_)
        return 0.0;
    std::lock_guard lock(owner_.mutex_);
    const FakeCameraScript* s = owner_.script(index_);
    if (!s)
        return 0.0;
    if (std::find(s->absent.begin(), s->absent.end(), prop) != s->absent.end())
        return -1.0;
    // Last accepted write to a property, or the fallback when there was none.
    auto written = [&](int p, double fallback) {
        auto it = props_.find(p);
        return it != props_.end() ? it->second : fallback;
    };
    switch (prop) {
    case cv::CAP_PROP_FRAME_WIDTH:
        return s->keeps_size ? written(prop, s->width) : s->width;
    case cv::CAP_PROP_FRAME_HEIGHT:
        return s->keeps_size ? written(prop, s->height) : s->height;
    case cv::CAP_PROP_FPS:
        return s->reported_fps > 0 ? s->reported_fps : written(prop, 30.0);
    case cv::CAP_PROP_FOURCC: {
        if (s->reported_codec.empty())
            return written(prop, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
        if (s->reported_codec.size() != 4)
            return 0.0;
        const auto& c = s->reported_codec;
        // First letter in the lowest byte, as OpenCV packs codecs: "MJPG" gives 0x47504A4D, which
        // is 1196444237. The unsigned casts keep a character above 127 from spreading its sign
        // over the other bytes.
        return static_cast<double>(
            static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24);
    }
    default: {
        auto v = s->values.find(prop);
        return written(prop, v != s->values.end() ? v->second : 0.0);
    }
    }
}

std::optional<double> FakeCaptureDevice::query(int prop) const {
    {
        // The inner block drops the lock before get() takes it again; the mutex is not recursive.
        std::lock_guard lock(owner_.mutex_);
        const FakeCameraScript* s = opened_ ? owner_.script(index_) : nullptr;
        if (!s || std::find(s->absent.begin(), s->absent.end(), prop) != s->absent.end())
            return std::nullopt;
    }
    return get(prop);
}

bool FakeCaptureDevice::grab() {
    std::function<bool(long long)> script;
    {
        std::lock_guard lock(owner_.mutex_);
        // Counted before any check, so grabs on closed or dead devices are included.
        ++owner_.total_grabs_;
        const FakeCameraScript* s = opened_ && !dead_ ? owner_.script(index_) : nullptr;
        if (!s) {
            grabbed_ = false;
            return false;
        }
        // Copied so that it runs without the lock and may itself call the source, for instance to
        // remove the camera.
        script = s->grab_script;
    }
    // The number is used up even when the script throws or returns false, so the next grab gets n
    // + 1.
    long long n = grabs_++;
    grabbed_ = !script || script(n); // may throw
    return grabbed_;
}

bool FakeCaptureDevice::retrieve(cv::Mat& frame) {
    if (!grabbed_) {
        frame.release();
        return false;
    }
    // One grab pays for one retrieve; a second retrieve without a new grab fails and empties the
    // frame.
    grabbed_ = false;
    std::function<cv::Mat(long long)> maker;
    int w = 0, h = 0;
    {
        std::lock_guard lock(owner_.mutex_);
        const FakeCameraScript* s = owner_.script(index_);
        if (!s)
            return false;
        maker = s->frame_maker;
        w = s->keeps_size && props_.count(cv::CAP_PROP_FRAME_WIDTH)
                ? static_cast<int>(props_.at(cv::CAP_PROP_FRAME_WIDTH))
                : s->width;
        h = s->keeps_size && props_.count(cv::CAP_PROP_FRAME_HEIGHT)
                ? static_cast<int>(props_.at(cv::CAP_PROP_FRAME_HEIGHT))
                : s->height;
    }
    // Counts frames for both read() and retrieve(), and moves on even when the maker returns an
    // empty image, which is reported as a failure.
    long long n = frames_++;
    if (maker) {
        frame = maker(n);
    } else {
        // A frame whose first pixel tells which frame it is.
        frame.create(h, w, CV_8UC3);
        // The blue value wraps at 256, so frames 1 and 257 look alike.
        frame.setTo(cv::Scalar(static_cast<double>(n % 256), 100, 200));
    }
    return !frame.empty();
}

// Does not go through grab(): the grab script is not run and the grab total stays as it is. With
// failing_reads at 2, the first two reads fail and the third delivers frame 0.
bool FakeCaptureDevice::read(cv::Mat& frame) {
    bool ok = false;
    if (opened_) {
        int failing = 0;
        {
            std::lock_guard lock(owner_.mutex_);
            const FakeCameraScript* s = owner_.script(index_);
            // A dead device, or one whose script was removed, gets a limit so high that its reads
            // keep failing.
            failing = (s && !dead_) ? s->failing_reads : 1 << 30;
        }
        if (failed_reads_ < failing) {
            ++failed_reads_;
        } else {
            grabbed_ = true;
            ok = retrieve(frame);
        }
    }
    if (!ok)
        frame.release();
    owner_.record(ok ? "read ok" : "read failed");
    return ok;
}

void FakeCaptureDevice::release() {
    if (opened_) {
        // Cleared first so that a second release() or the destructor does not lower the open count
        // again.
        opened_ = false;
        std::lock_guard lock(owner_.mutex_);
        --owner_.open_;
    }
    owner_.record("release");
}

std::string FakeCaptureDevice::getBackendName() const {
    return opened_ ? capture_api_name(api_) : "";
}

// ---- source ----

void FakeCaptureSource::add_camera(int index, FakeCameraScript script) {
    std::lock_guard lock(mutex_);
    cameras_[index] = std::move(script);
}

void FakeCaptureSource::remove_camera(int index) {
    std::lock_guard lock(mutex_);
    cameras_.erase(index);
}

// The caller must hold the mutex and use the pointer only while holding it, since adding or
// removing a camera changes the entry behind it.
const FakeCameraScript* FakeCaptureSource::script(int index) const {
    auto it = cameras_.find(index);
    return it == cameras_.end() ? nullptr : &it->second;
}

std::unique_ptr<CaptureDevice> FakeCaptureSource::open(int index, int api) {
    bool opened = false;
    bool dead = false;
    {
        std::lock_guard lock(mutex_);
        if (const FakeCameraScript* s = script(index)) {
            opened =
                s->apis.empty() || std::find(s->apis.begin(), s->apis.end(), api) != s->apis.end();
            // Only opens on an accepted back end count. With dead_opens at 2, the counts 0 and 1
            // give dead devices and the third open a working one. The count survives
            // remove_camera(), so a camera added again at that index continues it.
            if (opened)
                dead = opens_[index]++ < s->dead_opens;
        }
        if (opened)
            ++open_;
    }
    record("open " + std::to_string(index) + " " + capture_api_name(api) +
           (opened ? "" : " failed"));
    // A failed open still returns a device, a closed one, because callers are promised a non-null
    // pointer.
    return std::make_unique<FakeCaptureDevice>(*this, index, api, opened, dead);
}

void FakeCaptureSource::record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}

std::vector<std::string> FakeCaptureSource::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Empties the log only; the open, dead-open and grab counts carry on.
void FakeCaptureSource::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

int FakeCaptureSource::open_devices() const {
    std::lock_guard lock(mutex_);
    return open_;
}

long long FakeCaptureSource::total_grabs() const {
    std::lock_guard lock(mutex_);
    return total_grabs_;
}

} // namespace lumivane::platform
