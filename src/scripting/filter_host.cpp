/*
 * Runs a filter script's Python object from C++ and turns its results, settings and errors into
 * C++ values. A Python module built from the text below loads the script, checks its images and
 * walks its state; the C++ methods call it by attribute name, and structured values cross as JSON
 * text. An instance comes from load_script or make_mix, apply then runs it on frames, and
 * try_release ends that before the destructor drops the reference. Where a call is timed, the GIL
 * is taken first and the ScriptCallGuard made after it, so the guard is also destroyed under the
 * GIL. call_mutex_ and released_ mark the boundary between apply and release.
 */
#include "scripting/filter_host.h"

#include "scripting/call_watchdog.h"
#include "scripting/interpreter.h"
#include "scripting/ndarray.h"

#include "common/thread_sanitizer.h"

#include <pybind11/embed.h>

#include <cstring>

namespace py = pybind11;

namespace lumivane::scripting {

namespace {

// The host's own Python side: the Mix node's instance, the loader, the result
// check and the state walk, run in the interpreter so its rules are Python's.
constexpr const char* kHostSource = R"PY(
import importlib.util
import json
import os
import sys

import numpy as np


class MixNodeInstance:
    def __init__(self):
        self.name = "Mix Node"
        self._node_apply = True
        self._node_alpha = 1.0
        self.channel_a = 0.5
        self.channel_b = 0.5

    def get_ui_schema(self):
        return [
            {"name": "channel_a", "label": "Channel A", "type": "slider",
             "min": 0, "max": 1.0, "default": 0.5},
            {"name": "channel_b", "label": "Channel B", "type": "slider",
             "min": 0, "max": 1.0, "default": 0.5},
        ]


def load_filter(path, module_name, register):
    filename = os.path.basename(path)
    spec = importlib.util.spec_from_file_location(module_name, path)
    if spec is None or spec.loader is None:
        raise ImportError(f"The script {filename} cannot be loaded as a module.")
    module = importlib.util.module_from_spec(spec)
    if register:
        sys.modules[module_name] = module
    spec.loader.exec_module(module)
    if not hasattr(module, "CustomFilter"):
        raise ImportError(f"The script {filename} is missing the 'CustomFilter' class.")
    return module.CustomFilter()


def normalise(result, h, w):
    if not isinstance(result, np.ndarray):
        raise TypeError(f"apply returned {type(result).__name__} instead of an image")
    if result.shape != (h, w, 3):
        raise ValueError(f"apply returned an image of shape {result.shape}, "
                         f"the frame is {(h, w, 3)}")
    result = np.ascontiguousarray(result)
    if result.dtype != np.uint8:
        # Plain conversion, no rescaling; values beyond 0..255 saturate.
        if result.dtype.kind in "fiu":
            result = np.clip(result, 0, 255)
        result = result.astype(np.uint8)
    return result


_PLAIN = (bool, int, float, str)


def state_of(obj):
    if hasattr(obj, "get_state"):
        return obj.get_state()
    if hasattr(obj, "params_state"):
        return dict(obj.params_state)
    out = {}
    try:
        items = list(vars(obj).items())
    except TypeError:
        return out
    for name, value in items:
        if name.startswith("_"):
            continue
        if isinstance(value, _PLAIN):
            out[name] = value
            continue
        get = getattr(value, "get", None)
        if callable(get):
            try:
                got = get()
            except Exception:
                continue
            if isinstance(got, _PLAIN):
                out[name] = got
    return out


def state_json(obj):
    return json.dumps(state_of(obj), allow_nan=False)


def to_json(value):
    try:
        return json.dumps(value, allow_nan=False, default=str)
    except (TypeError, ValueError):
        return json.dumps(str(value))


def assets_of(obj):
    if not hasattr(obj, "get_assets"):
        return []
    return [os.fspath(p) for p in obj.get_assets()]


class HostVariable:
    """The value behind one control of a node's dock, as a script reads it."""

    def __init__(self, value):
        self._value = value

    def get(self):
        return self._value

    def set(self, value):
        self._value = value


class ScriptTimeout(TimeoutError):
    def __init__(self, *args):
        super().__init__("the script ran longer than 2 s and was interrupted")


def release(obj):
    for op in ("release", "close"):
        fn = getattr(obj, op, None)
        if fn is None:
            continue
        try:
            fn()
        except Exception:
            pass
)PY";

// Made once under the GIL and never destroyed: the process ends with it. Not
// a function-local static: making it runs Python code, which hands the GIL
// to other threads, and one of them waiting on the static's guard with the
// GIL held would wait for ever. The GIL guards the pointer; two threads may
// both make the module, and the first one stored is kept.
py::object& host() {
    static py::object* module = nullptr;
    if (module)
        return *module;
    py::module_ types = py::module_::import("types");
    py::object m = types.attr("ModuleType")("_lumivane_filter_host");
    // Running the source in the module's own dictionary makes that dictionary the globals of its
    // functions, so they find each other and the imports there later.
    py::exec(kHostSource, m.attr("__dict__"));
    // Tested again because another thread may have stored its module while this one ran the
    // source; the loser's copy is dropped on return and the stored one is used.
    if (!module) {
        py::module_::import("sys").attr("modules")["_lumivane_filter_host"] = m;
        module = new py::object(std::move(m));
    }
    return *module;
}

// The exception a script call past its time limit gets; the host module keeps it.
void* timeout_type() {
    // A borrowed pointer: the class stays alive through the host module's dictionary, which is why
    // no reference is counted here.
    static PyObject* type = nullptr;
    if (!type)
        type = host().attr("ScriptTimeout").ptr();
    return type;
}

// Called before the GIL is taken, since taking it needs a running interpreter.
void require_interpreter() {
    if (!interpreter_started())
        throw LoadError("the script interpreter is not running");
}

// Needs the GIL, so callers catch inside the scope that holds it. If the formatting itself fails,
// the exception's own text is used, so the first error is still reported.
std::string format_error(py::error_already_set& e) {
    try {
        py::object lines = py::module_::import("traceback")
                               .attr("format_exception")(e.type(), e.value(), e.trace());
        return py::str("").attr("join")(lines).cast<std::string>();
    } catch (...) {
        return e.what();
    }
}

// Goes through JSON text, with what JSON cannot hold turned into text. An unknown object inside a
// list becomes its str() in place, but a NaN makes the whole value text: [1, nan] arrives as the
// string "[1, nan]", not as a list.
Json to_json(py::handle value) {
    return Json::parse(host().attr("to_json")(value).cast<std::string>());
}

py::object from_json(const Json& value) {
    return py::module_::import("json").attr("loads")(value.dump());
}

// The interpreter's objects every script of a frame shares.
struct FrameObjects {
    py::object mask, hands, eyes;
};

// The first script of a frame to get here builds the objects and later ones reuse them through
// host_cache, so a change one script makes to the hands or eyes list is seen by the next. Without
// a mask the script gets None; without eyes it gets an empty list, otherwise right point, left
// point and glow radius in that order. Call with the GIL held.
FrameObjects& frame_objects(ScriptFrame& shared) {
    if (!shared.host_cache) {
        auto* objs = new FrameObjects;
        objs->mask =
            shared.mask.empty() ? py::object(py::none()) : py::object(mat_to_array(shared.mask));
        py::list hands;
        for (const auto& h : shared.hands)
            hands.append(py::make_tuple(h[0], h[1], h[2]));
        py::list eyes;
        if (shared.eyes) {
            eyes.append(py::make_tuple(shared.eyes->right.x, shared.eyes->right.y));
            eyes.append(py::make_tuple(shared.eyes->left.x, shared.eyes->left.y));
            eyes.append(shared.eyes->glow_radius);
        }
        objs->hands = std::move(hands);
        objs->eyes = std::move(eyes);
        // The last owner of the frame may let go on a thread without the GIL, and dropping Python
        // references needs it, so the deleter takes it itself.
        shared.host_cache = std::shared_ptr<void>(objs, [](void* p) {
            py::gil_scoped_acquire gil;
            delete static_cast<FrameObjects*>(p);
        });
    }
    return *static_cast<FrameObjects*>(shared.host_cache.get());
}

// OpenCV's pool hands the bands over out of ThreadSanitizer's sight: the
// hand-over is told to it, so that it still sees a race between two bands.
class CopyBands final : public cv::ParallelLoopBody {
public:
    static constexpr int kBands = 12;
    CopyBands(const uchar* src, uchar* dst, std::size_t n) : src_(src), dst_(dst), n_(n) {}
    // One call may cover several bands. Multiplying before dividing makes neighbouring bands meet
    // exactly and the last one end at n_: for 100 bytes, band 0 is 0 to 8, band 1 is 8 to 16 and
    // band 11 is 91 to 100.
    void operator()(const cv::Range& r) const override {
        common::tsan_acquire(&start);
        const std::size_t from = n_ * r.start / kBands, to = n_ * r.end / kBands;
        std::memcpy(dst_ + from, src_ + from, to - from);
        common::tsan_release(&done);
    }
    // Only the addresses matter, as marks for the sanitizer; mutable because the const call
    // operator passes them on.
    mutable char start = 0, done = 0;

private:
    const uchar* src_;
    uchar* dst_;
    std::size_t n_;
};

// The script's checked result (contiguous, the frame's size) into `dst`:
// nothing to do for the frame handed back into its own buffer. A frame's
// copy is memory-bound: twelve bands go to OpenCV's worker threads.
void copy_result(const uchar* src, cv::Mat& dst) {
    const std::size_t n = dst.total() * dst.elemSize();
    uchar* d = dst.data;
    if (src == d)
        return;
    // The two byte ranges overlap in part. Bands running at once could overwrite source bytes
    // another band has not read yet, so a single memmove does it. With n = 100, d at 1000 and src
    // at 1040, both tests hold (1040 < 1100 and 1000 < 1140).
    if (src < d + n && d < src + n) {
        std::memmove(d, src, n);
        return;
    }
    const CopyBands bands(src, d, n);
    // Pairs with the acquire at the start of each band; the acquire on `done` after the loop pairs
    // with the release at its end. The calling thread keeps the GIL throughout, which is fine
    // because the bands touch raw bytes and no Python object.
    common::tsan_release(&bands.start);
    cv::parallel_for_(cv::Range(0, CopyBands::kBands), bands);
    common::tsan_acquire(&bands.done);
}

} // namespace

// Takes over the caller's reference to `object` without counting a new one; the destructor gives
// it back.
PyFilter::PyFilter(void* object, bool mix) : object_(object), mix_(mix) {}

// Once the interpreter has shut down the GIL can no longer be taken, so the reference is then
// simply left.
PyFilter::~PyFilter() {
    if (!Py_IsInitialized())
        return;
    py::gil_scoped_acquire gil;
    Py_XDECREF(static_cast<PyObject*>(object_));
}

// The time limit covers both the module's top-level code and the CustomFilter constructor.
// timeout_type() is evaluated before the guard exists, so building the host module on first use
// does not count against the script.
std::shared_ptr<PyFilter> PyFilter::load_script(const std::filesystem::path& file,
                                                const std::string& module_name,
                                                bool register_module) {
    require_interpreter();
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        py::object inst = host().attr("load_filter")(file.string(), module_name, register_module);
        // release() hands the reference over to the PyFilter. The constructor is private, so
        // make_shared cannot be used here.
        return std::shared_ptr<PyFilter>(new PyFilter(inst.release().ptr(), false));
    } catch (py::error_already_set& e) {
        throw LoadError(format_error(e));
    }
}

// Runs only the host's own class, not a script, so no time limit is set.
std::shared_ptr<PyFilter> PyFilter::make_mix() {
    require_interpreter();
    py::gil_scoped_acquire gil;
    py::object inst = host().attr("MixNodeInstance")();
    return std::shared_ptr<PyFilter>(new PyFilter(inst.release().ptr(), true));
}

// Read afresh from the instance at each call. An attribute the instance lacks leaves the
// NodeParams default, and the conversions are Python's: a truthy 1 counts as true for
// `_node_apply`, while a value float() refuses ends as a ScriptError. A released node reports
// apply = false without entering Python.
NodeParams PyFilter::params() const {
    NodeParams p;
    if (released_) {
        p.apply = false;
        return p;
    }
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        py::handle obj(static_cast<PyObject*>(object_));
        if (py::hasattr(obj, "_node_apply"))
            p.apply = py::bool_(obj.attr("_node_apply"));
        if (py::hasattr(obj, "_node_alpha"))
            p.alpha = py::float_(obj.attr("_node_alpha"));
        if (mix_) {
            if (py::hasattr(obj, "channel_a"))
                p.channel_a = py::float_(obj.attr("channel_a"));
            if (py::hasattr(obj, "channel_b"))
                p.channel_b = py::float_(obj.attr("channel_b"));
        }
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
    return p;
}

// The mutex is taken before the GIL and held to the end, so released_ cannot change during the
// call. A caller already holding the GIL could deadlock here: it would wait for the mutex while
// the call that owns it waits for the GIL.
void PyFilter::apply(const cv::Mat& frame, cv::Mat& dst, ScriptFrame& shared) {
    std::lock_guard lock(call_mutex_);
    // A Mix node or a released one passes the frame through; in place there is nothing to copy.
    if (released_ || mix_) {
        if (dst.data != frame.data)
            frame.copyTo(dst);
        return;
    }
    if (frame.type() != CV_8UC3 || !frame.isContinuous())
        throw ScriptError("a filter frame must be a contiguous 8-bit BGR image");
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        FrameObjects& objs = frame_objects(shared);
        py::handle obj(static_cast<PyObject*>(object_));
        // Set before each call, so the script sees this frame's mirroring and not the last one's.
        obj.attr("app_is_mirrored") = py::bool_(shared.mirrored);
        py::object result =
            obj.attr("apply")(mat_to_array(frame), objs.mask, objs.hands, objs.eyes);
        // `out` may be a new array rather than the script's own: floats are clipped and then
        // truncated, so 300.7 becomes 255 and 12.9 becomes 12. It must stay alive until
        // copy_result has read its data.
        py::array out = host().attr("normalise")(result, frame.rows, frame.cols);
        // Does nothing when dst already has this size and type. That keeps the buffer of a frame
        // filtered in place, which copy_result then recognises by its address.
        dst.create(frame.size(), CV_8UC3);
        copy_result(static_cast<const uchar*>(out.data()), dst);
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

std::string PyFilter::name() const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        return py::str(py::handle(static_cast<PyObject*>(object_)).attr("name"))
            .cast<std::string>();
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// hasattr turns an error raised by a property into false, so such an attribute counts as absent.
bool PyFilter::has(const std::string& attr) const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    return py::hasattr(py::handle(static_cast<PyObject*>(object_)), attr.c_str());
}

// An attribute holding None also gives null; has() tells that apart from an absent one.
Json PyFilter::get(const std::string& attr) const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    py::handle obj(static_cast<PyObject*>(object_));
    if (!py::hasattr(obj, attr.c_str()))
        return nullptr;
    try {
        return to_json(obj.attr(attr.c_str()));
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// Timed because assigning can run script code, such as a property's setter.
void PyFilter::set(const std::string& attr, const Json& value) {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        py::setattr(py::handle(static_cast<PyObject*>(object_)), attr.c_str(), from_json(value));
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// Puts a new object in place, unlike update_variable: a script that kept the older one goes on
// reading its old value.
void PyFilter::set_variable(const std::string& attr, const Json& value) {
    py::gil_scoped_acquire gil;
    try {
        py::setattr(py::handle(static_cast<PyObject*>(object_)), attr.c_str(),
                    host().attr("HostVariable")(from_json(value)));
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

void PyFilter::update_variable(const std::string& attr, const Json& value) {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        py::handle obj(static_cast<PyObject*>(object_));
        // An absent variable is passed over silently; nothing is created.
        if (py::hasattr(obj, attr.c_str()))
            obj.attr(attr.c_str()).attr("set")(from_json(value));
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

Json PyFilter::ui_schema() const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    py::handle obj(static_cast<PyObject*>(object_));
    if (!py::hasattr(obj, "get_ui_schema"))
        return nullptr;
    try {
        return to_json(obj.attr("get_ui_schema")());
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// Stricter than get(): state_json has no fallback to text, so a NaN or an unknown object in the
// state raises and ends as a ScriptError.
Json PyFilter::state() const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        return Json::parse(host()
                               .attr("state_json")(py::handle(static_cast<PyObject*>(object_)))
                               .cast<std::string>());
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// os.fspath accepts strings and path objects; an entry of another kind, such as a number, raises
// and becomes a ScriptError. Relative paths are returned as the script gave them.
std::vector<std::string> PyFilter::assets() const {
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        std::vector<std::string> out;
        for (py::handle p : host().attr("assets_of")(py::handle(static_cast<PyObject*>(object_))))
            out.push_back(p.cast<std::string>());
        return out;
    } catch (py::error_already_set& e) {
        throw ScriptError(format_error(e));
    }
}

// The script gets a Python function that owns `report`. The text is already a C++ string when the
// GIL is released, so the callback may block or wait for a thread that needs the GIL without
// stopping the interpreter. An empty `report` is accepted and does nothing.
void PyFilter::set_report_crash(std::function<void(const std::string&)> report) {
    py::gil_scoped_acquire gil;
    py::cpp_function fn([report = std::move(report)](const std::string& text) {
        py::gil_scoped_release released;
        if (report)
            report(text);
    });
    py::setattr(py::handle(static_cast<PyObject*>(object_)), "_report_crash", fn);
}

// A repeated call after success returns true at once and does not run the script's release again.
bool PyFilter::try_release() {
    if (released_)
        return true;
    {
        std::unique_lock lock(call_mutex_, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        // Set under the mutex that apply holds while it tests the flag: an earlier apply has
        // finished by now, and a later one sees true and only passes its frame through.
        released_ = true;
    }
    // The mutex is already free here, so while a slow release runs the render loop passes frames
    // through instead of waiting. The Python object itself lives on until the destructor.
    py::gil_scoped_acquire gil;
    const ScriptCallGuard guard(timeout_type());
    try {
        // The host's release() already drops ordinary exceptions from each step; the catch below
        // also takes those outside Exception, such as SystemExit, so the result is still true.
        host().attr("release")(py::handle(static_cast<PyObject*>(object_)));
    } catch (py::error_already_set&) {
    }
    return true;
}

} // namespace lumivane::scripting
