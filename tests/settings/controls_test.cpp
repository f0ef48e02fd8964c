// The control declarations, walked whole through every path that reads a
// stored value: the start-up read, the profile load and the reset.
#include "panel/widgets.h"
#include "render/render_inputs.h"
#include "settings/cam_config_keys.h"
#include "settings/controls.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "shell/control_feeds.h"
#include "shell/lumivane.h"
#include "shell/startup_camera.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using namespace lumivane;
using settings::Control;
using settings::ControlDecl;
using settings::Json;
using settings::Kind;

namespace {

enum class Case { OutOfRange, WrongType, Missing, Null };
const char* name_of(Case c) {
    return c == Case::OutOfRange  ? "out of range"
           : c == Case::WrongType ? "wrong type"
           : c == Case::Missing   ? "missing"
                                  : "null";
}

// The helpers take a control's declaration and a camera key's alike.
template <class Decl> bool fractions(const Decl& d) {
    return d.kind == Kind::Colour && d.hi <= 1.0;
}

// The stored value of a case; null: the case does not apply to the control.
template <class Decl> Json stored(const Decl& d, Case c) {
    switch (c) {
    case Case::OutOfRange:
        if (d.is_number()) {
            if (std::isfinite(d.hi))
                return d.hi + 1000;
            if (std::isfinite(d.lo))
                return d.lo - 1000;
            return nullptr;
        }
        if (d.kind == Kind::Colour)
            return fractions(d) ? Json::array({2.0, -1.0, 0.5}) : Json::array({999, -5, 300});
        return nullptr;
    case Case::WrongType:
        switch (d.kind) {
        case Kind::Int:
        case Kind::Float:
            return Json::array({1});
        case Kind::Flag:
            return "yes";
        case Kind::Colour:
            return "green";
        case Kind::Map:
            return "junk";
        default:
            return 5;
        }
    case Case::Missing:
    case Case::Null:
        return nullptr;
    }
    return nullptr;
}

// Whether the one rule names the key for the case.
template <class Decl> bool reported(const Decl& d, Case c) {
    return c == Case::WrongType || (c == Case::OutOfRange && !stored(d, c).is_null() &&
                                    d.out_of_range == settings::OutOfRange::Reject);
}

// What every path must give, worked out from the declaration's data alone.
template <class Decl> Json expected(const Decl& d, Case c) {
    if (c != Case::OutOfRange || stored(d, c).is_null() ||
        d.out_of_range == settings::OutOfRange::Reject)
        return d.fallback;
    if (d.kind == Kind::Colour)
        return fractions(d) ? Json::array({1.0, 0.0, 0.5}) : Json::array({255, 0, 255});
    return std::isfinite(d.hi) ? d.hi : d.lo;
}

Json document(Case c) {
    Json doc = Json::object();
    for (const auto& d : settings::control_decls())
        if (Json v = stored(d, c); !v.is_null() || c == Case::Null)
            doc[d.key] = v; // a null reads as absent
    return doc;
}

// Equal as the program uses the value: numbers by value, flags by truth.
template <class Decl> bool same(const Decl& d, const Json& got, const Json& want) {
    if (d.is_number())
        return got.is_number() && settings::number_of(got) == settings::number_of(want);
    if (d.kind == Kind::Flag)
        return settings::flag_of(got) == settings::flag_of(want);
    return got == want;
}

int times_named(const std::string& out, const std::string& key,
                const std::string& prefix = "Settings: ") {
    const std::string part = prefix + "\"" + key + "\"";
    int n = 0;
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1))
        ++n;
    return n;
}

// Controls the start-up read sets in the program.
const std::set<Control>& read_at_start() {
    static const std::set<Control> ids = {
        Control::Mirror,
        Control::SoftZoom,
        Control::EyeColorBgr,
        Control::EyeColorAlpha,
        Control::LogoPath,
        Control::LogoTransparency,
        Control::LogoX,
        Control::LogoY,
        Control::LogoW,
        Control::LogoH,
        Control::LogoApply,
        Control::OverlayPath,
        Control::OverlayX,
        Control::OverlayTransparency,
        Control::OverlayY,
        Control::OverlayW,
        Control::OverlayH,
        Control::OverlayApply,
        Control::HistZoom,
        Control::BgPath,
        Control::BgApply,
        Control::BgPanX,
        Control::BgPanY,
        Control::BgScaleX,
        Control::BgScaleY,
        Control::BgFlipH,
        Control::MinEdge,
        Control::MaxEdge,
        Control::InterrogationResults,
    };
    return ids;
}

bool applied_by_profile(const ControlDecl& d) {
    using settings::OnApply;
    return d.target.drives() && (d.on_apply == OnApply::Merged || d.on_apply == OnApply::Applied ||
                                 d.on_apply == OnApply::WhenNamed);
}

// Controls shown as rows of the slider registry.
bool is_row(const ControlDecl& d) {
    return d.on_apply == settings::OnApply::BySlider;
}

using Window = test::StartedWindow;

const char* form_of(const Json& v) {
    return v.is_boolean()          ? "flag"
           : v.is_number_integer() ? "integer"
           : v.is_number_float()   ? "real"
                                   : "other";
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where a key of "cam_config.json" lives: the file, a camera's entry under
// "hardware_profiles", or a row of an entry's "custom_ranges".
enum class CamLevel { File, Entry, Range };
CamLevel level_of(settings::CamKey id) {
    using K = settings::CamKey;
    if (id <= K::HardwareProfiles)
        return CamLevel::File;
    return id <= K::CustomRanges ? CamLevel::Entry : CamLevel::Range;
}

Json cam_document(Case c, CamLevel level) {
    Json doc = Json::object();
    for (const auto& d : settings::cam_key_decls())
        if (Json v = stored(d, c); level_of(d.id) == level && (!v.is_null() || c == Case::Null))
            doc[d.key] = v;
    return doc;
}

Json cam_expected(settings::CamKey id, Case c) {
    return expected(settings::cam_decl(id), c);
}

} // namespace

TEST(ControlDecls, EachKeyOnceAndTheTableInItsOwnOrder) {
    std::set<std::string> keys;
    const auto& decls = settings::control_decls();
    ASSERT_EQ(decls.size(), static_cast<size_t>(Control::Count));
    for (size_t i = 0; i < decls.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(decls[i].id), i) << decls[i].key;
        EXPECT_TRUE(keys.insert(decls[i].key).second) << decls[i].key;
        EXPECT_EQ(settings::find_decl(decls[i].key), &decls[i]);
        // A default inside its range reads back as itself.
        const double def = settings::number_of(decls[i].fallback);
        if (!decls[i].is_number() || (def >= decls[i].lo && def <= decls[i].hi))
            EXPECT_EQ(settings::read_control(Json{{decls[i].key, decls[i].fallback}}, decls[i], {}),
                      decls[i].fallback)
                << decls[i].key;
        if (is_row(decls[i])) {
            EXPECT_TRUE(std::isfinite(decls[i].lo) && std::isfinite(decls[i].hi)) << decls[i].key;
        }
    }
    // The save order: every saved control once, and no other.
    std::set<Control> saved;
    for (Control id : settings::save_order())
        EXPECT_TRUE(saved.insert(id).second) << settings::key_of(id);
    for (const auto& d : decls)
        EXPECT_EQ(saved.count(d.id) == 1, d.on_save != settings::OnSave::NotSaved) << d.key;
    // The camera config's table: each key once at its level, in its own order.
    std::set<std::pair<CamLevel, std::string>> cam_keys;
    const auto& cams = settings::cam_key_decls();
    ASSERT_EQ(cams.size(), static_cast<size_t>(settings::CamKey::Count));
    for (size_t i = 0; i < cams.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(cams[i].id), i) << cams[i].key;
        EXPECT_TRUE(cam_keys.insert({level_of(cams[i].id), cams[i].key}).second) << cams[i].key;
        EXPECT_EQ(settings::read_control(Json{{cams[i].key, cams[i].fallback}}, cams[i], {}),
                  cams[i].fallback)
            << cams[i].key;
    }
}

TEST(ControlDecls, EveryDeclarationGivesOneResultThroughStartUpProfileLoadAndReset) {
    for (Case c : {Case::OutOfRange, Case::WrongType, Case::Missing, Case::Null}) {
        SCOPED_TRACE(name_of(c));
        const Json doc = document(c);

        // The rule itself, with one report for each value it cannot use.
        std::vector<std::string> reports;
        for (const auto& d : settings::control_decls()) {
            const Json got = settings::read_control(
                doc, d, [&](std::string_view key, std::string_view, std::string_view) {
                    reports.emplace_back(key);
                });
            EXPECT_TRUE(same(d, got, expected(d, c)))
                << d.key << ": " << got.dump() << " for " << doc.value(d.key, Json()).dump();
            EXPECT_EQ(std::count(reports.begin(), reports.end(), d.key), reported(d, c) ? 1 : 0)
                << d.key;
        }

        // The keys of "cam_config.json" through the same rule.
        std::vector<std::string> cam_reports;
        for (const auto& d : settings::cam_key_decls()) {
            const Json cam_doc = cam_document(c, level_of(d.id));
            const Json got_cam = settings::read_control(
                cam_doc, d, [&](std::string_view key, std::string_view, std::string_view) {
                    cam_reports.emplace_back(key);
                });
            EXPECT_TRUE(same(d, got_cam, expected(d, c)))
                << "cam_config " << d.key << ": " << got_cam.dump();
            EXPECT_EQ(std::count(cam_reports.begin(), cam_reports.end(), d.key),
                      reported(d, c) ? 1 : 0)
                << "cam_config " << d.key;
        }

        // Start-up: the window's own steps, from the document as stored.
        Window started(doc);
        const std::string start_out = started.start();
        for (const auto& d : settings::control_decls()) {
            if (!read_at_start().count(d.id))
                continue;
            EXPECT_TRUE(same(d, shell::get_control(started.lv, d.id), expected(d, c)))
                << "start-up " << d.key << ": " << shell::get_control(started.lv, d.id).dump();
            if (c == Case::WrongType)
                EXPECT_GE(times_named(start_out, d.key), 1) << d.key << "\n" << start_out;
        }
        // The window geometry is read by the panel build.
        EXPECT_EQ(times_named(start_out, settings::key_of(Control::GuiGeometry)),
                  c == Case::WrongType ? 1 : 0)
            << start_out;

        // Profile load: the same document applied to a window at its defaults.
        Window loaded;
        loaded.start();
        testing::internal::CaptureStdout();
        loaded.lv.apply_settings_dict(doc);
        const std::string load_out = testing::internal::GetCapturedStdout();
        for (const auto& d : settings::control_decls()) {
            if (!applied_by_profile(d))
                continue;
            EXPECT_TRUE(same(d, shell::get_control(loaded.lv, d.id), expected(d, c)))
                << "profile load " << d.key << ": " << shell::get_control(loaded.lv, d.id).dump();
            if (read_at_start().count(d.id))
                EXPECT_EQ(shell::get_control(loaded.lv, d.id), shell::get_control(started.lv, d.id))
                    << d.key;
            EXPECT_EQ(times_named(load_out, d.key), c == Case::WrongType ? 1 : 0) << d.key << "\n"
                                                                                  << load_out;
        }
        // The trust answers are this machine's own: a profile never brings them.
        for (Control local : {Control::ScriptTrustAccepted, Control::QandTrustAccepted})
            EXPECT_FALSE(loaded.lv.saved_settings.contains(settings::key_of(local)))
                << settings::key_of(local);

        // cam_config.json at start-up: the camera request from the file.
        {
            using settings::CamKey;
            const auto file = started.dir.path() / "cam_config.json";
            std::ofstream(file, std::ios::binary) << cam_document(c, CamLevel::File).dump();
            testing::internal::CaptureStdout();
            const shell::CameraRequest req = shell::read_cam_config(file);
            const std::string out = testing::internal::GetCapturedStdout();
            auto number = [&](CamKey id) { return settings::number_of(cam_expected(id, c)); };
            EXPECT_EQ(req.camera_name, settings::text_of(cam_expected(CamKey::CameraName, c)));
            EXPECT_EQ(req.width, std::min(1920.0, number(CamKey::Width)));
            EXPECT_EQ(req.height, std::min(1080.0, number(CamKey::Height)));
            EXPECT_EQ(req.codec, settings::text_of(cam_expected(CamKey::Codec, c)));
            EXPECT_EQ(req.fps, number(CamKey::Fps));
            EXPECT_EQ(req.hardware_profiles, cam_expected(CamKey::HardwareProfiles, c));
            for (const auto& d : settings::cam_key_decls())
                if (level_of(d.id) == CamLevel::File && d.id != CamKey::ResString)
                    EXPECT_EQ(times_named(out, d.key, "Failed to read cam_config.json: "),
                              reported(d, c) ? 1 : 0)
                        << d.key << "\n"
                        << out;

            // The saved exposure of a camera's entry: nothing usable is applied.
            const Json entry = cam_document(c, CamLevel::Entry);
            testing::internal::CaptureStdout();
            const shell::ExposureProfile exposure =
                shell::exposure_profile(Json{{"HD Webcam_0", entry}}, "HD Webcam", 0);
            const std::string exposure_out = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(exposure.auto_exp) << exposure_out;
            EXPECT_FALSE(exposure.exp_val) << exposure_out;
            EXPECT_EQ(std::count(exposure_out.begin(), exposure_out.end(), '\n'),
                      c == Case::WrongType ? 2 : 0)
                << exposure_out;

            // The per-camera apply and the custom ranges: an entry that holds a
            // value of the wrong kind ends with one error line; the rows keep
            // their values and ranges.
            Json range_entry = Json::object();
            range_entry[settings::cam_key(CamKey::CustomRanges)] = {
                {settings::key_of(Control::BodyBright), cam_document(c, CamLevel::Range)}};
            std::ofstream(file, std::ios::binary) << Json{
                {settings::cam_key(CamKey::HardwareProfiles),
                 {{"HD Webcam_0", entry},
                  {"HD Webcam", range_entry}}}}.dump();
            auto& rows_of = started.lv.all_sliders;
            const auto bright = rows_of.find(settings::key_of(Control::BodyBright));
            ASSERT_EQ(bright.size(), 1u);
            const double knob = rows_of.value(bright[0]);
            const double upper = rows_of[bright[0]].slider->upper();
            testing::internal::CaptureStdout();
            started.lv.apply_per_camera_settings("HD Webcam", 0);
            started.lv.load_and_apply_camera_ranges("HD Webcam");
            const std::string apply_out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(times_named(apply_out, settings::cam_key(CamKey::CsbSets),
                                  "Error applying camera settings: "),
                      c == Case::WrongType ? 1 : 0)
                << apply_out;
            EXPECT_EQ(apply_out.find("SUCCESS: CSBsets loaded") == std::string::npos,
                      c == Case::WrongType)
                << apply_out;
            // A range row without both numbers stops the range load.
            EXPECT_EQ(times_named(apply_out, settings::key_of(Control::BodyBright),
                                  "Error loading custom ranges: the range of "),
                      1)
                << apply_out;
            EXPECT_EQ(rows_of.value(bright[0]), knob);
            EXPECT_EQ(rows_of[bright[0]].slider->upper(), upper);
        }

        // Rows: built from the document, moved, then reset and loaded again.
        Window rows(doc);
        rows.start();
        auto& builder = rows.lv.panel->rows();
        builder.current_parent = rows.lv.panel->tab_filters;
        std::map<std::string, std::vector<double>> ran;
        std::vector<const ControlDecl*> row_decls;
        // The tabs' own rows come first; the rows made here follow them, for
        // the declarations no tab has built yet.
        const size_t base = rows.lv.all_sliders.size();
        testing::internal::CaptureStdout();
        for (const auto& d : settings::control_decls()) {
            if (!is_row(d) || !rows.lv.all_sliders.find(d.key).empty())
                continue;
            row_decls.push_back(&d);
            builder.create_row(
                d, [&ran, key = std::string(d.key)](double v) { ran[key].push_back(v); });
        }
        testing::internal::GetCapturedStdout();
        auto& sliders = rows.lv.all_sliders;
        ASSERT_EQ(sliders.size() - base, row_decls.size());
        auto knob_of = [](const ControlDecl& d, Case c) {
            return std::clamp(settings::number_of(expected(d, c)), d.lo, d.hi);
        };
        for (size_t i = 0; i < row_decls.size(); ++i)
            EXPECT_EQ(sliders.value(base + i), knob_of(*row_decls[i], c)) << row_decls[i]->key;
        for (size_t i = 0; i < row_decls.size(); ++i)
            sliders.set_value(base + i, row_decls[i]->lo);
        rows.lv.reset_camera_defaults();
        for (size_t i = 0; i < row_decls.size(); ++i) {
            EXPECT_EQ(sliders.value(base + i), knob_of(*row_decls[i], c))
                << "reset " << row_decls[i]->key;
            EXPECT_EQ(ran[row_decls[i]->key].back(), sliders[base + i].default_val);
        }
        if (c == Case::Missing)
            continue;
        for (size_t i = 0; i < row_decls.size(); ++i)
            sliders.set_value(base + i, row_decls[i]->lo);
        testing::internal::CaptureStdout();
        rows.lv.apply_settings_dict(doc);
        const std::string rows_out = testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < row_decls.size(); ++i) {
            // A profile load sets only the rows whose keys hold a value.
            EXPECT_EQ(sliders.value(base + i),
                      c == Case::Null ? row_decls[i]->lo : knob_of(*row_decls[i], c))
                << "profile load " << row_decls[i]->key;
            EXPECT_EQ(times_named(rows_out, row_decls[i]->key), c == Case::WrongType ? 1 : 0)
                << row_decls[i]->key << "\n"
                << rows_out;
        }
    }
}

// ---- what a save writes back --------------------------------------------------

TEST(ControlForms, ASaveWritesEachValueInTheFormItWasRead) {
    const Json stored = Json::parse(R"({
        "Mirror": 1, "BG_Apply": 1, "BG_Flip_H": 0, "Logo_Apply": 1, "Overlay_Apply": 0,
        "BG_Pan_X": -12.0, "BG_Pan_Y": 30, "BG_Scale_X": 2, "Logo_W": 200.0, "Overlay_X": 100
    })");
    // Through the start-up read and through a profile load.
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "start-up" : "profile load");
        Window w(at_start ? stored : Json::object());
        w.start();
        if (!at_start) {
            testing::internal::CaptureStdout();
            w.lv.apply_settings_dict(stored);
            testing::internal::GetCapturedStdout();
        }
        ASSERT_TRUE(w.lv.save_settings(false));
        const Json doc = w.saved();
        for (const char* key : {"Mirror", "BG_Flip_H", "Logo_Apply", "Overlay_Apply", "BG_Pan_Y",
                                "BG_Scale_X", "Overlay_X"}) {
            EXPECT_EQ(doc[key], stored[key]) << key;
            EXPECT_EQ(form_of(doc[key]), form_of(stored[key])) << key;
        }
        EXPECT_TRUE(doc["BG_Pan_X"].is_number_float()) << doc["BG_Pan_X"].dump();
        EXPECT_EQ(doc["BG_Pan_X"], -12.0);
        EXPECT_TRUE(doc["Logo_W"].is_number_float());
        // A background that is not there is never on; it stays in its form.
        EXPECT_TRUE(doc["BG_Apply"].is_number_integer());
        EXPECT_EQ(doc["BG_Apply"], at_start ? 1 : 0);
    }
    // Values the program set itself are true/false; numbers never read keep
    // their default's form.
    Window fresh;
    fresh.start();
    fresh.lv.inputs.finishing.update([](auto& f) { f.is_mirrored = true; });
    ASSERT_TRUE(fresh.lv.save_settings(false));
    EXPECT_EQ(fresh.saved()["Mirror"], true);
    EXPECT_TRUE(fresh.saved()["BG_Pan_X"].is_number_integer());
    EXPECT_TRUE(fresh.saved()["BG_Scale_X"].is_number_float());
}

TEST(ControlForms, TheQuicksaveFileComesBackByteForByteThroughTheWindow) {
    // The golden quicksave, read at start-up by the window itself, saved after
    // the session's changes (the speed switch) through the
    // window's own collect path. It holds the rows the window's tabs build.
    Window w;
    const auto golden =
        test::source_dir() / "tests" / "settings" / "data" / "window-quicksave-settings.json";
    const std::string bytes = read_all(golden);
    std::ofstream(w.lv.settings_file, std::ios::binary) << bytes;
    w.lv.saved_settings = settings::load_settings(w.lv.settings_file, false);
    // Its effect switches are in no default order, name one this program does
    // not know, and have every start-up-off effect off: the start-up reader
    // and the save give them back as they were.
    w.start();
    w.lv.panel->perf_switch->deselect();
    w.lv.panel->toggle_perf();

    ASSERT_TRUE(w.lv.save_settings(false));
    const std::string written = read_all(w.lv.settings_file);
    if (written != bytes) {
        std::ofstream(test::artifact_dir("settings") / "window-quicksave-settings.json",
                      std::ios::binary)
            << written;
        FAIL() << "the window's save differs from " << golden
               << "; the written one is in test-artifacts/settings";
    }
}

// ---- values a load must not change -----------------------------------------------

TEST(ControlLoads, AMissingLogoFileKeepsTheStoredHeight) {
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "start-up" : "profile load");
        const Json stored = {{"Logo_Path", "/gone/logo.png"}, {"Logo_W", 150}, {"Logo_H", -1}};
        Window w(at_start ? stored : Json::object());
        w.start();
        if (!at_start)
            w.lv.apply_settings_dict(stored);
        ASSERT_TRUE(w.lv.save_settings(false));
        EXPECT_EQ(w.saved()["Logo_H"], -1);
        EXPECT_EQ(w.saved()["Logo_W"], 150);
    }
}

TEST(ControlLoads, AProfileWithAMalformedCameraMapKeepsEveryStoredCamera) {
    const Json stored = Json::parse(R"({
        "Camera_Profiles": {"USB Capture": {"CAP_PROP_GAIN": 12.0, "AutoExp": 0},
                            "HD Webcam": {"AutoExp": 1}},
        "Interrogation_Results": {"USB Capture": ["640x480 30fps YUYV"]}
    })");
    for (const Json& junk : {Json("none"), Json::array({1, 2}), Json(7)}) {
        Window w(stored);
        w.start();
        testing::internal::CaptureStdout();
        w.lv.apply_settings_dict({{"Camera_Profiles", junk}, {"Interrogation_Results", junk}});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(times_named(out, "Camera_Profiles"), 1) << out;
        EXPECT_EQ(times_named(out, "Interrogation_Results"), 1) << out;
        ASSERT_TRUE(w.lv.save_settings(false));
        const Json doc = w.saved();
        EXPECT_EQ(doc["Camera_Profiles"], stored["Camera_Profiles"]) << junk.dump();
        EXPECT_EQ(doc["Interrogation_Results"], stored["Interrogation_Results"]) << junk.dump();
    }
}

TEST(ControlLoads, HugePixelOffsetsAreClampedBeforeTheyReachTheProgram) {
    const Json stored = {{"BG_Pan_X", 1e20}, {"BG_Pan_Y", -1e300}, {"Logo_X", 1e308}};
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "start-up" : "profile load");
        Window w(at_start ? stored : Json::object());
        w.start();
        if (!at_start)
            w.lv.apply_settings_dict(stored);
        auto held = [&](Control id) { return shell::get_control(w.lv, id); };
        EXPECT_EQ(held(Control::BgPanX), 1'000'000);
        EXPECT_EQ(held(Control::BgPanY), -1'000'000);
        EXPECT_EQ(held(Control::LogoX), 1'000'000);
    }
}

// The camera tab's grade rows: each stored value reaches its own input (not a
// neighbour's), through the start-up build and a profile load alike; a value
// beyond the range stops at its end, one of the wrong kind gives the default.
TEST(ControlLoads, EachGradeRowFeedsItsOwnInput) {
    struct Row {
        Control id;
        Json stored;
        double want;
    };
    const std::vector<Row> rows = {
        {Control::BodyBright, 2.25, 2.25},
        {Control::BodyContrast, 0.75, 0.75},
        {Control::BodyGamma, 99, 3.0},
        {Control::BodyColorBal, -12.8, -12},
        {Control::BodySaturation, "2.5", 2.5},
        {Control::BgBrightness, -1, 0.0},
        {Control::BgContrast, Json::array(), 1.0},
        {Control::BgSaturation, 0.4, 0.4},
    };
    Json stored = Json::object();
    for (const Row& r : rows)
        stored[settings::key_of(r.id)] = r.stored;
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "start-up" : "profile load");
        Window w(at_start ? stored : Json::object());
        std::string out = w.start();
        if (!at_start) {
            testing::internal::CaptureStdout();
            w.lv.apply_settings_dict(stored);
            out = testing::internal::GetCapturedStdout();
        }
        for (const Row& r : rows) {
            const char* key = settings::key_of(r.id);
            EXPECT_DOUBLE_EQ(settings::number_of(shell::get_control(w.lv, r.id)), r.want) << key;
            const auto found = w.lv.all_sliders.find(key);
            ASSERT_EQ(found.size(), 1u) << key;
            EXPECT_DOUBLE_EQ(std::trunc(w.lv.all_sliders.value(found[0]) * 100) / 100,
                             r.id == Control::BodyColorBal ? -12.8 : r.want)
                << key;
            EXPECT_EQ(times_named(out, key), r.stored.is_array() ? 1 : 0) << key << "\n" << out;
        }
    }
}

// The camera tab's grade rows: range and default as the rows are specified,
// checked against the declaration and against what the render side starts
// with, so neither can drift from the other unnoticed.
TEST(ControlDecls, GradeRowsMatchTheirRowsAndTheRenderSidesDefaults) {
    const render::inputs::SubjectGrade subject;
    const render::inputs::Background background;
    struct Row {
        const char* key;
        double lo, hi, dft;
        double render_default;
    } rows[] = {
        {"Body Bright", 0.5, 2.5, 1.15, subject.body_bright},
        {"Body Contrast", 0.5, 2.0, 1.0, subject.body_contrast},
        {"Body Gamma", 0.1, 3.0, 1.0, subject.body_gamma},
        {"Body Color Bal", -30, 30, 0, subject.body_balance},
        {"Body Saturation", 0, 3.0, 1.0, subject.body_sat},
        {"BG Brightness", 0, 5.0, 1.0, background.live_bg_bright},
        {"BG Contrast", 0.5, 1.5, 1.0, background.live_bg_contrast},
        {"BG Saturation", 0, 3.0, 1.0, background.live_bg_sat},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const ControlDecl* d = settings::find_decl(r.key);
        ASSERT_TRUE(d);
        EXPECT_DOUBLE_EQ(settings::number_of(d->fallback), r.dft);
        EXPECT_DOUBLE_EQ(d->lo, r.lo);
        EXPECT_DOUBLE_EQ(d->hi, r.hi);
        EXPECT_DOUBLE_EQ(r.render_default, r.dft);
    }
}

// ---- slider rows against their declarations ------------------------------------

// Every slider the registry holds, on every tab (the 3D tab included), is a
// declared control's row: its range, direction and steps are the
// declaration's, and a fresh start puts its knob and its reset value at the
// declared default (placed on the slider when the default lies beyond it).
TEST(ControlDecls, EverySliderRowTakesItsRangeAndDefaultFromItsDeclaration) {
    Window w;
    w.start();
    w.lv.panel->build_3d_tab_deferred();
    const auto& sliders = w.lv.all_sliders;
    ASSERT_FALSE(sliders.empty());
    std::set<Control> shown;
    for (size_t i = 0; i < sliders.size(); ++i) {
        const auto& e = sliders[i];
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.decl) << "a slider row without a declaration";
        ASSERT_TRUE(e.slider);
        const ControlDecl& d = *e.decl;
        shown.insert(d.id);
        EXPECT_EQ(e.name, d.key);
        EXPECT_TRUE(d.is_slider());
        EXPECT_EQ(e.slider->lower(), d.lo);
        EXPECT_EQ(e.slider->upper(), d.hi);
        EXPECT_EQ(e.slider->from() > e.slider->to(), d.widget == settings::Widget::Reversed);
        EXPECT_EQ(e.slider->number_of_steps(), d.steps);
        const double dft = d.default_number();
        const double placed = std::clamp(dft, d.lo, d.hi);
        EXPECT_EQ(sliders.value(i), placed);
        // A default beyond the slider is restored as it is ("Hist Zoom") or
        // as the slider shows it (the colour counts).
        EXPECT_TRUE(e.default_val == dft || e.default_val == placed) << e.default_val;
    }
    // And every row the registry writes is built by some tab.
    for (const auto& d : settings::control_decls())
        if (d.on_apply == settings::OnApply::BySlider)
            EXPECT_TRUE(shown.count(d.id)) << d.key << " has no row";

    // The creative tab's edge and gap rows, which the registry does not hold.
    const std::pair<const char*, Control> edge_rows[] = {
        {"slider_edge_alpha", Control::EdgeAlpha},      {"slider_edge_sigma", Control::EdgeSigma},
        {"slider_edge_smooth", Control::EdgeSmooth},    {"slider_edge_min", Control::EdgeMin},
        {"slider_edge_max", Control::EdgeMax},          {"slider_edge_thick", Control::EdgeThick},
        {"slider_edge_bw_alpha", Control::EdgeBwAlpha}, {"cubic_slider", Control::CubicWidth},
    };
    for (const auto& [name, id] : edge_rows) {
        SCOPED_TRACE(name);
        const auto* s = w.lv.findChild<panel::Slider*>(QString::fromLatin1(name));
        ASSERT_TRUE(s);
        const ControlDecl& d = settings::decl(id);
        EXPECT_EQ(s->lower(), d.lo);
        EXPECT_EQ(s->upper(), d.hi);
        EXPECT_EQ(s->number_of_steps(), d.steps);
        EXPECT_EQ(s->get(), d.default_number());
    }
}

// "Hist Zoom" below the slider's end: the start-up, a profile load and the
// save without a user action all give the slider's end, the value the
// picture uses.
TEST(ControlLoads, HistZoomBelowItsSliderIsOneValueEverywhere) {
    const Json low = Json::parse(R"({"Hist Zoom": 60})");
    const double end = settings::decl(Control::HistZoom).lo;
    auto knob = [](Window& w) {
        return w.lv.all_sliders.value(w.lv.all_sliders.find("Hist Zoom").front());
    };
    Window started(low);
    started.start();
    EXPECT_EQ(started.lv.inputs.finishing.load()->hist_zoom_val, end);
    EXPECT_EQ(knob(started), end);
    ASSERT_TRUE(started.lv.save_settings(false));
    EXPECT_EQ(started.saved()["Hist Zoom"], end);

    Window loaded;
    loaded.start();
    testing::internal::CaptureStdout();
    loaded.lv.apply_settings_dict(low);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.lv.inputs.finishing.load()->hist_zoom_val, end);
    EXPECT_EQ(knob(loaded), end);
    ASSERT_TRUE(loaded.lv.save_settings(false));
    EXPECT_EQ(loaded.saved()["Hist Zoom"], end);

    // The saved file read again starts where it left off.
    Window again(started.saved());
    again.start();
    EXPECT_EQ(again.lv.inputs.finishing.load()->hist_zoom_val, end);
    EXPECT_EQ(knob(again), end);
}

// The camera tab's rows through the real window: a drag reaches the render
// input its declaration names, and the save keeps the form each control was
// read in (the log switch stored as 1 stays 1 after a user's toggles).
TEST(ControlLoads, TheCameraTabsRowsDriveTheirTargetsThroughTheSink) {
    Window w(Json::parse(R"({"Hist_Log": 1, "Blur Amount": 12})"));
    w.start();
    const auto& cam = w.lv.panel->camera_widgets;
    const auto& in = w.lv.inputs;
    EXPECT_EQ(in.background.load()->blur_val, 12);
    EXPECT_TRUE(in.finishing.load()->hist_log_mode);

    struct Drag {
        Control id;
        panel::Slider* slider;
        double to;
        std::function<double()> field;
    } drags[] = {
        {Control::HistZoom, cam.hist_zoom_slider, 101.6,
         [&] { return in.finishing.load()->hist_zoom_val; }},
        {Control::BlurAmount, cam.slider_bg_blur_cam, 23.9,
         [&] { return double(in.background.load()->blur_val); }},
        {Control::BlurSubjAmount, cam.slider_subj_blur_cam, 61.2,
         [&] { return double(in.subject.load()->blur_subj_val); }},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(settings::key_of(d.id));
        d.slider->apply_user_value(d.to);
        EXPECT_EQ(d.field(), std::trunc(d.to));
        EXPECT_EQ(settings::number_of(shell::get_control(w.lv, d.id)), std::trunc(d.to));
    }
    cam.cb_hist_log->click();
    EXPECT_FALSE(in.finishing.load()->hist_log_mode);
    cam.cb_hist_log->click();
    EXPECT_TRUE(in.finishing.load()->hist_log_mode);

    ASSERT_TRUE(w.lv.save_settings(false));
    const Json doc = w.saved();
    EXPECT_EQ(doc["Hist_Log"], 1);
    EXPECT_EQ(doc["Hist Zoom"], 101.6) << "the knob, as every registry row saves it";
    EXPECT_EQ(doc["Blur Amount"], 23);
    EXPECT_EQ(doc["Blur Subj Amount"], 61);
}

// ---- targets ----------------------------------------------------------------------

// Every render input field a declaration names: a value set through it reads
// back through it, and moves no other control's field (each field has one
// declaration writing it).
TEST(ControlTargets, EachTargetIsAFieldOfItsOwn) {
    shell::Lumivane lv;
    std::vector<const ControlDecl*> fields;
    for (const auto& d : settings::control_decls())
        if (d.target.write && d.target.read && !shell::get_control(lv, d.id).is_null())
            fields.push_back(&d);
    ASSERT_GE(fields.size(), 40u);
    auto distinct = [](const ControlDecl& d, const Json& now) -> Json {
        switch (d.kind) {
        case Kind::Flag:
            return !settings::flag_of(now);
        case Kind::Colour:
            return Json::array({7, 11, 13});
        case Kind::Text:
            return "#102030";
        case Kind::Choice:
            return now == d.choices.back() ? d.choices.front() : d.choices.back();
        default: {
            const double hi = std::isfinite(d.hi) ? d.hi : d.lo + 100;
            const double v = d.lo + (hi - d.lo) * 0.37;
            return d.kind == Kind::Int ? Json(std::trunc(v)) : Json(v);
        }
        }
    };
    for (const ControlDecl* d : fields) {
        SCOPED_TRACE(d->key);
        std::map<Control, Json> before;
        for (const ControlDecl* o : fields)
            before[o->id] = shell::get_control(lv, o->id);
        const Json v = distinct(*d, before[d->id]);
        shell::set_control(lv, d->id, v);
        EXPECT_TRUE(same(*d, shell::get_control(lv, d->id), v))
            << shell::get_control(lv, d->id).dump() << " for " << v.dump();
        for (const ControlDecl* o : fields)
            if (o != d)
                EXPECT_EQ(shell::get_control(lv, o->id), before[o->id]) << "moved " << o->key;
    }
}
