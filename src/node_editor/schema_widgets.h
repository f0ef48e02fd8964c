#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class QWidget;

// The settings controls a filter asks for in its UI schema, built into a
// panel of the node dock. Each control starts from the filter's attribute of
// its name (else the item's "default") and writes every change back to it.
namespace lumivane::node_editor {

using Json = nlohmann::ordered_json;

// The filter's attributes as the controls reach them.
struct SchemaTarget {
    // The attribute's value; null when the filter has none.
    std::function<Json(const std::string&)> get;
    std::function<void(const std::string&, const Json&)> set;
    // A switch's variable: made anew at each build (`fresh`), then kept in step.
    std::function<void(const std::string& attr, const Json& value, bool fresh)> variable;
};

// Slider positions per unit of range: the slider is continuous to the eye.
inline constexpr int kSliderSteps = 1000;

// Empties `parent` and fills it with one control per schema item on a grid
// of four columns. A control that fails to build is reported (its name and
// the error) and skipped.
void build_custom_ui(const Json& schema, const SchemaTarget& target, QWidget* parent,
                     const std::function<void(const std::string&)>& report_crash);

} // namespace lumivane::node_editor
