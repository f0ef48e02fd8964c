#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace lumivane::shell {

// What the shutdown touches, as calls the main window provides.
struct ShutdownSteps {
    std::function<void()> save_settings;  // may throw: the shutdown then stops
    std::function<bool()> package_loaded; // a pipeline package is loaded now
    std::function<void()> save_package;   // re-save it over its own file; may throw
    std::function<void()> stop_running;   // clears is_running
    std::function<void()> stop_camera;    // errors ignored
    std::function<void()> release_camera; // errors ignored
    std::function<void(double)> sleep;    // seconds
    std::function<void()> close_vcam;     // errors ignored; only after the render thread stopped
    std::function<void()> terminate_children;
    std::function<void()> end_process; // destroys the windows, ends the process with code 0
};

// The save-and-stop sequence of the exit choices ("with_qand", "app_only",
// anything else saves nothing). Returns only when a save threw (the error is
// rethrown so the caller's guard reports it) or when end_process returns.
void execute_exit(const std::string& mode, const ShutdownSteps& steps);

// The modal "Exit" dialog; `offer_package` adds "Save with .qand", `offer_saves`
// false leaves only "Exit Without Saving" (no panel to save yet).
class ExitDialog : public QDialog {
    Q_OBJECT
public:
    // `save_target`: the settings file the saves write, named under the title.
    ExitDialog(QWidget* owner, bool offer_package, bool offer_saves,
               std::function<void(const std::string&)> choose, const QString& save_target = {});

    QPushButton* save_button() const { return save_; }
    QPushButton* package_button() const { return package_; }
    QPushButton* exit_button() const { return exit_; }
    QLabel* save_target_label() const { return target_; }
    // The overwrite warning, when open.
    QDialog* warning() const { return warning_; }
    QPushButton* overwrite_button() const { return overwrite_; }
    QPushButton* just_exit_button() const { return just_exit_; }

    void prompt_qand_warning();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void run_choice(const std::string& mode);

    std::function<void(const std::string&)> choose_;
    bool offer_saves_;
    QPushButton* save_ = nullptr;
    QPushButton* package_ = nullptr;
    QPushButton* exit_ = nullptr;
    QLabel* target_ = nullptr;
    // Cleared by Qt when the warning goes, also while this dialog is being destroyed.
    QPointer<QDialog> warning_;
    QPointer<QPushButton> overwrite_;
    QPointer<QPushButton> just_exit_;
};

} // namespace lumivane::shell
