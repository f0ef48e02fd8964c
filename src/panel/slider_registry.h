#pragma once

#include "panel/widgets.h"
#include "settings/controls.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace lumivane::panel {

// A value rounded to 2 decimals the way the settings files have always been
// written (half to even on the exact binary value: 2.675 gives 2.67).
double round2(double v);

// The number stored under `key` as the settings reader takes it (a number,
// true/false or a text holding one), or nullopt when the key is absent or
// null. A value that is no number (text that does not read as one, a list,
// an object) also gives nullopt, with one console line naming the key; `dft`
// is the value named in that line.
std::optional<double> stored_number(const nlohmann::ordered_json& settings, const std::string& key,
                                    double dft);

// One saved slider: settings key, the slider, the value the reset restores
// and the callback that applies a value to everything the slider drives.
struct SliderEntry {
    std::string name;
    QPointer<Slider> slider;
    double default_val = 0.0;
    std::function<void(double)> update_func;
    // The control the row shows; null for a row without a declaration.
    const settings::ControlDecl* decl = nullptr;
};

// Every saved slider of the panel, in build order. Keys repeat when one value
// has sliders on several tabs. Append-only; main thread only (other threads
// post their changes to the main thread).
class SliderRegistry {
public:
    void append(SliderEntry entry);
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // References stay valid while entries are appended.
    const SliderEntry& operator[](size_t i) const { return entries_.at(i); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // The knob's current value (0 when the slider is gone).
    double value(size_t i) const;
    // Moves the knob from code: clamped to the slider's range, no callback.
    void set_value(size_t i, double v) const;
    // Moves every slider registered under `key` (but `except`) from code:
    // clamped, no callback. Twin sliders follow each other this way; other
    // threads post the call to the main thread.
    void set_value_for_key(const std::string& key, double v, const Slider* except = nullptr) const;
    // The header's reset: every slider back to the value it was built with,
    // in build order, each followed by its callback.
    void reset_all() const;
    // Indices of the entries with this key, in build order.
    std::vector<size_t> find(const std::string& key) const;

    // One line per entry in build order: index, key, knob and the value the
    // reset restores (the build-time value of a generic row).
    std::string listing() const;

private:
    std::deque<SliderEntry> entries_;
};

// The copies of one value on several tabs. Each copy's callback applies the
// value, then calls follow(): every other copy's knob moves to it (their
// callbacks do not run, the value is applied already) and the read-outs
// beside those knobs show it. Copies in the registry are found through their
// keys, whenever they were registered; a copy that is not registered is
// added by hand. Saves keep the user's value only if all copies agree.
class TwinSliders {
public:
    TwinSliders(const SliderRegistry& registry, std::vector<std::string> keys);
    // An unregistered copy.
    void add(Slider* slider);
    // A read-out of `slider` that shows the value whenever another copy moves.
    void add_readout(Slider* slider, std::function<void(double)> show);
    void follow(double v, const Slider* moved) const;

private:
    const SliderRegistry& registry_;
    std::vector<std::string> keys_;
    std::vector<QPointer<Slider>> unregistered_;
    std::vector<std::pair<QPointer<Slider>, std::function<void(double)>>> readouts_;
};

} // namespace lumivane::panel
