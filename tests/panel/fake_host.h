#pragma once

#include "panel/panel_host.h"

#include <functional>
#include <string>
#include <vector>

namespace lumivane::test {

// Records every call the panel makes, in order.
class FakeHost : public panel::PanelHost {
public:
    std::vector<std::string> calls;
    int bypass_all_active = -1;
    std::string broadcast_mode;
    int live_window_flag = -1;
    bool show_fps_plot_flag = true;
    int ai_w = 0, ai_h = 0;
    bool matting_paused = true;
    bool render_paused = false;
    std::optional<double> fps;
    std::optional<std::string> provider;
    std::function<void()> on_toggle_custom_pipeline;

    void note(const std::string& s) { calls.push_back(s); }
    int count(const std::string& s) const {
        int n = 0;
        for (const auto& c : calls)
            n += c == s;
        return n;
    }

    void save_settings() override { note("save_settings"); }
    void save_as_settings() override { note("save_as_settings"); }
    void load_settings_file() override { note("load_settings_file"); }
    void reset_camera_defaults() override { note("reset_camera_defaults"); }
    void open_cam_settings() override { note("open_cam_settings"); }
    void toggle_freeze() override { note("toggle_freeze"); }
    void toggle_flow() override { note("toggle_flow"); }
    void open_quick_text_window() override { note("open_quick_text_window"); }
    void toggle_custom_pipeline() override {
        note("toggle_custom_pipeline");
        if (on_toggle_custom_pipeline)
            on_toggle_custom_pipeline();
    }
    void load_and_apply_camera_ranges(const std::string& cam) override {
        note("load_and_apply_camera_ranges:" + cam);
    }
    void set_bypass_all_active(int on) override { bypass_all_active = on; }
    void set_broadcast_mode(const std::string& m) override { broadcast_mode = m; }
    void set_live_window_flag(int on) override { live_window_flag = on; }
    void set_show_fps_plot_flag(bool on) override { show_fps_plot_flag = on; }
    std::optional<double> current_fps() const override { return fps; }
    void set_matting_size(int w, int h) override {
        ai_w = w;
        ai_h = h;
    }
    void set_matting_paused(bool p) override {
        matting_paused = p;
        note(p ? "matting_paused" : "matting_unpaused");
    }
    std::optional<std::string> session_provider() const override { return provider; }
    void pause_work() override {
        render_paused = true;
        note("pause");
    }
    void resume_work() override {
        render_paused = false;
        note("resume");
    }
    void show_intro_popup() override { note("show_intro_popup"); }
    void setup_diagnostic_logger() override { note("setup_diagnostic_logger"); }
    void log_boot_telemetry() override { note("log_boot_telemetry"); }
};

} // namespace lumivane::test
