#include "settings/cam_config_keys.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace lumivane::settings {

namespace {

CamKeyDecl key(CamKey id, const char* name, Kind kind, Json fallback) {
    CamKeyDecl d;
    d.id = id;
    d.key = name;
    d.kind = kind;
    d.fallback = std::move(fallback);
    return d;
}

CamKeyDecl number(CamKey id, const char* name, Kind kind, Json fallback, double lo, double hi,
                  OutOfRange out = OutOfRange::Clamp) {
    CamKeyDecl d = key(id, name, kind, std::move(fallback));
    d.lo = lo;
    d.hi = hi;
    d.out_of_range = out;
    return d;
}

std::vector<CamKeyDecl> make_cam_decls() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Json obj = Json::object();
    using K = CamKey;
    std::vector<CamKeyDecl> v = {
        key(K::CameraName, "camera_name", Kind::Text, ""),
        // A size below one pixel is unusable, not merely small; the reader
        // caps a large one at what the capture asks for.
        number(K::Width, "width", Kind::Int, 1920, 1, inf, OutOfRange::Reject),
        number(K::Height, "height", Kind::Int, 1080, 1, inf, OutOfRange::Reject),
        key(K::Codec, "codec", Kind::Text, "MJPG"),
        number(K::Fps, "fps", Kind::Float, 30, 1, 240, OutOfRange::Reject),
        key(K::ResString, "res_string", Kind::Text, "1280x720 30fps MJPG"),
        key(K::HardwareProfiles, "hardware_profiles", Kind::Map, obj),
        // The device's own automatic-exposure value (true/false or a mode
        // number; the writer keeps the form it holds), handed to the
        // capture's translation as a number.
        key(K::AutoExp, "auto_exp", Kind::Float, 1),
        key(K::ExpVal, "exp_val", Kind::Float, 0.0),
        key(K::CsbSets, "csb_sets", Kind::Map, obj),
        key(K::HwSettings, "hw_settings", Kind::Map, obj),
        key(K::CustomRanges, "custom_ranges", Kind::Map, obj),
        key(K::RangeMin, "min", Kind::Float, 0.0),
        key(K::RangeMax, "max", Kind::Float, 0.0),
    };
    for (size_t i = 0; i < v.size(); ++i)
        if (static_cast<size_t>(v[i].id) != i)
            throw std::logic_error(std::string("camera key declared out of order: ") + v[i].key);
    if (v.size() != static_cast<size_t>(CamKey::Count))
        throw std::logic_error("a camera key has no declaration");
    return v;
}

} // namespace

const std::vector<CamKeyDecl>& cam_key_decls() {
    static const std::vector<CamKeyDecl> decls = make_cam_decls();
    return decls;
}

const CamKeyDecl& cam_decl(CamKey id) {
    return cam_key_decls().at(static_cast<size_t>(id));
}

const char* cam_key(CamKey id) {
    return cam_decl(id).key;
}

} // namespace lumivane::settings
