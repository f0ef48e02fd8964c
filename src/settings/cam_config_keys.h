#pragma once

#include "settings/controls.h"

#include <vector>

// The keys of "cam_config.json", declared once each like the controls of the
// settings file: the camera switch and the profile save write them, the
// start-up camera read, the per-camera apply and the range loader read them,
// all through the one lenient rule (read_stored).
namespace lumivane::settings {

enum class CamKey : int {
    // The file itself: the camera last chosen and its format.
    CameraName,
    Width,
    Height,
    Codec,
    Fps,
    ResString, // also a member of each camera's entry
    HardwareProfiles,
    // A camera's entry under "hardware_profiles" ("<name>_<index>" or a name).
    AutoExp,
    ExpVal,
    CsbSets,
    HwSettings,
    CustomRanges,
    // One row of "custom_ranges".
    RangeMin,
    RangeMax,
    Count
};

struct CamKeyDecl : ValueRule {
    CamKey id;
};

const std::vector<CamKeyDecl>& cam_key_decls();
const CamKeyDecl& cam_decl(CamKey id);
const char* cam_key(CamKey id);

// A value of `doc` (the file, an entry or a range row) under its declaration.
inline StoredValue read_cam_value(const Json& doc, CamKey id, const BadValueReport& report) {
    return read_stored(doc, cam_decl(id), report);
}

} // namespace lumivane::settings
