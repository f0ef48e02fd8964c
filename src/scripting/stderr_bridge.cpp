/*
 * Replaces Python's sys.stderr with an object that tees each text to the previous stream and to a
 * C++ callback. The Python class is compiled into a throwaway namespace, then built around the
 * current stream and a wrapped copy of the callback. Its is_hijacked attribute is how a later call
 * recognises it.
 */
#include "scripting/stderr_bridge.h"

#include "scripting/interpreter.h"

#include <pybind11/embed.h>

#include <string>

namespace py = pybind11;

namespace lumivane::scripting {

namespace {

constexpr const char* kWrapperSource = R"(
class StderrInterceptor:
    is_hijacked = True

    def __init__(self, original, record):
        self.original_stderr = original
        self._record = record

    def write(self, text):
        text = str(text)
        if self.original_stderr is not None:
            try:
                self.original_stderr.write(text)
            except Exception:
                pass
        self._record(text)
        return len(text)

    def flush(self):
        if self.original_stderr is not None:
            try:
                self.original_stderr.flush()
            except Exception:
                pass
)";

} // namespace

bool wrap_python_stderr(std::function<void(std::string_view)> record) {
    if (!interpreter_started() || !record)
        return false;
    py::gil_scoped_acquire gil;
    try {
        py::module_ sys = py::module_::import("sys");
        py::object current = sys.attr("stderr");
        // A stderr of None is wrapped too; the wrapper then just records.
        if (!current.is_none() && py::hasattr(current, "is_hijacked"))
            return false;
        py::dict ns;
        py::exec(kWrapperSource, ns);
        py::cpp_function rec([record](const std::string& text) {
            // The callback may wait on a lock whose holder wants the GIL; keeping the GIL here
            // could deadlock both threads.
            py::gil_scoped_release released;
            record(text);
        });
        sys.attr("stderr") = ns["StderrInterceptor"](current, rec);
        return true;
    } catch (const py::error_already_set&) {
        return false;
    }
}

} // namespace lumivane::scripting
