/*
 * Holds the one list that fixes the order of saved settings keys and checks it against the control
 * declarations. The list is built and checked on the first call, then the same vector is returned
 * by reference each time. A mismatch in either direction throws std::logic_error, so a forgotten
 * or doubled entry shows up at the first use of the order.
 */
#include "settings/controls.h"

#include <set>
#include <stdexcept>
#include <string>

namespace lumivane::settings {

// The settings file's key order: a save writes the keys a document lacks in
// this order, so changing it changes the files written.
const std::vector<Control>& save_order() {
    // A local static is initialised once, even when threads race for it. If the checks throw, it
    // stays uninitialised and the next call runs them again.
    static const std::vector<Control> order = [] {
        // Slider rows do not belong in this list: the builder's slider() marks them NotSaved, and
        // listing such a control makes the first check throw.
        std::vector<Control> v = {
            Control::InterrogationResults,
            // The slider keys come here, in registry order.
            Control::PerformanceMode,
            Control::AiW,
            Control::AiH,
            Control::Filters,
            Control::Mirror,
            Control::CamIndex,
            Control::CamName,
            Control::BroadcastMode,
            Control::HistLog,
            Control::GuiGeometry,
            Control::VideoGuiGeometry,
            Control::LoadedVideoPath,
            Control::RecPath,
            Control::VideoFlip,
            Control::FaceMaskPath,
            Control::FaceMaskApply,
            Control::FaceMaskColor,
            Control::FaceMaskCull,
            Control::ObjectColor,
            Control::BrbTextColor,
            Control::BrbTextSize,
            Control::QtPreset0,
            Control::QtPreset1,
            Control::QtPreset2,
            Control::QtPreset3,
            Control::NodeEditorGeometry,
            Control::BgPath,
            Control::BgApply,
            Control::BgPanX,
            Control::BgPanY,
            Control::BgScaleX,
            Control::BgScaleY,
            Control::BgFlipH,
            Control::LogoPath,
            Control::LogoApply,
            Control::LogoX,
            Control::LogoY,
            Control::LogoW,
            Control::LogoH,
            Control::OverlayPath,
            Control::OverlayApply,
            Control::OverlayX,
            Control::OverlayY,
            Control::OverlayW,
            Control::OverlayH,
            Control::EyeColorBgr,
            Control::EdgeColorHex,
            Control::EdgeSigma,
            Control::EdgeSmooth,
            Control::EdgeMin,
            Control::EdgeMax,
            Control::EdgeAlpha,
            Control::CameraProfiles,
            Control::CustomFilterDefaultOn,
            Control::LoadedQandPath,
            Control::ScenePath,
        };
        // Every saved control once, nothing else.
        std::set<Control> seen;
        // insert reports false in second for an id already seen, so this catches a control listed
        // twice as well as one declared NotSaved.
        for (Control id : v)
            if (!seen.insert(id).second || decl(id).on_save == OnSave::NotSaved)
                throw std::logic_error(std::string("save order names wrongly: ") + key_of(id));
        // The reverse check: a new control declared with a save rule but not added above is named
        // in the error here. Passing both loops means the list and the saved declarations hold the
        // same ids.
        for (const auto& d : control_decls())
            if (d.on_save != OnSave::NotSaved && !seen.count(d.id))
                throw std::logic_error(std::string("save order lacks: ") + d.key);
        return v;
    }();
    return order;
}

} // namespace lumivane::settings
