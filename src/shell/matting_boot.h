#pragma once

#include "capture/gpu_probe.h"
#include "capture/matting_session.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace lumivane::shell {

inline constexpr const char* kModelFp16 = "rvm_mobilenetv3_fp16.onnx";
inline constexpr const char* kModelFp32 = "rvm_mobilenetv3_fp32.onnx";

// A button of the splash's prompt rows, and a centred row for such buttons
// added to the splash column.
QPushButton* splash_prompt_button(QWidget* parent, const char* text, const char* colour,
                                  const char* hover);
QWidget* splash_button_row(QVBoxLayout* column);

// What the matting step runs on; tests replace the machine's parts.
struct MattingBootServices {
    capture::GpuProbeConfig probe;
    std::function<std::vector<std::string>()> providers = capture::available_providers;
    // Full path of a shipped file.
    std::function<std::string(const std::string&)> model_path;
    std::function<std::shared_ptr<capture::MattingSession>(
        const std::string& path, const capture::SessionSettings&,
        const std::vector<capture::ProviderRequest>&)>
        create_session = capture::create_matting_session;
};

// The construction step that probes the GPU, sets the acceleration status and
// opens the matting session; when the session does not end up on CUDA it asks
// on the splash whether to go on on the CPU. Lives as long as its buttons.
class MattingBoot : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Ready, ExitChosen };

    // `column` is the splash's column; `slog` writes a splash console line.
    MattingBoot(QObject* parent, QVBoxLayout* column, std::function<void(const std::string&)> slog,
                MattingBootServices services);
    ~MattingBoot() override;

    // Runs the step; waits in a nested event loop while the prompt is shown.
    Outcome run();

    // Called with every session that replaces `session` after run() returned.
    std::function<void(std::shared_ptr<capture::MattingSession>)> on_session_replaced;
    // Called once the acceleration status is known.
    std::function<void()> on_status;
    // Called when a row of buttons was added to the splash column.
    std::function<void()> on_row_added;

    // Prompt actions.
    void choose_cpu();
    void choose_exit();

    bool is_rtx = false;
    bool gpu_found = false; // an NVIDIA GPU answered the probe
    std::string gpu_name = capture::default_gpu_name;
    std::string status_msg;
    std::string status_color;
    std::shared_ptr<capture::MattingSession> session;
    int user_choice = 0; // 0 waiting, 1 CPU mode, 2 exit
    bool prompt_shown = false;
    // The step ended on an error the splash showed (a missing model, a session
    // that could not be created); its text.
    bool failed = false;
    std::string error_text;

    QPushButton* cpu_button() const { return cpu_button_; }
    QPushButton* exit_button() const { return exit_button_; }
    QPushButton* error_exit_button() const { return error_exit_button_; }

private:
    void show_cpu_prompt();
    void show_fatal_error(const std::string& text);
    void wait_for_choice();
    std::shared_ptr<capture::MattingSession> open_cpu_session(const std::string& file);

    QVBoxLayout* column_;
    std::function<void(const std::string&)> slog_;
    MattingBootServices services_;
    capture::SessionSettings settings_;
    QPointer<QEventLoop> loop_;
    std::string cpu_error_; // why the last CPU choice failed
    bool running_ = false;
    QPointer<QWidget> row_;
    QPushButton* cpu_button_ = nullptr;
    QPushButton* exit_button_ = nullptr;
    QPushButton* error_exit_button_ = nullptr;
};

} // namespace lumivane::shell
