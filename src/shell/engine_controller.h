#pragma once

#include "common/clock.h"
#include "render/frame_source.h"
#include "render/render_context.h"
#include "render/render_state.h"
#include "render/render_thread.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumivane::shell {

// The engine's life: the render thread on the camera's frames (with the
// outputs it owns), the pause of rendering and matting, and the frame rate
// read back for the footer. Main thread only.
class EngineController {
public:
    EngineController(render::RenderState& state, common::Clock& clock);
    ~EngineController(); // stops the render thread and closes its outputs

    // Starts the render thread on `camera`; nothing when there is no camera or
    // the thread was started before.
    void start(std::unique_ptr<render::FrameSource> camera, render::Services services);
    bool started() const { return render_thread_ != nullptr; }
    // Clears is_running and joins the render thread (up to `timeout` seconds).
    // False when it did not end in time. The outputs stay open.
    bool stop(double timeout = 2.0);
    // Closes the virtual camera once the render thread has ended; false (and
    // nothing closed) while it still runs.
    bool close_outputs();

    // Rate the render thread last measured; nullopt before it runs.
    std::optional<double> current_fps() const;

    // The pause of the width drag, the wheel and file dialogs: rendering and
    // tracking idle, and so does matting through `set_matting_paused`. Not
    // counted: any resume ends every pause.
    void pause_work();
    void resume_work();
    std::function<void(bool paused)> set_matting_paused;

private:
    render::RenderState& state_;
    common::Clock& clock_;
    // The camera outlives the thread that reads it: declared first.
    std::unique_ptr<render::FrameSource> camera_;
    std::unique_ptr<render::RenderThread> render_thread_;
};

} // namespace lumivane::shell
