// The prompts the window opens of its own accord at start-up come one at a
// time, each the one that takes the answer while it is shown.
#include "node_editor/pipeline_engine.h"
#include "scripting/interpreter.h"
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace lumivane;
using Json = nlohmann::ordered_json;

namespace {

const std::set<QString> kPrompts{"Read Me", "Missing Video", "Security Warning"};

std::vector<QWidget*> shown_prompts() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && kPrompts.count(w->windowTitle()))
            out.push_back(w);
    return out;
}

QPushButton* button(QWidget* prompt, const QString& text) {
    for (QPushButton* b : prompt->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(StartupPrompts, ReadMeMissingVideoAndTheSecurityWarningComeOneAtATime) {
    test::TempDir dir;
    static bool started = scripting::start_interpreter({dir.path() / "python", {}});
    (void)started;
    shell::Lumivane lv;
    lv.appdata_path = dir.path();
    lv.settings_file = dir.path() / settings::quicksave_file_name;
    lv.saved_settings = Json{{"Loaded_Video_Path", (dir.path() / "gone.mp4").string()}};
    lv.end_process_hook = [] {};
    testing::internal::CaptureStdout();
    using Step = shell::Lumivane::BootStep;
    lv.read_first_settings();
    for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash, Step::ControlPanel})
        lv.run_step(step);

    // As start-up asks for them, close together: "Read Me" from the panel's
    // footer and the missing video, each half a second on; the warning runs
    // its own loop.
    lv.run_step(Step::Restores);
    // A user who answers whatever is shown, with a click on its button.
    std::vector<std::string> answered;
    size_t most_at_once = 0;
    QWidget* not_on_top = nullptr;
    QWidget* reading = nullptr;
    int read_ticks = 0, ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const std::vector<QWidget*> shown = shown_prompts();
        most_at_once = std::max(most_at_once, shown.size());
        if (shown.empty())
            return;
        if (++ticks > 400) { // a click that is never taken: end the prompts
            for (QWidget* w : shown)
                w->close();
            return;
        }
        QWidget* prompt = shown.back();
        // Read slowly: the missing video comes while "Read Me" is up.
        if (prompt != reading) {
            reading = prompt;
            read_ticks = 0;
        }
        if (++read_ticks < 25)
            return;
        if (QApplication::activeModalWidget() != prompt)
            not_on_top = prompt;
        const QString title = prompt->windowTitle();
        const QString text = title == "Read Me"         ? QStringLiteral("OK")
                             : title == "Missing Video" ? QStringLiteral("No")
                                                        : QStringLiteral("I Understand");
        QPushButton* b = button(prompt, text);
        ASSERT_TRUE(b) << title.toStdString();
        answered.push_back(title.toStdString());
        QTest::mouseClick(b, Qt::LeftButton);
    });
    user.start(30);
    const bool trusted = lv.pipeline().verify_script_trust("qand");
    for (int i = 0; i < 200 && (lv.prompts.busy() || !shown_prompts().empty()); ++i)
        QTest::qWait(30);
    user.stop();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(most_at_once, 1u) << "one prompt at a time";
    EXPECT_EQ(not_on_top, nullptr) << "the prompt shown takes the input";
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<std::string>{"Missing Video", "Read Me", "Security Warning"}))
        << "each answered once, whatever came first";
    EXPECT_TRUE(trusted);
    EXPECT_EQ(lv.saved_settings["Loaded_Video_Path"], "") << "the missing video's No was taken";
}
