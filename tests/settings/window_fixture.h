#pragma once

// The main window over a temporary data folder, started through its own boot
// steps up to the control panel, from a settings document as stored.
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::test {

struct StartedWindow {
    explicit StartedWindow(settings::Json stored = settings::Json::object()) {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.saved_settings = std::move(stored);
        lv.current_cam_name = "HD Webcam";
    }
    // The console lines of the boot.
    std::string start() {
        testing::internal::CaptureStdout();
        using Step = shell::Lumivane::BootStep;
        lv.read_first_settings();
        for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash, Step::ControlPanel})
            lv.run_step(step);
        return testing::internal::GetCapturedStdout();
    }
    settings::Json saved() const { return settings::load_settings(lv.settings_file, false); }
    TempDir dir;
    shell::Lumivane lv;
};

} // namespace lumivane::test
