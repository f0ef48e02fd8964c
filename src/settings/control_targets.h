#pragma once

#include "capture/matting_tuning.h"
#include "render/render_inputs.h"
#include "settings/controls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The render input fields the declared controls write, and the batch that
// publishes them. A declaration names its field once with one of the helpers
// below; the write, the save's read and the value's form follow from it.
namespace lumivane::settings {

template <typename G> using Group = render::Published<G> render::RenderInputs::*;

// Changes of a run of controls, group by group. publish() updates each group
// once with all of its changes, so a pair set by two controls (a position, a
// scale) is never seen half set.
class InputBatch {
public:
    explicit InputBatch(render::RenderInputs& in) : in_(in) {}
    InputBatch(const InputBatch&) = delete;
    InputBatch& operator=(const InputBatch&) = delete;

    template <typename G> void change(Group<G> group, std::function<void(G&)> fn) {
        for (Pending& p : pending_)
            if (p.group == &(in_.*group)) {
                static_cast<Changes<G>*>(p.changes.get())->push_back(std::move(fn));
                return;
            }
        auto changes = std::make_shared<Changes<G>>();
        changes->push_back(std::move(fn));
        pending_.push_back(
            Pending{&(in_.*group), changes, [group](render::RenderInputs& in, const void* c) {
                        const auto& list = *static_cast<const Changes<G>*>(c);
                        (in.*group).update([&](G& g) {
                            for (const auto& f : list)
                                f(g);
                        });
                    }});
    }
    // Each changed group once, in the order of its first change.
    void publish() {
        for (const Pending& p : pending_)
            p.publish(in_, p.changes.get());
        pending_.clear();
    }
    render::RenderInputs& inputs() { return in_; }

private:
    template <typename G> using Changes = std::vector<std::function<void(G&)>>;
    struct Pending {
        const void* group;
        std::shared_ptr<void> changes;
        std::function<void(render::RenderInputs&, const void*)> publish;
    };
    render::RenderInputs& in_;
    std::vector<Pending> pending_;
};

// A field of a group, named by an accessor: [](auto& g) -> auto& { return g.x; }.
// `to` turns a value read through the declaration into the field's value;
// `from` turns the field back into the save's form.
template <typename G, typename Acc, typename To, typename From>
Target field(Group<G> group, Acc acc, To to, From from) {
    Target t;
    t.write = [group, acc, to](InputBatch& b, const Json& v) {
        b.change<G>(group, [acc, x = to(v)](G& g) { acc(g) = x; });
    };
    t.read = [group, acc, from](const render::RenderInputs& in, const HeldForms& forms,
                                Control id) -> Json {
        return from(acc(*(in.*group).load()), forms, id);
    };
    return t;
}

// A number as a field of type M holds it: an integer field takes it
// truncated toward zero and inside what the type holds (0 for no number).
template <typename M> M field_number(double v) {
    if constexpr (std::is_integral_v<M>) {
        if (!std::isfinite(v))
            return 0;
        constexpr double lo = static_cast<double>(std::numeric_limits<M>::lowest());
        constexpr double hi = static_cast<double>(std::numeric_limits<M>::max());
        return static_cast<M>(std::clamp(std::trunc(v), lo, hi));
    } else {
        return static_cast<M>(v);
    }
}

// A number field.
template <typename G, typename Acc> Target number(Group<G> group, Acc acc) {
    using M = std::remove_cvref_t<decltype(acc(std::declval<G&>()))>;
    return field<G>(
        group, acc, [](const Json& v) { return field_number<M>(number_of(v)); },
        [](const M& x, const HeldForms& f, Control id) {
            return f.number(id, static_cast<double>(x));
        });
}

template <typename G, typename Acc> Target flag(Group<G> group, Acc acc) {
    return field<G>(
        group, acc, [](const Json& v) { return flag_of(v); },
        [](bool x, const HeldForms& f, Control id) { return f.flag(id, x); });
}

// Three 0..255 integers, blue first.
template <typename G, typename Acc> Target bgr(Group<G> group, Acc acc) {
    return field<G>(
        group, acc, [](const Json& v) { return bgr_of(v); },
        [](const std::array<int, 3>& x, const HeldForms&, Control) { return Json(x); });
}

// Three 0..1 fractions, red first.
template <typename G, typename Acc> Target fractions(Group<G> group, Acc acc) {
    return field<G>(
        group, acc, [](const Json& v) { return fractions_of(v); },
        [](const std::array<double, 3>& x, const HeldForms&, Control) {
            return Json::array({x[0], x[1], x[2]});
        });
}

// A field the program sets itself: the save reads it, a stored value does
// not reach it.
template <typename G, typename Acc> Target read_only_flag(Group<G> group, Acc acc) {
    Target t = flag<G>(group, acc);
    t.write = nullptr;
    return t;
}

// The same target, followed by program code.
inline Target then(Target t, Setter s) {
    t.setter = s;
    return t;
}

// The subject edges' colour: text naming no colour draws in the default grey.
struct EdgeColour {
    std::string hex;
    std::array<int, 3> bgr;
};
EdgeColour edge_colour_of(const Json& v);

// A field of the cameras' matting tuning: the shell replaces the tuning
// whole with the value written, and reads the field for the save.
struct TuningField {
    std::function<void(capture::MattingTuning&, const Json&)> write;
    std::function<Json(const capture::MattingTuning&, const HeldForms&, Control)> read;
};

// A number field of the tuning, named by an accessor like number()'s. An
// integer field takes the value truncated toward zero.
template <typename Acc> Target tuning(Acc acc) {
    using M = std::remove_cvref_t<decltype(acc(std::declval<capture::MattingTuning&>()))>;
    TuningField f;
    f.write = [acc](capture::MattingTuning& m, const Json& v) {
        const double x = number_of(v);
        if constexpr (std::is_integral_v<M>)
            acc(m) = std::isfinite(x) ? static_cast<M>(std::clamp(std::trunc(x), -1e9, 1e9)) : 0;
        else
            acc(m) = static_cast<M>(x);
    };
    f.read = [acc](const capture::MattingTuning& m, const HeldForms& forms, Control id) -> Json {
        return forms.number(id, static_cast<double>(acc(m)));
    };
    Target t;
    t.tuning = std::make_shared<const TuningField>(std::move(f));
    return t;
}

} // namespace lumivane::settings
