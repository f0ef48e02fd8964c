/*
 * Opens the matting session during the splash and turns a failure into a row of buttons plus a
 * nested event loop. run() probes the GPU, publishes the status, checks the model file and asks
 * for CUDA with the CPU behind it; an exception then leads to the CPU prompt or to a lone exit
 * button. The button handlers report back through user_choice and end the wait through loop_, and
 * run() derives its outcome from user_choice. The prompt's handlers also work after run() has
 * returned, when running_ is false and a new session has to be announced.
 */
#include "shell/matting_boot.h"

#include "common/console.h"
#include "common/guarded.h"
#include "common/pynum.h"
#include "shell/process_setup.h"
#include "shell/theme.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumivane::shell {

namespace {

// ONNX Runtime's own provider names. They are both requested and compared with the lists it
// reports, so the spelling has to match exactly.
constexpr const char* kCuda = "CUDAExecutionProvider";
constexpr const char* kCpu = "CPUExecutionProvider";

// A model file that is not there or cannot be read: the program cannot go on.
struct ModelFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The session opened, but on the CPU.
struct SilentCpuFallback : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns each way the file can be unusable into ModelFileError, which run() treats as fatal.
// Reading one byte also rejects an empty file, which would open without complaint. The error_code
// overload keeps the file test from throwing a filesystem error of its own.
void check_model_file(const std::string& path) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::ifstream f(path, std::ios::binary);
    char byte;
    if (!regular || !f || !f.read(&byte, 1))
        throw ModelFileError("AI model file missing or unreadable: " + path);
}

} // namespace

// The parent owns the button. `colour` and `hover` go straight into the style sheet, so they must
// be colours that Qt style sheets accept, such as "#F39C12".
QPushButton* splash_prompt_button(QWidget* parent, const char* text, const char* colour,
                                  const char* hover) {
    // "&" would otherwise mark a mnemonic.
    auto* b = new QPushButton(QString::fromUtf8(text).replace("&", "&&"), parent);
    b->setFixedWidth(140);
    b->setFixedHeight(28);
    QFont font(ui_font_family());
    font.setPixelSize(13);
    b->setFont(font);
    b->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; "
                             "border-radius: 6px; padding: 0px; } "
                             "QPushButton:hover { background: %2; }")
                         .arg(colour, hover));
    return b;
}

// Appends three items to the column: a gap, the row and another gap. The row comes back empty and
// not yet shown; the caller fills its layout and calls show().
QWidget* splash_button_row(QVBoxLayout* column) {
    auto* row = new QWidget(column->parentWidget());
    row->setObjectName("matting_prompt_row");
    // The selector names this one object, so the transparent background does not reach the buttons
    // inside the row.
    row->setStyleSheet("#matting_prompt_row { background: transparent; }");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20); // 10 on each side of every button
    column->addSpacing(10);
    column->addWidget(row, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    return row;
}

MattingBoot::MattingBoot(QObject* parent, QVBoxLayout* column,
                         std::function<void(const std::string&)> slog, MattingBootServices services)
    : QObject(parent), column_(column), slog_(std::move(slog)), services_(std::move(services)) {
    // Unlike the other two functions, model_path has no default in the struct, and calling an
    // empty std::function would throw.
    if (!services_.model_path)
        services_.model_path = [](const std::string& f) { return resource_path(f); };
}

MattingBoot::~MattingBoot() = default;

MattingBoot::Outcome MattingBoot::run() {
    // While this is set, choose_cpu() only stores the new session, because the caller of run() can
    // take it from `session` afterwards.
    running_ = true;
    const std::vector<std::string> providers = services_.providers();
    // This feeds the status text only; the session below is requested with CUDA whatever the
    // answer.
    const bool cuda_available =
        std::find(providers.begin(), providers.end(), kCuda) != providers.end();
    const capture::GpuProbe gpu = capture::probe_gpu(services_.probe);
    gpu_name = gpu.gpu_name;
    is_rtx = gpu.is_rtx;
    gpu_found = gpu.found;
    const auto status = capture::acceleration_status(cuda_available, gpu);
    // The status and GPU fields are filled before on_status fires, so the callback can read them
    // from this object.
    status_msg = status.status_msg;
    status_color = status.status_color;
    if (on_status)
        on_status();
    slog_("> " + status_msg);
    slog_("> Loading AI Models into memory (this may take a moment)...");

    // Kept as a member because open_cpu_session() uses the same settings later.
    settings_ = capture::SessionSettings{};
    slog_("> Initializing AI core...\n");
    slog_(">>>> NOTE! On first run, this can take 1-2 minutes.\nNext runs will fast load.\n");
    common::console_line("AVAILABLE PROVIDERS: " + common::py::list_repr(providers));

    try {
        const std::string path = services_.model_path(is_rtx ? kModelFp16 : kModelFp32);
        // Checked ahead of the session so that a missing file ends in the fatal row and not in an
        // offer of CPU mode, which needs a model file too.
        check_model_file(path);
        // The providers are listed in order of preference, so the CPU is used where CUDA cannot
        // be.
        session = services_.create_session(
            path, settings_, {{kCuda, capture::cuda_provider_options(is_rtx)}, {kCpu, {}}});
        const auto& active = session->providers();
        // An empty provider list counts as the CPU, and so as a fallback.
        const std::string first = active.empty() ? kCpu : active.front();
        common::console_line("\n>>> AI MODEL BOOTED <<<");
        common::console_line(">>> ACTUAL ACTIVE PROVIDER: " + first + " <<<\n");
        // A session exists at this point, but throwing sends this case through the same handler as
        // a failed creation. The wording matters, since is_accelerator_error() below judges the
        // text.
        if (first == kCpu)
            throw SilentCpuFallback("CUDA provider silently failed and dropped to CPU.");
        common::console_line("\n>>> GRAPH PARTITIONING ANALYSIS <<<");
        common::console_line(
            ">>> Check the terminal spew above for 'Placed node on CPU' warnings. <<<");
        slog_("> Success: CUDA GPU Acceleration enabled.");
        slog_("\n>>> Testing camera resolution and fps...");
    } catch (const ModelFileError& e) {
        // This handler has to stand before the general one, which would otherwise catch the
        // derived type as well.
        session.reset();
        slog_(std::string("REAL ERROR: ") + e.what());
        show_fatal_error(e.what());
    } catch (const std::exception& e) {
        // Drops a session that fell back to the CPU, so `session` stays null unless the user picks
        // CPU mode.
        session.reset();
        const std::string text = e.what();
        // Without an NVIDIA GPU a session on the CPU is what was to be expected.
        if (gpu_found || !dynamic_cast<const SilentCpuFallback*>(&e))
            slog_("REAL ERROR: " + text);
        if (capture::is_accelerator_error(text)) {
            show_cpu_prompt();
        } else {
            // current_exception() needs the exception still being handled, so the report is made
            // inside the catch block.
            common::report_exception("init_matting_session", std::current_exception());
            show_fatal_error("The AI model could not be loaded.");
        }
    }
    running_ = false;
    // Success leaves user_choice at 0 and CPU mode sets it to 1; both count as Ready.
    return user_choice == 2 ? Outcome::ExitChosen : Outcome::Ready;
}

void MattingBoot::show_cpu_prompt() {
    prompt_shown = true;
    if (gpu_found) {
        slog_("\n[!] CRITICAL: OUTDATED NVIDIA DRIVERS DETECTED [!]");
        slog_("Your GPU is supported, but the driver is too old for the AI runtime.");
        slog_("Please download the latest 'Game Ready Driver' from NVIDIA.\n");
    } else {
        // Without any NVIDIA GPU, advice about its drivers would mislead.
        slog_("\n[!] NO NVIDIA GPU FOUND [!]");
        slog_("This machine has no NVIDIA GPU, so the AI runtime cannot use GPU acceleration.");
        slog_("The CPU mode works on any machine, at lower frame rates.\n");
    }
    slog_("How would you like to proceed?");
    // Must be reset before waiting, as wait_for_choice() returns at once on a value other than 0.
    user_choice = 0;
    row_ = splash_button_row(column_);
    cpu_button_ = splash_prompt_button(row_, "(1) Run in CPU Mode", "#F39C12", "#D68910");
    // There is nothing to update without an NVIDIA GPU.
    exit_button_ = splash_prompt_button(row_, gpu_found ? "(2) Exit & Update" : "(2) Exit",
                                        "#E74C3C", "#C0392B");
    row_->layout()->addWidget(cpu_button_);
    row_->layout()->addWidget(exit_button_);
    // choose_cpu() rethrows when no model opens, so it is connected through the guard and not
    // directly.
    connect(cpu_button_, &QPushButton::clicked, this,
            common::guard("choose_cpu", [this](bool) { choose_cpu(); }));
    connect(exit_button_, &QPushButton::clicked, this,
            common::guard("choose_exit", [this](bool) { choose_exit(); }));
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    row_->show();
    if (on_row_added)
        on_row_added();
    wait_for_choice();
}

void MattingBoot::show_fatal_error(const std::string& text) {
    failed = true;
    error_text = text;
    slog_("[ERROR] " + text);
    user_choice = 0;
    row_ = splash_button_row(column_);
    error_exit_button_ = splash_prompt_button(row_, "Exit", "#E74C3C", "#C0392B");
    error_exit_button_->setObjectName("matting_error_exit_button");
    row_->layout()->addWidget(error_exit_button_);
    // Sets the choice directly and bypasses choose_exit(), which would log an abort and could
    // overwrite error_text with an older CPU error.
    connect(error_exit_button_, &QPushButton::clicked, this, [this] {
        user_choice = 2;
        if (loop_)
            loop_->quit();
    });
    row_->show();
    if (on_row_added)
        on_row_added();
    wait_for_choice();
    // Whatever value ended the wait, a fatal error makes run() return ExitChosen.
    user_choice = 2;
}

// Blocks until user_choice is no longer 0 while events keep being handled. If on_row_added already
// made a choice, the loop is not entered at all; if exec() returns without one, it is started
// again. loop_ points at a local, so it is set only for the duration of the wait.
void MattingBoot::wait_for_choice() {
    QEventLoop loop;
    loop_ = &loop;
    while (user_choice == 0)
        loop.exec();
    loop_ = nullptr;
}

// Requests the CPU alone, so CUDA is not tried again. Errors from the file check and from the
// creation both reach choose_cpu().
std::shared_ptr<capture::MattingSession> MattingBoot::open_cpu_session(const std::string& file) {
    const std::string path = services_.model_path(file);
    check_model_file(path);
    return services_.create_session(path, settings_, {{kCpu, {}}});
}

// Starts with the model that run() did not try. With is_rtx false, run() tried fp32, so fp16 comes
// first here and fp32 is the second attempt; with is_rtx true, fp32 is the only attempt. If
// nothing opens, the exception leaves with session and user_choice unchanged, so a waiting prompt
// goes on waiting.
void MattingBoot::choose_cpu() {
    slog_("\n> Switching to CPU Mode... (Expect lower framerates)");
    const std::string first = is_rtx ? kModelFp32 : kModelFp16;
    std::shared_ptr<capture::MattingSession> next;
    try {
        next = open_cpu_session(first);
    } catch (const std::exception& e) {
        if (first == kModelFp32) {
            slog_(std::string("REAL ERROR: ") + e.what());
            // Remembered so that a later choose_exit() can report this failure as the reason for
            // leaving.
            cpu_error_ = e.what();
            throw;
        }
        slog_(std::string("> ") + first + " could not be opened on the CPU (" + e.what() +
              "); using " + kModelFp32 + " instead.");
        try {
            next = open_cpu_session(kModelFp32);
        } catch (const std::exception& e2) {
            slog_(std::string("REAL ERROR: ") + e2.what());
            cpu_error_ = e2.what();
            throw;
        }
    }
    session = std::move(next);
    // A success cancels an earlier failed attempt; otherwise a later exit would be reported as an
    // error.
    cpu_error_.clear();
    if (!running_ && on_session_replaced)
        on_session_replaced(session);
    // Set before quit(), because the waiting loop tests it as soon as exec() returns.
    user_choice = 1;
    if (loop_)
        loop_->quit();
}

void MattingBoot::choose_exit() {
    slog_("\n> Aborting boot sequence...");
    // Leaving after the CPU session could not be made is that error's end.
    if (!cpu_error_.empty()) {
        failed = true;
        error_text = cpu_error_;
    }
    user_choice = 2;
    if (loop_)
        loop_->quit();
}

} // namespace lumivane::shell
