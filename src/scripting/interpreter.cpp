#include "scripting/interpreter.h"

#include <pybind11/embed.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace py = pybind11;

namespace lumivane::scripting {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> started{false};
std::mutex start_mutex;

fs::path normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return (ec ? p : abs).lexically_normal();
}

bool inside(const fs::path& p, const fs::path& folder) {
    const fs::path rel = normal(p).lexically_relative(normal(folder));
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

std::vector<std::string> sanitised_module_path(const std::vector<std::string>& path,
                                               const InterpreterPaths& paths) {
    std::vector<std::string> out;
    for (const std::string& entry : path) {
        if (entry.empty() || entry == ".")
            continue; // the working folder may be anything, the data folder included
        bool drop = !paths.module_dir.empty() && normal(entry) == normal(paths.module_dir);
        for (const auto& f : paths.forbidden)
            drop = drop || (!f.empty() && inside(entry, f));
        if (!drop)
            out.push_back(entry);
    }
    if (!paths.module_dir.empty()) {
        bool forbidden = false;
        for (const auto& f : paths.forbidden)
            forbidden = forbidden || (!f.empty() && inside(paths.module_dir, f));
        if (!forbidden)
            out.push_back(normal(paths.module_dir).string());
    }
    return out;
}

bool start_interpreter(const InterpreterPaths& paths) {
    std::lock_guard lock(start_mutex);
    if (started.load())
        return false;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0; // Ctrl+C and friends stay the program's
    config.parse_argv = 0;
    // The executable decides the prefix, and so which numpy and cv2 load.
    PyStatus status =
        PyConfig_SetBytesString(&config, &config.program_name, LUMIVANE_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        throw std::runtime_error("cannot configure the script interpreter");
    }
    try {
        py::initialize_interpreter(&config, 0, nullptr, false);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the script interpreter did not start: ") + e.what());
    }

    {
        py::module_ sys = py::module_::import("sys");
        std::vector<std::string> current;
        for (py::handle h : sys.attr("path"))
            current.push_back(py::str(h).cast<std::string>());
        py::list next;
        for (const auto& e : sanitised_module_path(current, paths))
            next.append(e);
        sys.attr("path") = next;
    }
    started.store(true);
    // From here on every caller takes the GIL for its call only.
    PyEval_SaveThread();
    // cv2 loaded first by a script on another thread deadlocks there when it frees
    // its first image; loaded here once, scripts on any thread find it ready.
    try {
        py::gil_scoped_acquire gil;
        py::module_::import("cv2");
    } catch (const py::error_already_set&) {
    }
    return true;
}

bool interpreter_started() {
    return started.load();
}

std::vector<std::string> module_search_path() {
    if (!started.load())
        return {};
    py::gil_scoped_acquire gil;
    std::vector<std::string> out;
    for (py::handle h : py::module_::import("sys").attr("path"))
        out.push_back(py::str(h).cast<std::string>());
    return out;
}

} // namespace lumivane::scripting
