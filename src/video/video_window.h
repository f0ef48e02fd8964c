#pragma once

#include "common/off_main.h"
#include "common/outbox.h"
#include "render/render_state.h"
#include "video/recorder.h"
#include "video/video_model.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The video window: loading, playing, scrubbing and stepping a video, its
// switches, opacity, placement, colour rows with "Auto" balance, and the
// recorder. It holds the one video model, which the render thread reads
// through the render state.
namespace lumivane::video {

// What the window needs of the main window.
struct VideoHost {
    QWidget* main = nullptr;
    nlohmann::ordered_json* saved_settings = nullptr;
    // The full settings save.
    std::function<void()> save_settings;
    // The recording folder while "Rec_Path" is empty or missing (the user's
    // videos folder; created when a recording starts).
    std::filesystem::path videos_folder;
    render::RenderState* render = nullptr;
    // The main window's adjust operations (every layer whose mode is on).
    std::function<void(int dx, int dy)> nudge_items;
    std::function<void(int delta, bool stretch_horiz)> resize_items;
    // Dialogs; tests put fakes here. None: nothing chosen.
    std::function<std::optional<std::string>()> ask_video_path;
    std::function<std::optional<std::string>(const std::string& start)> ask_folder;
    // Opens a video file (any thread); none: the FFmpeg reader. Tests put a fake here.
    VideoModel::Opener open_video;
};

// "WxH+X+Y" (or "WxH"); none when malformed (platform::parse_window_geometry).
std::optional<QRect> parse_geometry(const std::string& text, bool* has_position = nullptr);
std::string geometry_text(const QRect& r);
// The file-name part after the last separator of either kind; 25 characters or
// more are cut to 22 and "...".
std::string video_display_name(const std::string& path);

// What a key does in the video window.
enum class KeyAction { None, StepFrame, Nudge, Resize, TogglePlay, ResetPlacement };
struct KeyRoute {
    KeyAction action = KeyAction::None;
    int a = 0, b = 0; // frames; or dx, dy; or the resize step
    bool stretch = false;
    bool operator==(const KeyRoute&) const = default;
};
// `key` is a Qt::Key; nothing while a text input has the focus.
KeyRoute route_key(int key, bool shift, bool placement_mode, bool text_focus);

// The video layer's placement keys on the main window (mirroring reverses dx).
void nudge_video(render::RenderInputs& inputs, int dx, int dy);
void resize_video(render::RenderInputs& inputs, int ds, bool stretch_horiz);

class VideoControlWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoControlWindow(VideoHost host, QWidget* parent = nullptr);
    ~VideoControlWindow() override;

    const std::shared_ptr<VideoModel>& model() const { return model_; }

    // Shows the window at its stored geometry (again 50 ms later).
    void deiconify();
    // Stores the geometry, saves the settings, hides.
    void on_close();

    // --- operations -------------------------------------------------------------
    void load_video(const std::optional<std::string>& silent_path = std::nullopt);
    void remove_video();
    void toggle_play_pause();
    void toggle_loop();
    void step_frame(int delta);
    void update_scrub_ui();
    void toggle_video_adjust();
    void reset_video_adjust();
    void auto_correct_vid_wb();
    void set_path();
    void start_rec();
    void stop_rec();
    // A loaded profile's "Video_Flip": the box follows without its callback.
    void set_flip(bool on);
    // Ends a running recording (the program's exit).
    void release_recording();
    void take_video(const std::string& path, VideoModel::Opened opened);
    // An error on the console and in the window's status line; empty clears it.
    void show_error(const std::string& line);

    // --- widgets ------------------------------------------------------------------
    QPointer<QPushButton> btn_load, btn_loop, play_pause_btn, btn_remove_video, btn_adjust_video,
        btn_reset_video, btn_path, btn_rec, btn_stop_rec, btn_v_auto_wb;
    QPointer<QCheckBox> switch_bg, switch_video, switch_apply_filters, switch_apply_track_seg,
        cb_vid_flip;
    QPointer<QSlider> slider_valpha, scrub_slider, slider_v_bright, slider_v_contrast,
        slider_v_balance, slider_v_sat;
    // lbl_status: the last load or recording error, in red (hidden while none).
    QPointer<QLabel> lbl_status;
    QPointer<QLabel> lbl_file, lbl_frame, lbl_jog_inst, lbl_path, lbl_vid_bright, lbl_vid_contrast,
        lbl_vid_balance, lbl_vid_sat;
    QPointer<QLineEdit> entry_base;

    std::string rec_path;
    std::filesystem::path current_out_path;
    bool is_recording() const { return recorder_ && recorder_->is_recording(); }
    // A video being opened.
    bool video_loading() const { return video_open_runner_.busy(); }
    // A stopped recording whose file is still being written.
    bool rec_stop_pending() const { return rec_stop_runner_.busy(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build_ui();
    void apply_geometry();
    void place(const QRect& stored, bool with_position);
    void publish_window_switches();
    void show_play_face(bool playing);
    void show_frame_label(int idx);
    void show_step(int idx);
    void iterate_wb(int step);
    void on_notice(Notice n);
    cv::Size work_size() const;
    nlohmann::ordered_json& settings() { return *host_.saved_settings; }

    VideoHost host_;
    // Carries the player worker's answers to the main thread.
    common::Outbox outbox_;
    std::shared_ptr<VideoModel> model_;
    unsigned long long steps_asked_ = 0; // the newest step's number
    std::shared_ptr<Recorder> recorder_;
    // Opens videos; a newer choice replaces one still opening.
    common::OffMain video_open_runner_{"video open"};
    // Waits for writers finishing a file; each stop is answered.
    common::OffMain rec_stop_runner_{"recording stop", common::OffMain::Answers::every};
};

} // namespace lumivane::video
