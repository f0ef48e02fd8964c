#pragma once

#include "settings/apply_plan.h"

#include <array>

namespace lumivane::test {

// The five edge-subject values a plan sets, in their stored order.
inline std::array<double, 5> edge_values(const settings::ApplyPlan& p) {
    using settings::Control;
    return {p.number(Control::EdgeSigma), p.number(Control::EdgeSmooth), p.number(Control::EdgeMin),
            p.number(Control::EdgeMax), p.number(Control::EdgeAlpha)};
}

} // namespace lumivane::test
