#pragma once

#include "common/clock.h"
#include "common/commands.h"
#include "common/off_main.h"
#include "render/render_state.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>

namespace lumivane::media {

// How the buttons of the composition modes show the state. Any hook may be
// empty (no panel yet, or its button not built).
struct CompositionView {
    std::function<void(bool frozen)> show_freeze; // FREEZE: "FROZEN" while on
    std::function<void(bool flowing)> show_flow;  // FREEZE FLOW
    std::function<void(bool snapped)> show_snap;  // Snap: "Snapped" while a snapshot is held
    std::function<void(bool holding)> show_hold;  // Hold: "Holding" while on
    std::function<void()> notice_no_background;   // Hold switched on without a snapshot
    std::function<void(bool enabled)> enable_snapshot_sliders; // "Blend" and "Bright"
    // The save and open dialogs of a snapshot; nullopt: cancelled (or no dialog).
    std::function<std::optional<std::string>()> ask_save_path;
    std::function<std::optional<std::string>()> ask_open_path;
    // Writes a BGR picture (on a worker thread): empty when written, else
    // why not. Unset: write_picture.
    std::function<std::string(const std::string& path, const cv::Mat& bgr)> write_image;
    // A snapshot that could not be saved: the reason, where the user sees it.
    std::function<void(const std::string& why)> show_save_error;
};

// Writes a BGR picture in the format its extension names. Empty when written;
// otherwise a message about the file (an extension no writer knows, or the
// OS's reason the file cannot be written) and the file is left as it was.
std::string write_picture(const std::string& path, const cv::Mat& bgr);

// Freeze, flow, hold and snapshot: the composition modes the buttons switch,
// over the state the render thread reads. Main thread only; the render thread
// takes the requests (the freeze capture, the countdown) on its side.
class CompositionController {
public:
    // `clock` is the render thread's: the fade-out and the countdown are
    // measured from the press on that clock.
    CompositionController(render::RenderState& state, common::Clock& clock);

    void set_view(CompositionView view) { view_ = std::move(view); }
    const CompositionView& view() const { return view_; }

    // The FREEZE and FREEZE FLOW buttons; return the mode the press left.
    render::FreezeMode toggle_freeze();
    render::FreezeMode toggle_flow();
    // Snap: starts the 6 s countdown and holds its picture, or releases a held
    // one (a countdown already running still ends with a capture).
    void trigger_snapshot();
    // Hold: the background alone, from the next frame on.
    void toggle_hold();
    // Posted by the render thread once the countdown took its picture: the
    // save dialog; the picture is written as the output shows it (mirrored
    // when the output is) and stays held, or is dropped when cancelled. The
    // file is written on a worker (`write_image` runs there); its outcome
    // follows on the main thread.
    void prompt_save_snapshot();
    // A snapshot file is still being written.
    bool saving() const { return save_runner_.busy(); }
    // Load: a picture file, stretched to the working size, in camera
    // orientation, as the held snapshot. Decoded on a worker; the snapshot is
    // held when it arrives (a newer Load, or a camera change, drops it).
    void load_snapshot();
    // A loaded picture is still being decoded.
    bool loading() const { return load_runner_.busy(); }
    // A camera change: the snapshot no longer fits.
    void camera_changed();

    // toggle_freeze, toggle_flow, trigger_snapshot, load_snapshot and
    // toggle_hold, by those ids.
    void add_commands(common::CommandRegistry& registry);

private:
    void release_snapshot();
    render::RenderState& state_;
    common::Clock& clock_;
    CompositionView view_;
    // Last: its answers use the members above.
    common::OffMain load_runner_{"snapshot load"};
    common::OffMain save_runner_{"snapshot save", common::OffMain::Answers::every};
};

} // namespace lumivane::media
