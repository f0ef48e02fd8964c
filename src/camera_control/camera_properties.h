#pragma once

#include "render/render_inputs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The camera tab's hardware property rows as data, and the rules their values
// follow: the capture-property names, how a slider value becomes a label and
// a device write, the software tables of the fallback rows, the support probe
// and the custom ranges. No widgets and no device here.
namespace lumivane::camera_control {

// OpenCV's capture-property identifier of a name such as "CAP_PROP_GAIN";
// nullopt when OpenCV defines no property of that name.
std::optional<int> capture_property_id(std::string_view name);

enum class RowKind {
    Generic, // writes the value cut to a whole number
    Gamma,   // software fallback: cam_gamma
    Balance, // software fallback: software_wb and its tables
    Hue,     // software fallback: cam_hue
};

struct HardwareRowSpec {
    const char* name; // label, identity, key of the custom ranges
    const char* prop; // capture-property name, key of the stored profiles
    double start, end, dft;
    RowKind kind;
    bool fallback() const { return kind != RowKind::Generic; }
};

// The ten rows of the camera tab, in build order.
const std::vector<HardwareRowSpec>& camera_tab_rows();
// Index of a row in camera_tab_rows() by name; -1 when there is none.
int row_index(std::string_view name);

// A value as the generic rows write it: cut toward zero (-6.7 gives -6).
long long generic_device_value(double v);
// The fallback rows in hardware mode: nearest whole number, halves to even.
long long rounded_device_value(double v);
// The balance row in hardware mode: to a multiple of 10, halves to even.
long long balance_device_value(double v);
// The millisecond exposure row: log2 of the time in seconds, rounded.
long long exposure_from_ms(double ms);

// Read-out text of a row's value in software mode and in hardware mode.
std::string value_text(RowKind kind, double v, bool hardware);

// The software white-balance tables of a balance value (-100..100):
// blue i * (1 - n/200), red i * (1 + n/200), clamped and cut to 0..255.
struct WbTables {
    render::Lut8 blue, red;
};
WbTables software_wb_tables(long long n);

// What the support probe found for one row.
enum class Support {
    Absent,    // the device's query fails
    Refused,   // it reads a value but refuses to have it written back
    Supported, // it takes the value back
};

// What the probe does to a row. Ranges are the slider's (from, to).
struct ProbeOutcome {
    bool enabled = true;
    std::optional<std::string> value_text; // "N/A", "Locked"
    std::optional<std::string> name_text;  // "Gamma (SW)", "Gamma"
    std::optional<bool> hardware;          // the fallback rows' mode flag
    // A new range and step count (0: continuous).
    std::optional<double> from, to;
    std::optional<int> steps;
    // The refused fallback row: its stored value is applied again.
    bool apply_stored = false;
};
ProbeOutcome probe_outcome(const HardwareRowSpec& row, Support support, double lower, double upper);

// A custom range applied to a slider. A fallback row in software mode keeps
// real bounds and its step count; any other row gets whole bounds, one step a
// unit and at least one. The knob is pulled into [c_min, c_max] as stored.
struct SafeBounds {
    double from, to;
    std::optional<int> steps;        // unchanged when none
    std::optional<double> new_value; // the knob moves when set
};
SafeBounds safe_bounds(bool software_row, double c_min, double c_max, double position);

} // namespace lumivane::camera_control
