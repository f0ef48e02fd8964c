#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/system.h"
#include "shell/crash_capture.h"
#include "shell/exit_dialog.h"
#include "shell/intro_window.h"
#include "shell/process_setup.h"
#include "shell/shortcuts.h"
#include "shell/splash.h"

#include <opencv2/core.hpp>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace lumivane::shell {

Lumivane::Lumivane() : QWidget(nullptr) {
    wire_controllers();
}

Lumivane::~Lumivane() {
    release_crash_monitor();
}

BootResult Lumivane::bootstrap() {
    setup_window();
    build_splash();
    init_first_fields();
    init_tracking_results();
    init_data_folders();
    init_example_filter();
    reload_settings();
    init_render_buffers();
    start_tracking_channel();
    if (!init_matting_session())
        return BootResult::ExitChosen;
    init_media_state();
    bind_shortcuts();
    if (!start_camera())
        return BootResult::CameraFailed;
    init_runtime_state();
    complete_startup();
    return BootResult::Complete;
}

void Lumivane::setup_window() {
    setWindowTitle(QStringLiteral("Lumivane v1.1 Beta"));
    platform::set_app_user_model_id("orvanta.lumivane.beta.1");

    const std::string icon_path = resource_path("Lumivane.ico");
    QImageReader icon_reader(QString::fromStdString(icon_path));
    QImage icon = icon_reader.read();
    if (icon.isNull())
        common::console_line("Icon failed to load: " + icon_reader.errorString().toStdString() +
                             ": '" + icon_path + "'");
    else
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const double scale = screen->devicePixelRatio();
        const QRect g = screen->geometry(); // logical
        const auto sg = splash_geometry(static_cast<int>(g.width() * scale),
                                        static_cast<int>(g.height() * scale), scale);
        resize(sg.width, sg.height);
        move(g.x() + sg.x, g.y() + sg.y);
    }
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor("#1A1A1A"));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setObjectName("Lumivane");
    setStyleSheet("#Lumivane { background-color: #1A1A1A; }");
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Lumivane::build_splash() {
    panel_layout_ = new QVBoxLayout(this);
    panel_layout_->setContentsMargins(0, 0, 0, 0);
    splash_frame = new SplashFrame(this, QByteArray(logo_base64()));
    splash_frame->setGeometry(rect());
    splash_frame->raise();
    // Kept here: the intro window uses it after the splash is gone.
    logo_img_small = splash_frame->logo_img_small;
    show();
    slog("PLEASE WAIT JUST A MINUTE!\n\nLumivane is loading...\n\n Detecting card and camera:\n"
         " It takes EXTRA time to load/optimize\n models the first time you run.\n\n");
}

void Lumivane::init_first_fields() {
    show_telemetry = false;
    w = 1920;
    h = 1080;
    mesh_tick = 0;
}

void Lumivane::init_render_buffers() {
    // The render loop works with three OpenCV workers. Set before the camera,
    // matting and render threads start: changing the count rebuilds the pool
    // under any thread that is using it.
    cv::setNumThreads(3);
}

void Lumivane::slog(const std::string& text) {
    if (splash_frame)
        splash_frame->append_console(QString::fromStdString(text));
    QCoreApplication::processEvents();
}

void Lumivane::closeEvent(QCloseEvent* event) {
    event->ignore();
    on_closing();
}

void Lumivane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (splash_frame)
        splash_frame->setGeometry(rect());
}

} // namespace lumivane::shell
