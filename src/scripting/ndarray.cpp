/*
 * Carries images between OpenCV matrices and NumPy arrays and loads a Python file as a module.
 * Going out, an image becomes a view whose lifetime hangs on a heap-allocated matrix header.
 * Coming back, the result is checked for None, array, element type and shape in that order, then
 * copied, so the returned matrix does not depend on Python memory.
 */
#include "scripting/ndarray.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace lumivane::scripting {

py::array mat_to_array(const cv::Mat& image) {
    if (image.depth() != CV_8U)
        throw std::invalid_argument("only 8-bit images cross into scripts");
    auto* keep = new cv::Mat(image); // shares the buffer; freed with the array
    py::capsule owner(keep, [](void* p) { delete static_cast<cv::Mat*>(p); });
    std::vector<py::ssize_t> shape{keep->rows, keep->cols};
    // The row stride is the matrix's own step, so padded or cropped images map correctly: a
    // 100-pixel-wide crop of a 640-wide BGR image has strides 1920, 3 and 1, not 300, 3 and 1.
    std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(keep->step[0]),
                                     static_cast<py::ssize_t>(keep->elemSize())};
    if (keep->channels() > 1) {
        shape.push_back(keep->channels());
        strides.push_back(1);
    }
    // Passing owner as the base makes pybind11 wrap the memory; without a base it would copy the
    // pixels.
    return py::array(py::dtype::of<std::uint8_t>(), shape, strides, keep->data, owner);
}

cv::Mat array_to_bgr(const py::handle& result) {
    if (result.is_none())
        throw std::runtime_error("the filter returned None instead of an image");
    py::array arr = py::array::ensure(result);
    if (!arr)
        throw std::runtime_error("the filter did not return an array");
    if (!arr.dtype().is(py::dtype::of<std::uint8_t>()))
        throw std::runtime_error("the filter returned " + py::str(arr.dtype()).cast<std::string>() +
                                 " values instead of uint8");
    if (arr.ndim() != 3 || arr.shape(2) != 3)
        throw std::runtime_error("the filter did not return a 3-channel image");
    // A slice or a flipped view may have gaps or negative strides; this packs it into plain row
    // order, which the single memcpy below relies on.
    auto c = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    const int rows = static_cast<int>(c.shape(0)), cols = static_cast<int>(c.shape(1));
    cv::Mat out(rows, cols, CV_8UC3);
    std::memcpy(out.data, c.data(), static_cast<std::size_t>(rows) * cols * 3);
    return out;
}

py::module_ load_module_from_file(const std::filesystem::path& file,
                                  const std::string& module_name) {
    py::module_ util = py::module_::import("importlib.util");
    py::object spec = util.attr("spec_from_file_location")(module_name, file.string());
    if (spec.is_none())
        throw std::runtime_error("cannot load '" + file.string() + "' as a script");
    // The module is not entered in sys.modules here, so loading the same file again runs it anew.
    py::object module = util.attr("module_from_spec")(spec);
    spec.attr("loader").attr("exec_module")(module);
    return module.cast<py::module_>();
}

} // namespace lumivane::scripting
