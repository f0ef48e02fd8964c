#pragma once

#include "settings/controls.h"

#include <optional>

namespace lumivane::panel {

// Where the panel's rows send the values of declared controls and read them
// back. The shell implements it over the declarations' targets, so a row
// names its control and nothing else: no per-value call on a host.
class ControlSink {
public:
    virtual ~ControlSink() = default;
    // A row's value (a flag: 0 or 1) to the control's target.
    virtual void set(settings::Control id, double v) = 0;
    // The program's value of the control; nullopt when nothing holds it.
    virtual std::optional<double> get(settings::Control id) const = 0;

    // A value that is not one number (a colour's three numbers), in the form
    // a settings document holds it. A sink of numbers alone takes numbers
    // and flags and drops the rest.
    virtual void set_value(settings::Control id, const settings::Json& v) {
        if (v.is_number() || v.is_boolean())
            set(id, settings::number_of(v));
    }
    // The program's value in that form; null when nothing holds it.
    virtual settings::Json value(settings::Control id) const {
        const std::optional<double> v = get(id);
        return v ? settings::Json(*v) : settings::Json(nullptr);
    }
};

} // namespace lumivane::panel
