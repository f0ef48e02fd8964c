/*
 * Switches freeze, flow, hold and snapshot in the render state and passes the outcome to the view
 * hooks. A snapshot comes either from the countdown begun in trigger_snapshot, after which
 * prompt_save_snapshot saves or drops it, or from a file through load_snapshot. Encoding and
 * decoding run on workers that are given their own copies of what they need, and the answers then
 * update the state and the view.
 */
#include "media/composition_controller.h"

#include "common/command_ids.h"
#include "common/console.h"
#include "common/os_error.h"
#include "platform/image_decoder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace lumivane::media {

using render::FreezeMode;

namespace {
void show(const std::function<void(bool)>& hook, bool on) {
    if (hook)
        hook(on);
}
} // namespace

CompositionController::CompositionController(render::RenderState& state, common::Clock& clock)
    : state_(state), clock_(clock) {}

FreezeMode CompositionController::toggle_freeze() {
    // The returned mode is the one before the press: leaving HardFreeze turns the button off,
    // while any other mode means a freeze begins and takes over from a flow.
    const FreezeMode left = state_.freeze.press_freeze();
    if (left == FreezeMode::HardFreeze) {
        show(view_.show_freeze, false);
    } else {
        show(view_.show_freeze, true);
        show(view_.show_flow, false);
    }
    return left;
}

FreezeMode CompositionController::toggle_flow() {
    const FreezeMode left = state_.freeze.press_flow(clock_.now());
    // FadingIn is a running flow being ended; Live and HardFreeze are the modes a flow starts
    // from. After any other mode the buttons stay as they are.
    if (left == FreezeMode::FadingIn) {
        show(view_.show_flow, false);
    } else if (left == FreezeMode::Live || left == FreezeMode::HardFreeze) {
        show(view_.show_flow, true);
        show(view_.show_freeze, false);
    }
    return left;
}

void CompositionController::release_snapshot() {
    // snapshot_mode is not touched here, so only the held picture and its display are given up.
    state_.is_snapped = false;
    state_.backimage.reset();
    show(view_.show_snap, false);
    show(view_.enable_snapshot_sliders, false);
}

void CompositionController::trigger_snapshot() {
    if (state_.is_snapped) {
        // A countdown still running is not stopped: its picture follows.
        release_snapshot();
        return;
    }
    // Set at the press, before there is a picture, so a second press during the countdown takes
    // the release branch above.
    state_.is_snapped = true;
    // The start time first: the render thread reads it once it sees the mode.
    state_.snapshot_start_time = clock_.now();
    state_.snapshot_mode = true;
    show(view_.show_snap, true);
}

void CompositionController::toggle_hold() {
    bool on = false;
    // The flip works on the value inside the update, and `on` carries the result out, so the
    // button shows what was stored.
    state_.inputs.composition.update([&on](render::inputs::Composition& c) {
        c.hold_background = !c.hold_background;
        on = c.hold_background;
    });
    show(view_.show_hold, on);
    // Only a notice: hold stays on without a background.
    if (on && !state_.backimage.load() && view_.notice_no_background)
        view_.notice_no_background();
}

void CompositionController::prompt_save_snapshot() {
    show(view_.enable_snapshot_sliders, true);
    const std::optional<std::string> path =
        view_.ask_save_path ? view_.ask_save_path() : std::nullopt;
    // Loaded after the dialog has returned, so a picture released in the meantime is handled like
    // a cancelled save.
    const std::shared_ptr<const cv::Mat> picture = state_.backimage.load();
    if (!path || !picture || picture->empty()) {
        release_snapshot();
        return;
    }
    // The held picture is shared and const, so the mirroring is done on a clone and the background
    // keeps its camera orientation.
    cv::Mat shown = picture->clone();
    if (state_.inputs.finishing.load()->is_mirrored)
        cv::flip(shown, shown, 1);
    // Encoding and writing the file (a slow disk, a network folder) on a worker.
    save_runner_.run<std::string>(
        [path = *path, shown = std::move(shown), write = view_.write_image] {
            // `write` is a copy of the hook taken at the start, so the worker does not read view_
            // and a later set_view does not affect this save.
            return write ? write(path, shown) : write_picture(path, shown);
        },
        [this, path = *path](std::string error) {
            if (error.empty()) {
                common::console_line("Snapshot saved to " + path);
                return;
            }
            // The snapshot stays held as the background; only the file is missing.
            common::console_line("Snapshot not saved: " + error);
            if (view_.show_save_error)
                view_.show_save_error(error);
        });
}

std::string write_picture(const std::string& path, const cv::Mat& bgr) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext.empty() || !cv::haveImageWriter(path))
        return "'" + path + "': " +
               (ext.empty() ? std::string("the name has no extension")
                            : "\"" + ext + "\" is not a picture format") +
               " (use .png or .jpg)";
    std::error_code ec;
    // Noted before the open below, which creates a missing file; otherwise the cleanup at the end
    // could not tell a new file from one the user already had.
    const bool existed = std::filesystem::exists(path, ec);
    // Opened first for the OS's reason when the place cannot be written.
    errno = 0;
    // Append mode tests for write access without emptying an existing file, as "wb" would.
    if (FILE* f = std::fopen(path.c_str(), "ab"))
        std::fclose(f);
    else
        return common::os_error(errno) + ": '" + path + "'";
    bool ok = false;
    // imwrite can fail by returning false or by throwing; both end in the same message.
    try {
        ok = cv::imwrite(path, bgr);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (ok)
        return {};
    // Removes the empty or partial file this call created. The error_code overload keeps a failed
    // removal from throwing.
    if (!existed)
        std::filesystem::remove(path, ec);
    return "'" + path + "' could not be written";
}

void CompositionController::load_snapshot() {
    const std::optional<std::string> path =
        view_.ask_open_path ? view_.ask_open_path() : std::nullopt;
    if (!path)
        return;
    // Carries a failure back as text, since the exception is caught on the worker and reported by
    // the answer.
    struct Loaded {
        cv::Mat picture;
        std::string error; // empty when decoded
    };
    // A large picture takes a while to decode and scale: on a worker.
    load_runner_.run<Loaded>(
        [path = *path, work = state_.inputs.sizes.load()->work,
         mirrored = state_.inputs.finishing.load()->is_mirrored] {
            // The working size and the mirroring were captured when the load began; changes made
            // during decoding do not reach this picture.
            Loaded out;
            try {
                const cv::Mat bgra = platform::decode_image_bgra(path);
                if (bgra.empty())
                    throw std::runtime_error("cannot decode " + path);
                cv::Mat bgr;
                cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
                // Both sides are scaled independently to `work`, so a picture of another aspect
                // ratio is distorted, not cropped.
                cv::resize(bgr, out.picture, work, 0, 0, cv::INTER_LINEAR);
                // Undoes the flip prompt_save_snapshot makes, so a picture saved and loaded with
                // mirroring on returns to its camera orientation.
                if (mirrored)
                    cv::flip(out.picture, out.picture, 1);
            } catch (const std::exception& e) {
                // A later step may throw after the resize has filled the picture; releasing it
                // keeps an error from arriving with a picture.
                out.picture.release();
                out.error = e.what();
            }
            return out;
        },
        [this, path = *path](Loaded loaded) {
            if (!loaded.error.empty()) {
                common::console_line("Failed to load snapshot: " + loaded.error);
                return;
            }
            // Here the picture is stored before the flag is set, while trigger_snapshot sets the
            // flag with no picture yet.
            state_.backimage.store(std::move(loaded.picture));
            state_.is_snapped = true;
            show(view_.show_snap, true);
            show(view_.enable_snapshot_sliders, true);
            common::console_line("Loaded snapshot from " + path);
        });
}

void CompositionController::camera_changed() {
    // Without this, a load finishing later would put its picture back after the reset below. A
    // running save goes on, as it works on its own clone.
    load_runner_.cancel(); // scaled for the old camera
    state_.backimage.reset();
    state_.is_snapped = false;
    show(view_.show_snap, false);
}

// The handlers capture `this`, so the controller must outlive their use; the modes returned by the
// two toggles are dropped.
void CompositionController::add_commands(common::CommandRegistry& registry) {
    namespace ids = lumivane::commands;
    registry.add(std::string(ids::toggle_freeze), [this] { toggle_freeze(); });
    registry.add(std::string(ids::toggle_flow), [this] { toggle_flow(); });
    registry.add(std::string(ids::trigger_snapshot), [this] { trigger_snapshot(); });
    registry.add(std::string(ids::toggle_hold), [this] { toggle_hold(); });
    registry.add(std::string(ids::load_snapshot), [this] { load_snapshot(); });
}

} // namespace lumivane::media
