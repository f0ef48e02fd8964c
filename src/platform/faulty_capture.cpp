/*
 * Wraps another capture source and adds faults on demand: slow opens, failing grabs and a device
 * that disappears. The source and its devices share one state object, so a fault switched on at
 * the source also reaches devices opened earlier. Calls without a fault go on to the wrapped
 * device, with grabs and reads held to the given frame rate.
 */
#include "platform/faulty_capture.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumivane::platform {

namespace {

using Clock = std::chrono::steady_clock;

void sleep_seconds(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Without an inner device it acts as a closed one: calls answer false, 0, nullopt or an empty
// name. A rate of 0 or less turns pacing off.
class FaultyDevice final : public CaptureDevice {
public:
    FaultyDevice(std::unique_ptr<CaptureDevice> inner,
                 std::shared_ptr<FaultyCaptureSource::State> state, double fps)
        : inner_(std::move(inner)), state_(std::move(state)),
          period_(fps > 0 ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / fps))
                          : Clock::duration::zero()) {}
    bool isOpened() const override { return inner_ && inner_->isOpened(); }
    bool set(int prop, double value) override { return inner_ && inner_->set(prop, value); }
    double get(int prop) const override { return inner_ ? inner_->get(prop) : 0.0; }
    std::optional<double> query(int prop) const override {
        return inner_ ? inner_->query(prop) : std::nullopt;
    }
    bool grab() override {
        ++state_->grabs;
        pace();
        // Checked after the wait, so a device that vanishes meanwhile fails this very grab. This
        // failure does not use up one of the counted ones.
        if (state_->vanished.load())
            throw std::runtime_error("No such device");
        // A lost exchange reloads left and tries again, so each counted failure is spent on
        // exactly one grab even with several threads. After fail_grabs(2), two grabs throw and the
        // third goes through.
        for (int left = state_->failing_grabs.load(); left > 0;)
            if (state_->failing_grabs.compare_exchange_weak(left, left - 1))
                throw std::runtime_error("select() timeout");
        return inner_ && inner_->grab();
    }
    bool retrieve(cv::Mat& frame) override { return inner_ && inner_->retrieve(frame); }
    bool read(cv::Mat& frame) override {
        pace();
        // Here a vanished device gives false instead of throwing, and counted grab failures do not
        // apply.
        return !state_->vanished.load() && inner_ && inner_->read(frame);
    }
    void release() override {
        if (inner_)
            inner_->release();
    }
    std::string getBackendName() const override {
        return inner_ ? inner_->getBackendName() : std::string();
    }

private:
    // A camera delivers at its own rate: a grab waits for the next frame.
    void pace() {
        if (period_ == Clock::duration::zero())
            return;
        const auto now = Clock::now();
        // At 25 fps the period is 40 ms. A call 30 ms late goes straight through and the next
        // stays due on the old schedule; one 50 ms late restarts the schedule from now, so a long
        // pause brings no burst of frames.
        if (next_ < now - period_)
            next_ = now;
        std::this_thread::sleep_until(next_);
        next_ += period_;
    }

    std::unique_ptr<CaptureDevice> inner_;
    std::shared_ptr<FaultyCaptureSource::State> state_;
    Clock::duration period_;
    Clock::time_point next_{};
};

} // namespace

FaultyCaptureSource::FaultyCaptureSource(std::shared_ptr<CaptureSource> inner, double fps)
    : inner_(std::move(inner)), fps_(fps) {}

// The delay blocks the calling thread, and the vanished flag is read after it. A device opened
// while vanished stays closed even after reappear(); one opened before works again.
std::unique_ptr<CaptureDevice> FaultyCaptureSource::open(int index, int api) {
    sleep_seconds(state_->open_delay.load());
    // A vanished device opens as a closed one, as a missing node does.
    std::unique_ptr<CaptureDevice> inner =
        state_->vanished.load() ? nullptr : inner_->open(index, api);
    return std::make_unique<FaultyDevice>(std::move(inner), state_, fps_);
}

void FaultyCaptureSource::fail_grabs(int count) {
    // Replaces what is left of an earlier count, so 0 cancels pending failures.
    state_->failing_grabs = count;
}

void FaultyCaptureSource::set_open_delay(double seconds) {
    state_->open_delay = seconds;
}

void FaultyCaptureSource::vanish() {
    state_->vanished = true;
}

void FaultyCaptureSource::reappear() {
    state_->vanished = false;
}

long long FaultyCaptureSource::grabs() const {
    return state_->grabs.load();
}

} // namespace lumivane::platform
