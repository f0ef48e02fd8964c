#pragma once

#include <atomic>
#include <memory>

#include "platform/capture_device.h"

namespace lumivane::platform {

// A capture source that passes another source's devices through and fails on
// command, as a real camera does: driver errors for a number of grabs, opens
// that take seconds, a device that vanishes and returns. With `fps` above 0 grabs are paced at that
// rate. Commands may come from any thread.
class FaultyCaptureSource final : public CaptureSource {
public:
    explicit FaultyCaptureSource(std::shared_ptr<CaptureSource> inner, double fps = 0);
    std::unique_ptr<CaptureDevice> open(int index, int api) override;

    // The next `count` grabs raise an error, as a driver's select() time-out does.
    void fail_grabs(int count);
    // Every open takes this long from now on (0: at once).
    void set_open_delay(double seconds);
    // Gone: grabs raise and opens give a closed device until it returns.
    void vanish();
    void reappear();
    long long grabs() const;

    struct State {
        std::atomic<int> failing_grabs{0};
        std::atomic<double> open_delay{0.0};
        std::atomic<bool> vanished{false};
        std::atomic<long long> grabs{0};
    };

private:
    std::shared_ptr<CaptureSource> inner_;
    double fps_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace lumivane::platform
