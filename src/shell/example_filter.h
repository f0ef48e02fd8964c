#pragma once

#include <string>

namespace lumivane::shell {

inline constexpr const char* example_filter_file_name = "intro_example_newsprint.py";

// The example filter script written into the filter folder, UTF-8.
const std::string& example_filter_script();

} // namespace lumivane::shell
