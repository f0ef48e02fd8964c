/*
 * Connects the main window to a single video window that is created on demand. Opening, the silent
 * load and the prompt's Yes answer create it when needed, while reset, flip and release do nothing
 * until it exists. Effects on the main window go out through optional hooks, and the prompt's No
 * answer goes to the host's settings.
 */
#include "video/video_controller.h"

#include "common/guarded.h"
#include "settings/controls.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace lumivane::video {

// The body runs before the members are destroyed, so the recording is released while the window
// still exists.
VideoController::~VideoController() {
    release();
}

VideoControlWindow& VideoController::ensure_window() {
    if (!window_) {
        owned_ = std::make_unique<VideoControlWindow>(host_);
        window_ = owned_.get();
    }
    return *window_;
}

// On a 1920 x 1080 screen the window lands at (725, 580): 235 is half its width, 80 the gap below
// it. Without a screen, size and place stay as they are.
void VideoController::place_bottom_centre(QWidget& w) {
    QScreen* screen = host_.main ? host_.main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    w.resize(470, 420);
    w.move(s.width() / 2 - 235, s.height() - 420 - 80);
}

void VideoController::open_video_control() {
    if (switch_video_overlay_on)
        switch_video_overlay_on();
    // The LIVE Window is switched on only by the call that creates the video window; later
    // openings, or one after a silent load, leave that switch alone.
    if (!window_) {
        ensure_window();
        if (live_window_can_switch_on && live_window_can_switch_on() && switch_live_window_on)
            switch_live_window_on();
    }
    window_->deiconify();
    window_->activateWindow();
    window_->setFocus();
    place_bottom_centre(*window_);
}

void VideoController::load_video_silently(const std::string& path) {
    ensure_window().load_video(path);
}

// Returns at once although the dialog is modal: the answer arrives later in the button handlers.
// Closing the dialog without a button runs neither, so the saved path stays.
void VideoController::prompt_missing_video() {
    auto* prompt = new QDialog(host_.main);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowTitle(QStringLiteral("Missing Video"));
    prompt->setWindowFlag(Qt::WindowStaysOnTopHint);
    prompt->setWindowModality(Qt::ApplicationModal);
    prompt->setFixedSize(320, 160);
    if (host_.main) {
        const QPoint m = host_.main->pos();
        prompt->move(m.x() + host_.main->width() / 2 - 160, m.y() + host_.main->height() / 2 - 80);
    }
    auto* v = new QVBoxLayout(prompt);
    v->setContentsMargins(0, 30, 0, 20);
    auto* text = new QLabel(QStringLiteral("Video file missing... Relocate?"), prompt);
    text->setTextFormat(Qt::PlainText);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(17);
    f.setBold(true);
    text->setFont(f);
    text->setAlignment(Qt::AlignCenter);
    v->addWidget(text);
    v->addSpacing(20);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(30, 0, 30, 0);
    auto* yes = new QPushButton(QStringLiteral("Yes"), prompt);
    auto* no = new QPushButton(QStringLiteral("No"), prompt);
    for (auto* b : {yes, no})
        b->setFixedWidth(100);
    yes->setStyleSheet(
        QStringLiteral("QPushButton { background: #2980B9; color: white; border: none;"
                       " border-radius: 6px; padding: 4px; }"
                       " QPushButton:hover { background: #1F618D; }"));
    no->setStyleSheet(
        QStringLiteral("QPushButton { background: #E74C3C; color: white; border: none;"
                       " border-radius: 6px; padding: 4px; }"
                       " QPushButton:hover { background: #C0392B; }"));
    buttons->addWidget(yes);
    buttons->addStretch(1);
    buttons->addWidget(no);
    v->addLayout(buttons);
    QObject::connect(yes, &QPushButton::clicked, prompt, [this, prompt] {
        common::guarded("missing video: yes", [&] {
            prompt->close();
            VideoControlWindow& w = ensure_window();
            place_bottom_centre(w);
            w.deiconify();
            w.activateWindow();
            QPointer<VideoControlWindow> target(&w);
            // The load runs from the event loop, after this handler has returned, which gives the
            // window time to appear. The outer guard has ended by then, so the load needs its own.
            QTimer::singleShot(150, &w, [target] {
                if (target)
                    common::guarded("missing video: load", [&] { target->load_video(); });
            });
        });
    });
    // The settings entry is changed before the save hook runs, so the save can include it. The
    // host's settings pointer must be set.
    QObject::connect(no, &QPushButton::clicked, prompt, [this, prompt] {
        common::guarded("missing video: no", [&] {
            prompt->close();
            (*host_.saved_settings)[settings::key_of(settings::Control::LoadedVideoPath)] = "";
            if (host_.save_settings)
                host_.save_settings();
        });
    });
    // Becomes null by itself once the closed dialog has been deleted.
    missing_prompt = prompt;
    prompt->show();
    prompt->raise();
    prompt->activateWindow();
}

void VideoController::global_reset_vid() {
    if (window_)
        window_->reset_video_adjust();
}

// A flip that arrives before the window exists is dropped, not kept for later.
void VideoController::apply_flip(bool on) {
    if (window_)
        window_->set_flip(on);
}

// The destructor calls this again after an explicit release, so the window's release_recording
// must accept a second call.
void VideoController::release() {
    if (window_)
        window_->release_recording();
}

} // namespace lumivane::video
