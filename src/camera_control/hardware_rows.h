#pragma once

#include "camera_control/camera_properties.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::camera_control {

class CameraController;

// One hardware row's widgets as the rows see them. Main thread only.
class RowView {
public:
    virtual ~RowView() = default;
    virtual double value() const = 0;
    // Clamped to the range; runs no callback.
    virtual void set_value(double v) = 0;
    virtual double lower() const = 0;
    virtual double upper() const = 0;
    virtual int steps() const = 0;
    // New range and step count (0: continuous); the knob stays where it is.
    virtual void configure(double from, double to, int steps) = 0;
    virtual void set_enabled(bool on) = 0;
    virtual void set_value_text(const std::string& text) = 0;
    virtual void set_name_text(const std::string& text) = 0;
};

// The camera tab's other controls the rows drive: "Auto Exp", the balance
// row's "A" and the white balance's "Correct" button.
class TabControls {
public:
    virtual ~TabControls() = default;
    virtual bool auto_exp_checked() const = 0;
    // Ticks or unticks "Auto Exp" (no callback) and colours its text.
    virtual void show_auto_exp(bool on) = 0;
    virtual bool auto_wb_checked() const = 0;
    virtual void set_auto_wb_checked(bool on) = 0;
    // "..." and disabled while a run goes on, "Correct" otherwise.
    virtual void show_correct_running(bool running) = 0;
};

struct RowsServices {
    // Device work; null: there is no camera and nothing is written.
    std::function<CameraController*()> controller;
    // The colour corrections go here.
    render::RenderInputs* inputs = nullptr;
    const std::atomic<bool>* show_telemetry = nullptr;
    // A main-thread timer.
    std::function<void(int ms, std::function<void()>)> after;
    // The number stored under a settings key; nullopt when absent.
    std::function<std::optional<double>(const std::string& key)> stored_setting;
    // The camera's hardware profile save, with the automatic exposure as
    // held (1/0 or true/false) and the exposure value.
    std::function<void(const nlohmann::ordered_json& auto_state, double exp_value)> save_profile;
    // The camera's published frame (empty when none).
    std::function<cv::Mat()> read_frame;
    // False once the program is ending.
    std::function<bool()> is_running;
    // A row's value the device did not take, as the row shows it (main thread).
    std::function<void(const std::string& prop, const std::string& value)> device_refused;
};

// The ten hardware property rows of the camera tab: their update callbacks,
// the property write by name, the software fallbacks of gamma, hue and white
// balance, the automatic switches, the support probe and the iterative white
// balance. Device reads and writes go to the camera controller's worker and
// come back on the main thread; the rows never wait for the device. Create,
// call and destroy on the main thread.
class HardwareRows {
public:
    explicit HardwareRows(RowsServices services);
    ~HardwareRows();

    // The panel attaches each row's widgets in build order, then the other controls.
    void attach(std::unique_ptr<RowView> view);
    void attach_controls(TabControls* controls) { controls_ = controls; }
    size_t size() const { return views_.size(); }
    RowView* view(size_t i) const { return i < views_.size() ? views_[i].get() : nullptr; }
    const HardwareRowSpec& spec(size_t i) const { return camera_tab_rows().at(i); }

    // The row's update callback: shows the value and applies it.
    void update(size_t row, double v);
    // Writes one property by its capture-property name (the filter of the
    // automatic exposure first, then the telemetry lines, then the write).
    void safe_set_prop(const std::string& prop, double value);
    void toggle_auto_wb();
    void toggle_auto_exp();
    // The support probe: reads every row's property on the worker, writes
    // the reading back as a test, then sets the rows up on the main thread.
    // `done` runs after the rows are set (also when nothing was probed).
    // While the device is closed (standby) the probe waits, trying again
    // every kProbeRetryMs until the camera runs; a newer probe replaces it.
    void auto_lock_unsupported_sliders(std::function<void()> done = {});
    static constexpr int kProbeRetryMs = 500;
    // The sync's device half, after its wait: a row the profile ("Camera_
    // Profiles" entry: property name to value) holds moves to that value and
    // is written (rounded half to even) unless automatic exposure holds it; a
    // fallback row in software mode is left alone (its knob stays with the
    // value it applies); a row the profile lacks reads the device
    // and moves to the reading cut to a whole number (a failed query leaves it). Reads
    // and writes run on the worker; the moves on the main thread in row
    // order, without callbacks, and only while `still_current` holds.
    void fetch_hardware_data(const nlohmann::ordered_json& profile,
                             std::function<bool()> still_current, std::function<void()> done = {});
    // The start-up re-push: every row the profile holds is placed at its
    // value and its update runs with it. A row that fails is reported and
    // the others go on.
    void repush(const nlohmann::ordered_json& profile);
    // The per-camera apply's property values: slider, whole-number label and
    // a write of the whole number, for every row the map names. Throws for a
    // value that is not a number (rows before it keep theirs).
    void apply_hw_settings(const nlohmann::ordered_json& hw_settings);
    // A custom range on the rows of this name.
    void apply_custom_range(const std::string& name, double c_min, double c_max);

    // The iterative white balance behind "Correct".
    void auto_correct_wb();
    void iterate_wb(int step);

    // True once the camera's stored values have been put back into the rows
    // (the start-up re-push or a sync's fetch): until then the rows hold
    // their build values, which a save must not take for the camera's own.
    bool profile_restored() const { return profile_restored_; }
    void mark_profile_restored() { profile_restored_ = true; }

    bool has_hw(RowKind kind) const;
    void set_has_hw(RowKind kind, bool on);
    // Automatic exposure as the check box last gave it (true before).
    const nlohmann::ordered_json& auto_exp_val() const { return auto_exp_form_; }
    bool auto_exp_on() const { return auto_exp_->load(); }
    void set_auto_exp(const nlohmann::ordered_json& state);
    // True when a write of `prop` is dropped now (exposure and gain while
    // automatic exposure is on).
    bool dropped(int prop) const;

private:
    void write_id(const std::string& prop, int id, double value);
    void apply_hardware_toggle();
    void publish_gamma(double g);
    void publish_hue(double h);
    void publish_wb(long long n);
    void probe(unsigned long long generation, std::function<void()> done);
    void apply_probe(const std::vector<std::optional<Support>>& found);

    RowsServices s_;
    TabControls* controls_ = nullptr;
    std::vector<std::unique_ptr<RowView>> views_;
    bool has_hw_gamma_ = false, has_hw_balance_ = false, has_hw_hue_ = false;
    // Read by the filter in front of the camera's own write, on the worker.
    std::shared_ptr<std::atomic<bool>> auto_exp_ = std::make_shared<std::atomic<bool>>(true);
    nlohmann::ordered_json auto_exp_form_ = true;
    bool filter_installed_ = false;
    bool profile_restored_ = false;
    unsigned long long probe_generation_ = 0;
    // Gone with the rows: a reply that comes later finds it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace lumivane::camera_control
