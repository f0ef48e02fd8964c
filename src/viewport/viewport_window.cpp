#include "viewport/viewport_window.h"

#include <algorithm>
#include <chrono>

#include "common/console.h"

#include <opencv2/imgproc.hpp>

#include <exception>
#include <stdexcept>

namespace lumivane::viewport {

namespace {

constexpr double kFramePeriod = 1.0 / 30.0;
constexpr int kGap = 15;

// Opening ended with a line of its own (printed as it is).
struct OpeningEnded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

ViewportWindow::ViewportWindow(render::RenderState& state, ViewportLink& link, common::Clock& clock,
                               ViewportHooks hooks, std::unique_ptr<ViewportSurface> surface,
                               unsigned generation)
    : state_(state), link_(link), clock_(clock), hooks_(std::move(hooks)),
      surface_(std::move(surface)), generation_(generation) {}

bool ViewportWindow::current() const {
    return generation_ == 0 || state_.viewport_generation.load() == generation_;
}

void ViewportWindow::run() {
    // Errors are console lines; whatever failed, the closing steps run, so no
    // frozen window or stuck flag is left behind.
    try {
        open();
        frame_loop();
    } catch (const OpeningEnded& e) {
        common::console_line(e.what());
    } catch (const std::exception& e) {
        common::console_line(std::string("Viewport error: ") + e.what());
    } catch (...) {
        common::console_line("Viewport error: unknown");
    }
    close();
}

void ViewportWindow::open() {
    auto sizes = state_.inputs.sizes.load();
    work_ = sizes->work;
    if (work_.width <= 0 || work_.height <= 0)
        throw std::runtime_error("no working size");
    const cv::Size opening = *preset_size(kOpeningPercent, work_);
    if (!surface_->create(opening.width, opening.height, kViewportTitle))
        throw OpeningEnded(">>> ERROR: GLFW failed to create the window handle.");
    try {
        surface_->make_current();
    } catch (const std::exception& e) {
        common::console_line(std::string(">>> GLFW Context Warning: ") + e.what());
    }
    surface_->set_aspect_ratio(work_.width, work_.height);
    try {
        clock_.sleep_for(0.2);
        surface_->make_current();
    } catch (const std::exception& e) {
        throw OpeningEnded(std::string(">>> GLFW Context Warning: ") + e.what());
    }
    surface_->on_right_press([this] {
        if (hooks_.post && hooks_.spawn_menu)
            hooks_.post(0, hooks_.spawn_menu);
    });
    try {
        auto [left_border, top_border, right, bottom] = surface_->frame_size();
        (void)right;
        (void)bottom;
        if (top_border == 0) { // the frame has no size yet
            top_border = 31;
            left_border = 1;
        }
        surface_->set_position(link_.main_x + link_.main_w + kGap + left_border,
                               link_.main_y + top_border);
    } catch (const std::exception& e) {
        common::console_line(std::string("Viewport positioning error: ") + e.what());
    }
    try {
        surface_->set_dark_title_bar();
    } catch (...) {
    }
    surface_->make_current();
    surface_->set_swap_interval(0);
    if (hooks_.post && hooks_.focus_main)
        hooks_.post(100, hooks_.focus_main);
    surface_->set_up_gl(work_);
    fast_bgra_.create(work_, CV_8UC4);
    fast_bgra_.setTo(cv::Scalar::all(0));
}

void ViewportWindow::frame_loop() {
    while (state_.viewport_thread_active && current() && !surface_->should_close()) {
        const double start_t = clock_.now();
        take_size_request();
        show_frame();
        surface_->swap_and_poll(); // the close button and the right click act here
        pace(start_t);
    }
    ended_from_outside_ = !state_.viewport_thread_active || !current();
}

void ViewportWindow::take_size_request() {
    // One exchange: a request stored meanwhile is neither lost nor taken twice.
    const int pct = link_.target_viewport_scale.exchange(kNoRequest);
    if (pct == kCloseRequest)
        surface_->set_should_close(); // this pass is still drawn
    else if (auto size = preset_size(pct, work_))
        surface_->set_size(*size);
}

void ViewportWindow::show_frame() {
    const cv::Size fb = surface_->framebuffer_size();
    // Each handed-over frame is converted and uploaded once; the texture keeps
    // it while no newer one comes. A frame of another size or kind leaves the
    // last picture.
    const cv::Mat* fresh = nullptr;
    auto frame = state_.viewport_frame.load();
    if (frame && frame != last_taken_) {
        last_taken_ = frame;
        if (frame->type() == CV_8UC3 && frame->size() == work_) {
            cv::cvtColor(*frame, fast_bgra_, cv::COLOR_BGR2BGRA);
            fresh = &fast_bgra_;
        }
    }
    surface_->draw(fresh, fb);
    if (hooks_.drawn)
        hooks_.drawn(*surface_);
}

void ViewportWindow::pace(double start_t) {
    const double target_t = start_t + kFramePeriod;
    for (;;) {
        const double rem = target_t - clock_.now();
        if (rem <= 0)
            return;
        if (rem > 0.002)
            clock_.sleep_for(0.001);
    }
}

void ViewportWindow::close() {
    // The switch's flag first, so the render loop starts no new window; the
    // window is gone before the render thread may poll GLFW again. A window
    // ended from outside (the switch, a camera switch, a newer opening) only
    // goes: the switch may already be on again, and the flags are the
    // switch's or the newer opening's.
    const bool own_close = !ended_from_outside_ && current();
    if (own_close) {
        state_.inputs.outputs.update([](auto& o) { o.live_window_flag = false; });
        state_.live_window_active = false;
    }
    try {
        surface_->destroy();
    } catch (const std::exception& e) {
        common::console_line(std::string("Viewport error: ") + e.what());
    }
    if (!own_close)
        return;
    state_.viewport_thread_active = false;
    if (hooks_.post && hooks_.force_close_live_window)
        hooks_.post(0, hooks_.force_close_live_window);
}

ViewportController::ViewportController(render::RenderState& state, ViewportLink& link,
                                       common::Clock& clock, ViewportHooks hooks,
                                       SurfaceFactory make_surface)
    : state_(state), link_(link), clock_(clock), hooks_(std::move(hooks)),
      make_surface_(std::move(make_surface)) {}

ViewportController::~ViewportController() {
    std::lock_guard lock(mutex_);
    state_.viewport_thread_active = false;
    // A window loop polls the flag every frame; one stuck in the driver is
    // left behind rather than holding the exit up.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(exit_wait_s));
    for (auto& o : openings_) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!o->stop(std::max(0.0, left)))
            common::console_line("Viewport: the window thread did not end; leaving it");
    }
}

void ViewportController::start() {
    // The render thread calls this: only threads that have ended are joined.
    std::lock_guard lock(mutex_);
    std::erase_if(openings_, [](const auto& o) { return o->ended(); });
    const unsigned generation = ++state_.viewport_generation;
    // The thread holds nothing of the controller, so that one left behind at
    // exit touches only what outlives it.
    auto opening = std::make_unique<common::Worker>("viewport");
    auto surface = std::make_shared<std::unique_ptr<ViewportSurface>>(make_surface_());
    opening->start(
        [&state = state_, &link = link_, &clock = clock_, hooks = hooks_, generation, surface] {
            ViewportWindow(state, link, clock, hooks, std::move(*surface), generation).run();
        });
    openings_.push_back(std::move(opening));
}

} // namespace lumivane::viewport
