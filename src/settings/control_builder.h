#pragma once

#include "settings/control_targets.h"
#include "settings/controls.h"

#include <limits>
#include <vector>

// How the declaration files state a control: one chained builder per control,
// each tab's controls in a file of their own (controls_<tab>.cpp) that appends
// them to the one list. Order in the files does not matter: a control is
// looked up by its id, and the settings file's key order is its own list
// (control_save_order.cpp).
namespace lumivane::settings::declare {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// Pixel positions and sizes stay far inside what an int holds.
inline constexpr double kPixels = 1'000'000;

// Which value a save writes for a control with a target.
enum class SaveValue {
    Program, // the program's value, read back through the target
    Stored,  // the stored value (or the default), as the declaration rules say
};

struct Builder {
    ControlDecl d;
    Builder(Control id, const char* key, Kind kind, Json fallback) {
        d.id = id;
        d.key = key;
        d.kind = kind;
        d.fallback = std::move(fallback);
    }
    Builder& range(double lo, double hi, double step = 0) {
        d.lo = lo;
        d.hi = hi;
        d.step = step;
        return *this;
    }
    Builder& reject() {
        d.out_of_range = OutOfRange::Reject;
        return *this;
    }
    Builder& save(OnSave s) {
        d.on_save = s;
        return *this;
    }
    Builder& apply(OnApply a) {
        d.on_apply = a;
        return *this;
    }
    Builder& shown(Tab tab, int row = 0) {
        d.shown = {tab, row};
        return *this;
    }
    // Where the value goes, and which value the save writes.
    Builder& to(Target t, SaveValue saved = SaveValue::Program) {
        d.target = std::move(t);
        d.produced = saved == SaveValue::Program;
        return *this;
    }
    Builder& by(Setter s, SaveValue saved = SaveValue::Program) {
        d.target.setter = s;
        d.produced = saved == SaveValue::Program;
        return *this;
    }
    Builder& decimals(int n) {
        d.decimals = n;
        return *this;
    }
    // The row starts at the program's value, never at the stored one.
    Builder& starts_at_program() {
        d.row_start = RowStart::Program;
        return *this;
    }
    Builder& row_writes_number() {
        d.row_writes_number = true;
        return *this;
    }
    // A slider row the slider registry writes: a profile load sets it
    // through the row, the save writes the row's value.
    Builder& slider(Tab tab, int decimals, Widget w = Widget::Slider) {
        d.widget = w;
        d.decimals = decimals;
        d.shown.tab = tab;
        d.on_save = OnSave::NotSaved;
        d.on_apply = OnApply::BySlider;
        return *this;
    }
    Builder& widget(Widget w) {
        d.widget = w;
        return *this;
    }
    Builder& label(const char* text) {
        d.label = text;
        return *this;
    }
    Builder& steps(int n) {
        d.steps = n;
        return *this;
    }
    Builder& choices(std::vector<std::string> c) {
        d.choices = std::move(c);
        return *this;
    }
    operator ControlDecl() const { return d; }
};

void program_controls(std::vector<ControlDecl>& v);
void camera_controls(std::vector<ControlDecl>& v);
void backgrounds_controls(std::vector<ControlDecl>& v);
void creative_controls(std::vector<ControlDecl>& v);
void interact_controls(std::vector<ControlDecl>& v);
void utils3d_controls(std::vector<ControlDecl>& v);

} // namespace lumivane::settings::declare
