#pragma once

#include "settings/controls.h"

#include <initializer_list>
#include <utility>
#include <vector>

// The one place where a declared control's value reaches the program's state
// and where the save reads it back.
namespace lumivane::shell {

class Lumivane;

// Sets the input the control feeds from a value read through its
// declaration, and notes the value's form for the save. A control that feeds
// nothing is ignored.
void set_control(Lumivane& w, settings::Control id, const settings::Json& v);
// Reads each control from `r` and sets it, in the order given; each render
// input group they feed is published once, with all of their values.
void set_controls(Lumivane& w, const settings::ControlReader& r,
                  std::initializer_list<settings::Control> ids);
void set_controls(Lumivane& w,
                  const std::vector<std::pair<settings::Control, settings::Json>>& values);

// Sets the input from a value a row shows; the form the save writes the
// control in stays the one it was read in.
void apply_control(Lumivane& w, settings::Control id, const settings::Json& v);

// Sets each control's input to its declared default, the way every start
// begins: no document is read and no form noted.
void start_at_defaults(Lumivane& w, std::initializer_list<settings::Control> ids);

// The program's value of the control in the form the save writes it; null
// when no built part of the program holds it.
settings::Json get_control(const Lumivane& w, settings::Control id);

} // namespace lumivane::shell
