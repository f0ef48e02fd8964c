#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

// Images across the interpreter boundary. Callers hold the GIL.
namespace lumivane::scripting {

// A NumPy array over the image's memory, no copy. The array keeps the image's
// buffer alive; writes through it reach the image.
pybind11::array mat_to_array(const cv::Mat& image);

// A script's result as a contiguous 8-bit, 3-channel image (a copy). Throws
// std::runtime_error naming what was wrong with the result.
cv::Mat array_to_bgr(const pybind11::handle& result);

// Runs a Python file as a fresh module named `module_name`.
pybind11::module_ load_module_from_file(const std::filesystem::path& file,
                                        const std::string& module_name);

} // namespace lumivane::scripting
