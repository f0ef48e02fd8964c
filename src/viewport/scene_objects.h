#pragma once

#include "render/render_state.h"
#include "render/scene_requests.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// The 3D object and face-mask requests of the main thread: file choices
// queued for the render thread, the switches it reads, and the 3D tab's
// widgets kept in step. Main thread only; the render thread loads the files.
namespace lumivane::viewport {

// What the requests show on the 3D tab; a widget not built yet is skipped by
// the view itself (absent functions: nothing shown).
struct SceneObjectsView {
    std::function<void(bool on)> show_obj_visible; // "On" / "Off"
    std::function<void(bool on)> show_hand_manip;  // "Hand-Grab: ON" / "OFF"
    std::function<void(const std::string&)> show_mask_path;
    std::function<void(bool ticked)> show_mask_ticked;       // without the box's command
    std::function<void(const std::string&)> show_load_error; // empty: none
};

// How a file is asked for: the work pause around a modal dialog.
struct SceneDialogs {
    std::function<void()> pause;  // rendering, tracking and matting idle
    std::function<void()> resume; // always run after the dialog, also on an error
    // The dialog with its title and "Wavefront OBJ (*.obj)"; nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& title)> choose_obj_file;
};

class SceneObjects {
public:
    SceneObjects(render::RenderState& state, nlohmann::ordered_json& saved_settings)
        : state_(state), saved_settings_(saved_settings) {}

    void set_view(SceneObjectsView view) { view_ = std::move(view); }
    void set_dialogs(SceneDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // "Open (.obj & .mtl)": asks for a file and queues it, shown at once.
    void load_3d_scene_object();
    // "Close Obj": off, the queued file and the loaded model dropped.
    void close_3d_scene_object();
    // The "3D mask" box: the mask follows it; ticked without a model, the
    // saved mask (or a chosen one) is queued.
    void toggle_3d_mask(bool ticked);
    // "New" passes true: always asks.
    void load_face_mask(bool force_new = false);

    // The 3D tab's switches the requests also flip (its rows' values are
    // declared controls and reach the render inputs through their targets).
    bool toggle_obj_visible();
    bool toggle_hand_manip();
    void set_face_mask_active(bool on);

    // A load the render thread finished: a refused one is said on the tab and
    // the widgets go back to the model still held (none: off); a stored one
    // clears the reason. An outcome overtaken by a newer request of its kind
    // changes nothing but the reason.
    void load_finished(const render::ModelLoadOutcome& outcome);

private:
    std::optional<std::string> ask(const std::string& title);

    render::RenderState& state_;
    nlohmann::ordered_json& saved_settings_;
    SceneObjectsView view_;
    SceneDialogs dialogs_;
};

} // namespace lumivane::viewport
