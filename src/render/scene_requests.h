#pragma once

#include "render/render_inputs.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The hand-off of 3D model files from the main thread to the render thread,
// which alone loads and holds the models. A request is taken once, by
// reading and clearing it in one step; closing the scene drops its request
// and, through the generation, the model the render thread holds.
namespace lumivane::render {

class SceneRequests {
public:
    // Main thread. Replaces a request not yet taken.
    void queue_scene(std::string path) {
        std::lock_guard lock(m_);
        pending_scene_ = std::move(path);
    }
    void queue_mask(std::string path) {
        std::lock_guard lock(m_);
        pending_mask_ = std::move(path);
    }
    // Main thread: the queued scene is never loaded and the loaded one goes.
    void close_scene() {
        std::lock_guard lock(m_);
        pending_scene_.reset();
        ++scene_generation_;
        scene_loaded = false;
    }

    // Render thread. The scene comes with the generation it was queued in: a
    // model of an older generation was closed while it loaded.
    std::optional<std::string> take_scene(std::uint64_t& generation) {
        std::lock_guard lock(m_);
        generation = scene_generation_;
        return std::exchange(pending_scene_, std::nullopt);
    }
    std::optional<std::string> take_mask() {
        std::lock_guard lock(m_);
        return std::exchange(pending_mask_, std::nullopt);
    }
    std::uint64_t scene_generation() const {
        std::lock_guard lock(m_);
        return scene_generation_;
    }
    bool scene_pending() const {
        std::lock_guard lock(m_);
        return pending_scene_.has_value();
    }
    bool mask_pending() const {
        std::lock_guard lock(m_);
        return pending_mask_.has_value();
    }

    // Written by the render thread when it stores or drops a model.
    std::atomic<bool> scene_loaded{false};
    std::atomic<bool> face_mask_loaded{false};

private:
    mutable std::mutex m_;
    std::optional<std::string> pending_scene_;
    std::optional<std::string> pending_mask_;
    std::uint64_t scene_generation_ = 0;
};

// The 3D tab's scene-object rows, by the value they set.
enum class SceneValue {
    Scale,
    Alpha,
    RotateSpeed,
    X,
    Y,
    Z,
    Pitch,
    Yaw,
    Roll,
    LightX,
    LightY,
    LightZ
};

inline void set_scene_value(inputs::SceneObject& s, SceneValue which, double v) {
    switch (which) {
    case SceneValue::Scale:
        s.scale = v;
        break;
    case SceneValue::Alpha:
        s.alpha = v;
        break;
    case SceneValue::RotateSpeed:
        s.rotate_speed = v;
        break;
    case SceneValue::X:
        s.position.x = v;
        break;
    case SceneValue::Y:
        s.position.y = v;
        break;
    case SceneValue::Z:
        s.position.z = v;
        break;
    case SceneValue::Pitch:
        s.rotation.x = v;
        break;
    case SceneValue::Yaw:
        s.rotation.y = v;
        break;
    case SceneValue::Roll:
        s.rotation.z = v;
        break;
    case SceneValue::LightX:
        s.light.x = v;
        break;
    case SceneValue::LightY:
        s.light.y = v;
        break;
    case SceneValue::LightZ:
        s.light.z = v;
        break;
    }
}

// The face mask's slider rows.
enum class MaskValue { OffsetZ, OffsetFace, Scale, Alpha };

inline void set_mask_value(inputs::FaceMask& m, MaskValue which, double v) {
    switch (which) {
    case MaskValue::OffsetZ:
        m.face_mask_offset_z = v;
        break;
    case MaskValue::OffsetFace:
        m.face_mask_offset_face = v;
        break;
    case MaskValue::Scale:
        m.face_mask_scale = v;
        break;
    case MaskValue::Alpha:
        m.face_mask_alpha = v;
        break;
    }
}

} // namespace lumivane::render
