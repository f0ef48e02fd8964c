#pragma once

#include "common/clock.h"
#include "common/worker.h"
#include "render/render_state.h"
#include "viewport/viewport_presets.h"
#include "viewport/viewport_surface.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The live viewport: a window of its own on its own thread that shows the
// frames the render loop hands over (RenderState::viewport_frame).
namespace lumivane::viewport {

inline constexpr const char* kViewportTitle =
    "Lumivane: Live Viewport     <Right-click for Options>";

// What crosses between the main thread and the viewport thread besides the
// render state's flags.
struct ViewportLink {
    // The menu's request (50, 75, 100, 0 = close), taken by one exchange.
    std::atomic<int> target_viewport_scale{kNoRequest};
    // The main window's outer frame, published by the main thread (widgets
    // cannot be asked from another thread).
    std::atomic<int> main_x{0}, main_y{0}, main_w{0};
};

struct ViewportHooks {
    // Runs fn on the main thread after `ms` milliseconds.
    std::function<void(int ms, std::function<void()> fn)> post;
    // Main thread: the right-click menu, the main window back to the front,
    // and the header's switches reset after the window closed.
    std::function<void()> spawn_menu;
    std::function<void()> focus_main;
    std::function<void()> force_close_live_window;
    // After each draw, before the swap (tests read the picture back).
    std::function<void(ViewportSurface&)> drawn;
};

// One opening of the window: run() opens it, shows frames until a closing
// trigger, and always ends with the closing steps.
class ViewportWindow {
public:
    ViewportWindow(render::RenderState& state, ViewportLink& link, common::Clock& clock,
                   ViewportHooks hooks, std::unique_ptr<ViewportSurface> surface,
                   unsigned generation = 0);
    // `generation`: 0 for an opening of its own, else the opening's
    // viewport_generation.

    void run();

private:
    void open();
    void frame_loop();
    void take_size_request();
    void show_frame();
    void pace(double start_t);
    void close();
    bool current() const;

    render::RenderState& state_;
    ViewportLink& link_;
    common::Clock& clock_;
    ViewportHooks hooks_;
    std::unique_ptr<ViewportSurface> surface_;
    cv::Size work_;
    cv::Mat fast_bgra_;
    std::shared_ptr<const cv::Mat> last_taken_;
    unsigned generation_;
    // The frame loop ended because the switch or a newer opening ended it.
    bool ended_from_outside_ = false;
};

// Starts viewport threads for the render loop without ever waiting for one:
// a window still busy in a long pass when the next opening starts stops at
// its next check and closes without touching the flags; finished threads are
// joined at the next start and at destruction.
class ViewportController {
public:
    using SurfaceFactory = std::function<std::unique_ptr<ViewportSurface>()>;

    ViewportController(render::RenderState& state, ViewportLink& link, common::Clock& clock,
                       ViewportHooks hooks, SurfaceFactory make_surface);
    // Closes an open window and waits for its thread, at most exit_wait_s.
    ~ViewportController();
    static constexpr double exit_wait_s = 3.0;
    ViewportController(const ViewportController&) = delete;
    ViewportController& operator=(const ViewportController&) = delete;

    // The render loop's start_viewport_thread.
    void start();

private:
    render::RenderState& state_;
    ViewportLink& link_;
    common::Clock& clock_;
    ViewportHooks hooks_;
    SurfaceFactory make_surface_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<common::Worker>> openings_;
};

} // namespace lumivane::viewport
