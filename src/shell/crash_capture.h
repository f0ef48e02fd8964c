#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class QPushButton;
class QPlainTextEdit;

namespace lumivane::shell {

// Wraps the standard error stream: everything is passed on, and from the first
// write that holds a traceback header everything is recorded until taken.
class StderrInterceptor {
public:
    static constexpr std::string_view kTraceHeader = "Traceback (most recent call last):";

    explicit StderrInterceptor(std::function<void(std::string_view)> pass_on);

    void write(std::string_view text);
    void flush() {}
    // Records without passing on: for streams that pass the text on themselves
    // (the interpreter's sys.stderr wrapper).
    void record(std::string_view text);
    // Reads and clears the record in one step, so no write between is lost.
    std::string take();
    bool has_log() const;
    bool is_recording() const;

private:
    std::function<void(std::string_view)> pass_on_;
    mutable std::mutex mutex_;
    std::string crash_log_;
    bool is_recording_ = false;
};

// The "Script Crash Detector" window.
class CrashWindow : public QDialog {
    Q_OBJECT
public:
    CrashWindow(QWidget* owner, const QString& text);
    QPlainTextEdit* text_box() const { return box_; }
    QPushButton* copy_button() const { return copy_; }
    QPushButton* close_button() const { return close_; }
    void copy_traceback();

private:
    QPlainTextEdit* box_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Watches standard error from the main thread and opens the crash window.
class CrashMonitor : public QObject {
    Q_OBJECT
public:
    using Scheduler = std::function<void(int ms, std::function<void()>)>;

    // `pipeline_off` switches the custom filter pipeline (and its switch) off.
    // `schedule` runs a callable on the main thread after a delay; tests pass
    // their own.
    CrashMonitor(QWidget* owner, std::function<void()> pipeline_off, Scheduler schedule = {});
    ~CrashMonitor() override;

    // Wraps standard error and ticks every 100 ms from now on.
    void start_universal_crash_monitor();
    // One tick (public for tests).
    void tick();
    // Any thread: shows `text` in the crash window unless one is open.
    void show_crash_popup(const std::string& text);
    // Hook run at every tick to re-wrap a stream that was replaced (the
    // embedded interpreter's sys.stderr).
    void set_rewrap_hook(std::function<void(StderrInterceptor&)> hook);

    StderrInterceptor& interceptor() { return interceptor_; }
    CrashWindow* window() const { return window_; }
    bool popup_open() const { return _crash_popup_open.load(); }

private:
    void trigger_popup();
    void create_window(const std::string& text);

    QWidget* owner_;
    std::function<void()> pipeline_off_;
    Scheduler schedule_;
    StderrInterceptor interceptor_;
    std::function<void(StderrInterceptor&)> rewrap_;
    bool wrapped_ = false;
    bool ticking_ = false;
    std::atomic<bool> _crash_queued{false};
    std::atomic<bool> _crash_popup_open{false};
    QPointer<CrashWindow> window_;
};

} // namespace lumivane::shell
