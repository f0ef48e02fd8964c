// The main window's life after construction: crash capture through the real
// monitor (C++ callbacks and interpreter threads), the Exit dialog, the intro.
// Python first: its headers use a name that Qt defines as a macro.
#include <pybind11/embed.h>

#include "shell/crash_capture.h"
#include "shell/exit_dialog.h"
#include "shell/intro_window.h"
#include "shell/lumivane.h"

#include "common/guarded.h"
#include "scripting/interpreter.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace lumivane;
using namespace lumivane::shell;
using lumivane::test::TempDir;

namespace {

// Runs the event loop until `done` or the time limit; returns the elapsed ms.
template <typename Fn> qint64 spin_until(Fn done, int limit_ms = 2000) {
    // The condition is tested before any event is processed, so one that already holds returns at
    // once. Running out of time is not a failure here: callers must assert the condition again
    // afterwards.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return t.elapsed();
}

// Both statics are set up on the first call only, the folder first because the start-up lambda
// uses its path, and it then lasts until the process exits. A false result is kept, not retried.
// ASSERT_TRUE leaves only this helper, so the calling test carries on after a failure.
void start_interpreter_once() {
    static TempDir dir;
    static bool started = [] {
        scripting::InterpreterPaths paths;
        paths.module_dir = dir.path() / "python";
        return scripting::start_interpreter(paths);
    }();
    (void)started;
    ASSERT_TRUE(scripting::interpreter_started());
}

} // namespace

TEST(Lifecycle, TracebacksFromAnInterpreterThreadAndAQtCallbackOpenTheCrashWindow) {
    start_interpreter_once();
    Lumivane lv;
    // Set to true so that the later check can tell that the crash cleared it.
    lv.inputs.composition.update([](auto& c) { c.custom_pipeline_flag = true; });
    lv.run_step(Lumivane::BootStep::CrashMonitor);
    ASSERT_TRUE(lv.crash_monitor);

    {
        // An uncaught error in a Python thread: the interpreter prints its
        // traceback through sys.stderr, which the first tick wrapped.
        pybind11::gil_scoped_acquire gil;
        // The join means the traceback is fully written before exec returns, and the enclosing
        // scope gives up the GIL before the event loop starts.
        pybind11::exec(R"(
import threading
def _fail():
    raise ValueError("script boom")
t = threading.Thread(target=_fail)
t.start()
t.join()
)");
    }
    const qint64 ms = spin_until([&] { return lv.crash_monitor->window() != nullptr; });
    ASSERT_NE(lv.crash_monitor->window(), nullptr) << "no crash window after " << ms << " ms";
    // Timing starts after the thread has ended, so a window that opened at once, say after 50 ms,
    // would fail: the monitor has to let at least 200 ms pass first.
    EXPECT_GE(ms, 200);
    const QString text = lv.crash_monitor->window()->text_box()->toPlainText();
    EXPECT_TRUE(text.startsWith("Background Process Crash:\nTraceback (most recent call last):"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("ValueError: script boom")) << text.toStdString();
    EXPECT_FALSE(lv.inputs.composition.load()->custom_pipeline_flag);

    // Closing the window lets the next crash open a new one.
    lv.crash_monitor->window()->close_button()->click();
    spin_until([&] { return !lv.crash_monitor->popup_open(); }, 500);
    ASSERT_FALSE(lv.crash_monitor->popup_open());
    lv.inputs.composition.update([](auto& c) { c.custom_pipeline_flag = true; });
    // A zero timer fires only when events are processed, so the throw happens inside the next
    // spin_until, in a callback called by Qt. The guard has to catch it there and pass its message
    // to the monitor, otherwise the exception would escape through the event loop.
    QTimer::singleShot(
        0, &lv, common::guard("timer callback", [] { throw std::runtime_error("callback boom"); }));
    spin_until([&] { return lv.crash_monitor->popup_open(); });
    ASSERT_NE(lv.crash_monitor->window(), nullptr);
    EXPECT_TRUE(lv.crash_monitor->window()->text_box()->toPlainText().contains("callback boom"));
    EXPECT_FALSE(lv.inputs.composition.load()->custom_pipeline_flag);

    // Pictures are written only when the variable names a folder; without it the test runs the
    // same checks and saves nothing.
    if (const char* dir = std::getenv("LUMIVANE_SHOT_DIR")) {
        lv.crash_monitor->window()->grab().save(QString(dir) + "/crash_window.png");
    }
    lv.crash_monitor->window()->close();
}

TEST(Lifecycle, ScriptReplacingSysStderrIsWrappedAgainAtTheNextTick) {
    start_interpreter_once();
    Lumivane lv;
    lv.run_step(Lumivane::BootStep::CrashMonitor);
    {
        pybind11::gil_scoped_acquire gil;
        pybind11::exec("import sys, io\nsys.stderr = io.StringIO()\n");
    }
    // A plain StringIO has no is_hijacked attribute, so its appearance shows that a tick has
    // wrapped the new stream. The GIL is taken for each check and released before events run.
    spin_until(
        [] {
            pybind11::gil_scoped_acquire gil;
            return pybind11::hasattr(pybind11::module_::import("sys").attr("stderr"),
                                     "is_hijacked");
        },
        500);
    {
        pybind11::gil_scoped_acquire gil;
        // No exception is raised here: written text that looks like a traceback is enough to open
        // the window.
        pybind11::exec(
            "import sys\nsys.stderr.write('Traceback (most recent call last):\\n  x\\n')\n");
        // The replaced stream still receives what is written.
        EXPECT_NE(
            pybind11::eval("sys.stderr.original_stderr.getvalue()").cast<std::string>().find("x"),
            std::string::npos);
        // The interpreter is shared by the tests in this process, so the stream is put back. The
        // window awaited next must therefore come from text captured before this line.
        pybind11::exec("import sys\nsys.stderr = sys.__stderr__\n");
    }
    spin_until([&] { return lv.crash_monitor->window() != nullptr; });
    ASSERT_NE(lv.crash_monitor->window(), nullptr);
    lv.crash_monitor->window()->close();
}

TEST(Lifecycle, CloseBeforeThePanelExistsOffersOnlyExitWithoutSaving) {
    Lumivane lv;
    int ended = 0;
    lv.end_process_hook = [&] { ++ended; };
    lv.on_closing();
    ASSERT_TRUE(lv.exit_dialog);
    // A null button means that the choice is not offered.
    EXPECT_EQ(lv.exit_dialog->save_button(), nullptr);
    EXPECT_EQ(lv.exit_dialog->package_button(), nullptr);
    ASSERT_NE(lv.exit_dialog->exit_button(), nullptr);
    // A second close request reuses the open dialog.
    ExitDialog* first = lv.exit_dialog;
    lv.on_closing();
    EXPECT_EQ(lv.exit_dialog.data(), first);

    lv.exit_dialog->exit_button()->click();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(lv.render_state.is_running.load());
}

TEST(Lifecycle, IntroWindowIsSkippedOnceHidden) {
    TempDir dir;
    Lumivane lv;
    lv.appdata_path = dir.path();
    lv.shipped_texts.clear(); // the text is nowhere
    lv.show_intro_popup();
    ASSERT_TRUE(lv.intro_window);
    EXPECT_TRUE(lv.intro_window->text_box()->toPlainText().contains("is missing"));
    lv.intro_window->close();
    // The pointer becomes null only once the window is gone. Without this wait, the null check
    // after the second call could not show that the popup was skipped.
    spin_until([&] { return lv.intro_window.isNull(); }, 500);

    lv.saved_settings["Hide_Intro_Popup"] = true;
    lv.show_intro_popup();
    EXPECT_TRUE(lv.intro_window.isNull());
}

TEST(Lifecycle, IntroWindowShowsTheShippedTextForADataFolderWithoutOne) {
    TempDir dir; // a data folder away from the build
    Lumivane lv;
    lv.appdata_path = dir.path();
    // Unlike the previous test, shipped_texts keeps its contents, so the empty folder falls back
    // to them instead of giving the missing-file message.
    lv.show_intro_popup();
    ASSERT_TRUE(lv.intro_window);
    EXPECT_TRUE(lv.intro_window->text_box()->toPlainText().startsWith("Welcome to Lumivane!"))
        << lv.intro_window->text_box()->toPlainText().left(80).toStdString();
    lv.intro_window->close();
    spin_until([&] { return lv.intro_window.isNull(); }, 500);
}

TEST(Lifecycle, ExitDialogWithAPackageOffersThreeChoicesAndTheWarning) {
    std::vector<std::string> chosen;
    ExitDialog dialog(nullptr, /*offer_package=*/true, /*offer_saves=*/true,
                      [&](const std::string& mode) { chosen.push_back(mode); });
    dialog.show();
    ASSERT_NE(dialog.save_button(), nullptr);
    ASSERT_NE(dialog.package_button(), nullptr);
    ASSERT_NE(dialog.exit_button(), nullptr);
    const char* dir = std::getenv("LUMIVANE_SHOT_DIR");
    if (dir)
        dialog.grab().save(QString(dir) + "/exit_three_choices.png");
    // This click only brings up the warning; the choice is reported after the overwrite button
    // confirms it. The exact comparison at the end shows that two clicks produce a single call.
    dialog.package_button()->click();
    ASSERT_NE(dialog.warning(), nullptr);
    if (dir)
        dialog.warning()->grab().save(QString(dir) + "/exit_warning.png");
    dialog.overwrite_button()->click();
    EXPECT_EQ(chosen, std::vector<std::string>{"with_qand"});
}

TEST(Lifecycle, AFailedSaveIsShownAndStopsNothing) {
    Lumivane lv; // no panel: the settings save cannot gather anything
    int ended = 0;
    QString shown;
    lv.end_process_hook = [&] { ++ended; };
    // The text is copied inside the hook, which receives the box only by reference.
    lv.exit_error_shown_hook = [&](QMessageBox& box) { shown = box.text(); };
    testing::internal::CaptureStdout();
    lv.exit_choice("app_only");
    // Capturing ends here, before the checks, so that their own failure output reaches the
    // console.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(shown.startsWith("Could not save before exiting: ")) << shown.toStdString();
    EXPECT_EQ(out.find("QuickSaved"), std::string::npos) << out;
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(lv.render_state.is_running.load());

    // This choice saves nothing, so the absent panel no longer matters: the count goes from 0 to 1
    // and the running flag drops.
    lv.exit_choice("none");
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(lv.render_state.is_running.load());
}
