// Construction step: GPU probe and the matting session.
#include "shell/lumivane.h"
#include "shell/theme.h"

#include "shell/matting_boot.h"
#include "shell/startup_failure.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>

#include <algorithm>

namespace lumivane::shell {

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
        if (boot->failed)
            throw StartupShownError(boot->error_text);
        hide();
        return false;
    }
    return true;
}

} // namespace lumivane::shell
