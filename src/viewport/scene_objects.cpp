/*
 * Turns choices on the 3D tab into work for the render thread: a path goes into
 * state_.scene_requests, a switch into state_.inputs, the chosen path into saved_settings_, and
 * the view callbacks bring the widgets in line. Loading happens later on the render thread, so the
 * switches are set here before the outcome is known, and load_finished corrects them when a file
 * is refused. View and dialog callbacks may be unset, so each is tested before its call.
 */
#include "viewport/scene_objects.h"

#include "common/console.h"
#include "scene/mask_path.h"
#include "settings/controls.h"
#include "settings/settings_values.h"

#include <filesystem>

namespace lumivane::viewport {

using settings::Control;

// An unset chooser, a cancelled dialog and an empty path all come back as nullopt, so callers have
// one case to test.
std::optional<std::string> SceneObjects::ask(const std::string& title) {
    if (dialogs_.pause)
        dialogs_.pause();
    std::optional<std::string> chosen;
    try {
        if (dialogs_.choose_obj_file)
            chosen = dialogs_.choose_obj_file(title);
    } catch (...) {
        // The rethrow skips the resume below, so without this one the paused work would stay
        // paused.
        if (dialogs_.resume)
            dialogs_.resume();
        throw;
    }
    if (dialogs_.resume)
        dialogs_.resume();
    if (chosen && chosen->empty())
        chosen.reset();
    return chosen;
}

void SceneObjects::load_3d_scene_object() {
    const auto path = ask("Select 3D Object");
    if (!path)
        return;
    common::console_line("> Queueing 3D Scene for GPU Thread: " + *path + "...");
    state_.scene_requests.queue_scene(*path);
    state_.inputs.outputs.update([](auto& o) { o.render_3d_scene = true; });
    // Its own key: the background image keeps its own.
    saved_settings_[settings::key_of(Control::ScenePath)] = *path;
    state_.inputs.scene_object.update([](auto& s) { s.obj_is_visible = true; });
    if (view_.show_obj_visible)
        view_.show_obj_visible(true);
}

// The saved scene path and obj_is_visible keep their values.
void SceneObjects::close_3d_scene_object() {
    state_.inputs.outputs.update([](auto& o) { o.render_3d_scene = false; });
    state_.scene_requests.close_scene();
    common::console_line("> 3D Scene Object Closed.");
}

void SceneObjects::toggle_3d_mask(bool ticked) {
    // Set before any model is loaded; if the user then cancels the dialog, load_face_mask takes it
    // back.
    set_face_mask_active(ticked);
    if (ticked && !state_.scene_requests.face_mask_loaded)
        load_face_mask(false);
}

void SceneObjects::load_face_mask(bool force_new) {
    const std::string saved = settings::text_of(
        settings::read_control(saved_settings_, Control::FaceMaskPath, settings::console_report()));
    std::string chosen;
    std::error_code ec;
    // With the error code, exists does not throw: a path that cannot be checked counts as missing
    // and leads to the dialog.
    if (!force_new && !saved.empty() && std::filesystem::exists(saved, ec))
        chosen = saved;
    else
        chosen = ask("Select a 3D Face Mask (.obj)").value_or("");
    if (!chosen.empty()) {
        common::console_line("> Queueing 3D Face Mask for GPU Thread: " + chosen + "...");
        state_.scene_requests.queue_mask(chosen);
        saved_settings_[settings::key_of(Control::FaceMaskPath)] = chosen;
        if (view_.show_mask_path)
            view_.show_mask_path(scene::mask_path_display(chosen));
        set_face_mask_active(true);
        if (view_.show_mask_ticked)
            view_.show_mask_ticked(true);
    } else if (!state_.scene_requests.face_mask_loaded) {
        // Cancelled with no mask loaded, so the switch and the tick go back to off. With one
        // loaded, cancelling changes nothing.
        set_face_mask_active(false);
        if (view_.show_mask_ticked)
            view_.show_mask_ticked(false);
    }
}

bool SceneObjects::toggle_obj_visible() {
    bool on = false;
    state_.inputs.scene_object.update([&](auto& s) { on = s.obj_is_visible = !s.obj_is_visible; });
    if (view_.show_obj_visible)
        view_.show_obj_visible(on);
    return on;
}

bool SceneObjects::toggle_hand_manip() {
    bool on = false;
    state_.inputs.modes.update(
        [&](auto& m) { on = m.obj_hand_manip_mode = !m.obj_hand_manip_mode; });
    if (view_.show_hand_manip)
        view_.show_hand_manip(on);
    return on;
}

void SceneObjects::load_finished(const render::ModelLoadOutcome& o) {
    if (view_.show_load_error)
        view_.show_load_error(o.error.empty()
                                  ? std::string()
                                  : (o.mask ? "GPU Mask Load Error: " : "GPU Scene Load Error: ") +
                                        o.error);
    if (o.error.empty())
        return;
    auto& requests = state_.scene_requests;
    if (!o.mask) {
        // Visibility goes off only when no newer scene is queued and no earlier model is kept.
        if (requests.scene_pending() || !o.kept.empty())
            return;
        state_.inputs.scene_object.update([](auto& s) { s.obj_is_visible = false; });
        if (view_.show_obj_visible)
            view_.show_obj_visible(false);
        return;
    }
    if (requests.mask_pending())
        return;
    // The refused file is not the current mask: the one still drawn is, or none.
    const auto key = settings::key_of(Control::FaceMaskPath);
    if (o.kept.empty()) {
        saved_settings_.erase(key);
        set_face_mask_active(false);
        if (view_.show_mask_ticked)
            view_.show_mask_ticked(false);
    } else {
        // Undoes what load_face_mask saved on queueing: if A is drawn and B is refused, the entry
        // goes from B back to A.
        saved_settings_[key] = o.kept;
    }
    if (view_.show_mask_path)
        view_.show_mask_path(scene::mask_path_display(o.kept.empty() ? "None" : o.kept));
}

void SceneObjects::set_face_mask_active(bool on) {
    state_.inputs.outputs.update([&](auto& o) { o.face_mask_active = on; });
}

} // namespace lumivane::viewport
