#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The hand-off of 3D model files from the main thread to the render thread,
// which alone loads and holds the models. A request is taken once, by
// reading and clearing it in one step; closing the scene drops its request
// and, through the generation, the model the render thread holds.
namespace lumivane::render {

// How a taken file's load ended, for the window.
struct ModelLoadOutcome {
    bool mask = false; // the face mask; otherwise the scene object
    std::string path;  // the file read
    std::string error; // empty: stored
    std::string kept;  // the file of the model of that kind held now; empty: none
};

class SceneRequests {
public:
    // Main thread: what runs, on the render thread, when a load ends; it
    // posts to the main thread itself. None: nothing is told.
    void on_load_finished(std::function<void(const ModelLoadOutcome&)> fn) {
        std::lock_guard lock(m_);
        listener_ = std::move(fn);
    }
    // Render thread.
    void tell_load_finished(const ModelLoadOutcome& outcome) const {
        std::function<void(const ModelLoadOutcome&)> fn;
        {
            std::lock_guard lock(m_);
            fn = listener_;
        }
        if (fn)
            fn(outcome);
    }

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
    std::function<void(const ModelLoadOutcome&)> listener_;
};

} // namespace lumivane::render
