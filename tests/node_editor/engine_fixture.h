/*
 * Gives tests a started script interpreter, files on disk, and graph hooks that append what they
 * receive to vectors. Asking for the hooks starts the interpreter first, and scheduled callbacks
 * wait until the test runs them.
 */
#pragma once

#include "node_editor/pipeline_engine.h"
#include "scripting/interpreter.h"
#include "test_support.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumivane::test {

// One interpreter per test program, as in the program.
inline const std::filesystem::path& interpreter_folder() {
    static TempDir dir;
    // Initialised on the first call only, after `dir`, whose path it needs.
    static bool started = scripting::start_interpreter({dir.path() / "python", {}});
    (void)started;
    return dir.path();
}

inline std::filesystem::path write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Graph hooks that record instead of publishing to a render thread.
struct GraphRecorder {
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<const scripting::Pipeline>> published;
    std::vector<bool> button;
    std::vector<std::function<void()>> scheduled;

    // The hooks capture `this`: the recorder must stay at its address and outlive whatever may
    // still call them.
    node_editor::PipelineGraph::Hooks hooks() {
        interpreter_folder();
        node_editor::PipelineGraph::Hooks h;
        h.publish = [this](std::shared_ptr<const scripting::Pipeline> p) {
            published.push_back(p);
        };
        h.show_script_settings = [this](bool on) { button.push_back(on); };
        h.schedule = [this](int, std::function<void()> fn) { scheduled.push_back(std::move(fn)); };
        h.console = [this](const std::string& l) { lines.push_back(l); };
        return h;
    }
    void run_scheduled() {
        // Emptied before the loop, so a callback that schedules another adds it for the next run
        // instead of growing the vector being iterated.
        auto fns = std::exchange(scheduled, {});
        for (auto& f : fns)
            f();
    }
};

} // namespace lumivane::test
