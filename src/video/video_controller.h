#pragma once

#include "video/video_window.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QDialog;

// The main window's side of the video player: the one video window (made on
// first need, hidden on close, never destroyed), opening it, the restore of
// the saved video at start and its missing-file prompt.
namespace lumivane::video {

class VideoController {
public:
    explicit VideoController(VideoHost host) : host_(std::move(host)) {}
    const VideoHost& host() const { return host_; }
    ~VideoController();

    // open_video_control's hooks on the main window's switches; none: skipped.
    std::function<void()> switch_video_overlay_on;
    // The LIVE Window switch is off and enabled.
    std::function<bool()> live_window_can_switch_on;
    std::function<void()> switch_live_window_on;

    VideoControlWindow* window() const { return window_; }
    // The window, made hidden when there is none.
    VideoControlWindow& ensure_window();

    // The interact tab's button: the overlay on, the window made (with the
    // LIVE Window switched on) and shown at the bottom centre of the screen.
    void open_video_control();
    // The start-up restore of a saved video that exists.
    void load_video_silently(const std::string& path);
    // The start-up prompt when the saved video is gone.
    void prompt_missing_video();
    QPointer<QDialog> missing_prompt;
    // The r and R keys of the main window.
    void global_reset_vid();
    // A loaded profile's "Video_Flip", while the window exists.
    void apply_flip(bool on);
    // The program's exit: a running recording is finished and closed.
    void release();

private:
    void place_bottom_centre(QWidget& w);

    VideoHost host_;
    QPointer<VideoControlWindow> window_;
    std::unique_ptr<VideoControlWindow> owned_;
};

} // namespace lumivane::video
