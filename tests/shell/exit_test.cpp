/*
 * Pins the order of the shutdown steps for each exit mode and the mode that each button or key of
 * the exit dialog reports. Recorder replaces the real steps with ones that add their name to a
 * list, so a whole shutdown can be compared with an expected list. The dialog cases pass a
 * callback that collects the chosen modes in the same way, without running a shutdown.
 */
#include "shell/exit_dialog.h"
#include "test_support.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace lumivane::shell;

namespace {
// The steps hold a pointer to this object, so it has to stay in place and outlive them. The flags
// are read when a step runs, not when steps() is called.
struct Recorder {
    std::vector<std::string> calls;
    bool package = false;
    bool save_throws = false;
    bool stop_throws = false;
    ShutdownSteps steps() {
        ShutdownSteps s;
        s.save_settings = [this] {
            // Recorded before the throw, so a failing step still shows in the list.
            calls.push_back("save");
            if (save_throws)
                throw std::runtime_error("disk on fire");
        };
        // A question, not an action, so it leaves no entry.
        s.package_loaded = [this] { return package; };
        s.save_package = [this] { calls.push_back("package"); };
        s.stop_running = [this] { calls.push_back("stop_running"); };
        s.stop_camera = [this] {
            calls.push_back("stop");
            if (stop_throws)
                throw std::runtime_error("stuck");
        };
        s.release_camera = [this] { calls.push_back("release"); };
        s.sleep = [this](double t) {
            calls.push_back("sleep " + lumivane::test::fixed_text(t, 1));
        };
        s.close_vcam = [this] { calls.push_back("vcam"); };
        s.terminate_children = [this] { calls.push_back("children"); };
        s.end_process = [this] { calls.push_back("end"); };
        return s;
    }
};
using V = std::vector<std::string>;
// The part shared by every mode. The camera is stopped and released first, then comes the
// half-second pause, and only then is the virtual camera closed; ending the process has to be
// last.
const V kStop = {"stop_running", "stop", "release", "sleep 0.5", "vcam", "children", "end"};
V concat(V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(ExecuteExit, ModesAndOrder) {
    // "none" and an unknown mode both skip saving but still shut down fully.
    struct Case {
        std::string mode;
        bool package;
        V expected;
    } cases[] = {
        {"app_only", true, concat({"save"}, kStop)},
        {"with_qand", true, concat({"save", "package"}, kStop)},
        {"with_qand", false, concat({"save"}, kStop)}, // package decided again at exit
        {"none", true, kStop},
        {"bogus", false, kStop},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.package = c.package;
        execute_exit(c.mode, r.steps());
        EXPECT_EQ(r.calls, c.expected) << c.mode;
    }
}

TEST(ExecuteExit, FailingSaveStopsBeforeShutdownAndFailingStopStillReleases) {
    Recorder r;
    r.save_throws = true;
    // A failed save reaches the caller with nothing shut down yet, so the user can still choose
    // again.
    EXPECT_THROW(execute_exit("app_only", r.steps()), std::runtime_error);
    EXPECT_EQ(r.calls, V{"save"});
    Recorder q;
    q.stop_throws = true;
    execute_exit("none", q.steps());
    // The same list as a clean run: the error from stopping the camera is swallowed and the
    // release still follows.
    EXPECT_EQ(q.calls, kStop);
}

TEST(ExitDialog, ButtonsAndKeys) {
    std::vector<std::string> chosen;
    auto choose = [&](const std::string& m) { chosen.push_back(m); };
    {
        // The two flags are whether a package is loaded and whether there is a panel to save from.
        ExitDialog d(nullptr, false, true, choose);
        EXPECT_NE(d.save_button(), nullptr);
        EXPECT_EQ(d.package_button(), nullptr);
        QTest::keyClick(&d, Qt::Key_Return);
        QTest::keyClick(&d, Qt::Key_Escape);
        // Return chose saving; Escape added nothing.
        EXPECT_EQ(chosen, V{"app_only"});
    }
    chosen.clear();
    {
        ExitDialog d(nullptr, true, true, choose);
        ASSERT_NE(d.package_button(), nullptr);
        // With a package loaded this button chooses nothing yet; it opens the warning, which holds
        // the buttons that do.
        d.package_button()->click();
        ASSERT_NE(d.warning(), nullptr);
        QTest::keyClick(d.warning(), Qt::Key_Return); // nothing bound there
        EXPECT_TRUE(chosen.empty());
        d.just_exit_button()->click();
        d.overwrite_button()->click();
        d.exit_button()->click();
        EXPECT_EQ(chosen, (V{"app_only", "with_qand", "none"}));
    }
    chosen.clear();
    {
        // Without a panel there is nothing to save: only the exit choice.
        ExitDialog d(nullptr, true, false, choose);
        EXPECT_EQ(d.save_button(), nullptr);
        EXPECT_EQ(d.package_button(), nullptr);
        // With no save button, Return falls to the plain exit.
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_EQ(chosen, V{"none"});
    }
}

TEST(ExitDialog, FailingSaveKeepsTheDialogUsable) {
    std::vector<std::string> chosen;
    // Only saving fails, so the exit button can show that the dialog still works afterwards.
    ExitDialog d(nullptr, false, true, [&](const std::string& m) {
        chosen.push_back(m);
        if (m == "app_only")
            throw std::runtime_error("cannot save");
    });
    d.show();
    d.save_button()->click(); // reported, not escaped
    d.exit_button()->click();
    EXPECT_EQ(chosen, (V{"app_only", "none"}));
}
