// Construction step: GPU probe and the matting session.
#include "shell/lumivane.h"
#include "shell/theme.h"

#include "shell/matting_boot.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>

#include <algorithm>

namespace lumivane::shell {

namespace {

// The splash is sized for its console; a prompt row below it needs more room.
void fit_splash_height(QWidget& window, QWidget& splash) {
    if (splash.layout())
        splash.layout()->activate();
    const int need = splash.minimumSizeHint().height();
    if (need <= window.height())
        return;
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    int new_h = need;
    if (screen)
        new_h = std::min(need, screen->availableGeometry().height() - 40);
    if (new_h <= window.height())
        return;
    const int grow = new_h - window.height();
    window.setGeometry(window.x(), std::max(0, window.y() - grow / 2), window.width(), new_h);
}

} // namespace

bool Lumivane::init_matting_session() {
    auto* boot = new MattingBoot(this, splash_frame->column_layout(),
                                 [this](const std::string& text) { slog(text); }, {});
    boot->on_status = [this, boot] {
        if (!splash_frame)
            return;
        QLabel* label = splash_frame->status_label();
        const QString text = QString::fromStdString(boot->status_msg);
        label->setText(text);
        // Long status texts (a GPU name) get a smaller font to stay on one line.
        label->setFont(fitted_font(label->font(), text, splash_frame->console()->width() - 20));
        label->setStyleSheet(QString("color: %1; background: transparent;")
                                 .arg(QString::fromStdString(boot->status_color)));
    };
    boot->on_row_added = [this] {
        if (splash_frame)
            fit_splash_height(*this, *splash_frame);
    };
    // The prompt's buttons stay usable until the splash goes; a later CPU
    // choice only replaces the window's session.
    boot->on_session_replaced = [this](std::shared_ptr<capture::MattingSession> s) {
        session = std::move(s);
    };
    const MattingBoot::Outcome outcome = boot->run();
    is_rtx = boot->is_rtx;
    gpu_name = boot->gpu_name;
    status_msg = boot->status_msg;
    status_color = boot->status_color;
    session = boot->session;
    if (outcome == MattingBoot::Outcome::ExitChosen) {
        hide();
        return false;
    }
    return true;
}

} // namespace lumivane::shell
