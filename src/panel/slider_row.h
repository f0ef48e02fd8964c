#pragma once

#include "panel/slider_registry.h"
#include "panel/widgets.h"

#include <nlohmann/json.hpp>

#include <QFont>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace lumivane::panel {

inline constexpr int kLabelHeight = 19; // name and value labels of slider rows

// The pieces of a slider row taken from its control's declaration, for the
// tabs whose rows have a layout of their own: range, direction, steps, the
// stored value, the read-out and the registry entry. No tab restates them.
//
// A slider over the declared range: `lo` to `hi`, or `hi` to `lo` when the
// declaration reverses it.
Slider* declared_slider(const settings::ControlDecl& d, QWidget* parent);
// The value stored for the control, placed on `s` (clamped to its range, on
// its grid); nullopt when the settings hold none. A value that is no number
// gives nullopt with one console line.
std::optional<double> stored_on(const nlohmann::ordered_json& settings,
                                const settings::ControlDecl& d, const Slider& s);
// The stored value placed on `s`, else the declared default as it is.
double start_on(const nlohmann::ordered_json& settings, const settings::ControlDecl& d,
                const Slider& s);
// A value as the control's read-out shows it (its declared decimals).
QString declared_text(const settings::ControlDecl& d, double v);
// The registry entry of a declared row; `reset` is what the header's reset
// restores.
SliderEntry declared_entry(const settings::ControlDecl& d, Slider* s, double reset,
                           std::function<void(double)> upd);

// Builds the panel's generic slider rows into the current parent and
// registers each in the slider registry.
class RowBuilder {
public:
    RowBuilder(const nlohmann::ordered_json& saved_settings, SliderRegistry& all_sliders);

    // The frame rows go into; the tab builders set it to each tab in turn.
    QPointer<QWidget> current_parent;

    // One font for the labels of every slider row, made by the first row.
    const QFont& shared_font();
    bool has_shared_font() const { return shared_font_.has_value(); }

    struct Row {
        QWidget* frame = nullptr;
        QLabel* name_label = nullptr;
        Slider* slider = nullptr;
        QLabel* value_label = nullptr;
        std::function<void(double)> upd;
    };

    // Label, slider from `start` to `end` and a value read-out. The start
    // value is the stored one (clamped to the range) or `dft`; the row's
    // update runs once with it and the row is registered under `name`.
    // `cb` gets whole numbers on an integer row (truncated toward zero).
    Row create_row(const std::string& name, double start, double end, double dft,
                   std::function<void(double)> cb, bool is_float = false);

    // The row of a declared control: its key as the label, its range and
    // default; the stored value is read by the declaration's rules.
    Row create_row(const settings::ControlDecl& d, std::function<void(double)> cb);

    // The read-out text of a value on a row of either kind.
    static QString value_text(double v, bool is_float);

private:
    // `stored`: the value came from the settings and is placed on the
    // slider's grid; a default is taken as it is.
    Row build_row(const std::string& name, double start, double end, double value, bool stored,
                  std::function<void(double)> cb, bool is_float, const settings::ControlDecl* decl);

    const nlohmann::ordered_json& saved_settings_;
    SliderRegistry& all_sliders_;
    std::optional<QFont> shared_font_;
};

} // namespace lumivane::panel
