/*
 * Keeps the panel's sliders in a list addressed by index or by key, and keeps sliders that show
 * the same value in step. Several entries may share a key, so lookups by key visit them all.
 * Entries outlive their widgets: a destroyed slider reads as 0.0 and ignores being set.
 */
#include "panel/slider_registry.h"

#include "common/console.h"
#include "common/numtext.h"
#include "common/pynum.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lumivane::panel {

double round2(double v) {
    return common::py::round(v, 2);
}

std::optional<double> stored_number(const nlohmann::ordered_json& settings, const std::string& key,
                                    double dft) {
    settings::ValueRule rule;
    rule.key = key.c_str();
    rule.kind = settings::Kind::Float;
    rule.fallback = dft;
    // Bad values are reported to the console. An empty result means the read gave no value, so
    // callers must check before using it.
    const settings::StoredValue v =
        settings::read_stored(settings, rule, settings::console_report());
    if (!v.read())
        return std::nullopt;
    return settings::number_of(v.value);
}

void SliderRegistry::append(SliderEntry entry) {
    entries_.push_back(std::move(entry));
}

double SliderRegistry::value(size_t i) const {
    // An index past the end throws std::out_of_range.
    const auto& e = entries_.at(i);
    return e.slider ? e.slider->get() : 0.0;
}

void SliderRegistry::set_value(size_t i, double v) const {
    const auto& e = entries_.at(i);
    if (e.slider)
        e.slider->set(v);
}

void SliderRegistry::set_value_for_key(const std::string& key, double v,
                                       const Slider* except) const {
    // The slider named by except is left untouched; null excludes none.
    for (const auto& e : entries_)
        if (e.name == key && e.slider && e.slider.data() != except)
            e.slider->set(v);
}

void SliderRegistry::reset_all() const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        set_value(i, e.default_val);
        // Runs even when the widget is gone, so the program's value is reset as well.
        if (e.update_func)
            e.update_func(e.default_val);
    }
}

std::vector<size_t> SliderRegistry::find(const std::string& key) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == key)
            out.push_back(i);
    return out;
}

std::string SliderRegistry::listing() const {
    std::string out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        // The name is dumped as JSON, which escapes tabs and line breaks, so each entry stays on
        // one line with its columns intact.
        out += std::to_string(i) + "\t" + nlohmann::json(e.name).dump() + "\tknob " +
               (e.slider ? common::py::repr(e.slider->get()) : std::string("(gone)")) + "\treset " +
               common::py::repr(e.default_val) + "\n";
    }
    return out;
}

TwinSliders::TwinSliders(const SliderRegistry& registry, std::vector<std::string> keys)
    : registry_(registry), keys_(std::move(keys)) {}

void TwinSliders::add(Slider* slider) {
    unregistered_.emplace_back(slider);
}

void TwinSliders::add_readout(Slider* slider, std::function<void(double)> show) {
    readouts_.emplace_back(slider, std::move(show));
}

void TwinSliders::follow(double v, const Slider* moved) const {
    // The moved slider already holds v and is skipped in all three groups. Registered twins are
    // found by key, the others through guarded pointers, and a readout is not called once its
    // slider is gone.
    for (const auto& key : keys_)
        registry_.set_value_for_key(key, v, moved);
    for (const auto& s : unregistered_)
        if (s && s.data() != moved)
            s->set(v);
    for (const auto& [s, show] : readouts_)
        if (s && s.data() != moved)
            show(v);
}

} // namespace lumivane::panel
