/*
 * Builds the application-modal window that shows a failed script's traceback. The caller's slot
 * tracks the open window, so at most one exists per slot, and it empties itself once that window
 * is closed and deleted.
 */
#include "node_editor/error_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumivane::node_editor {

namespace {

QFont ui_font(const char* family, int size, bool bold) {
    QFont f(QString::fromLatin1(family));
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}

} // namespace

bool show_plugin_error(QPointer<QWidget>& slot, QWidget* owner,
                       const std::string& error_traceback) {
    // While a report is open, a further error is not shown and the caller gets false.
    if (slot)
        return false;
    auto* w = new QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint);
    // Needed for the slot as well: a window merely hidden on closing would keep the slot filled
    // and block later reports.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setObjectName(QStringLiteral("plugin_crash_report"));
    w->setWindowTitle(QStringLiteral("Plugin Crash Report"));
    w->setWindowModality(Qt::ApplicationModal);
    w->resize(750, 500);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(20, 15, 20, 20);
    auto* head = new QLabel(QStringLiteral("Custom Filter Error"), w);
    head->setFont(ui_font("Segoe UI", 16, true));
    head->setStyleSheet(QStringLiteral("color:#E74C3C;"));
    head->setAlignment(Qt::AlignCenter);
    v->addWidget(head);
    auto* sub = new QLabel(
        QStringLiteral(
            "Your script encountered a critical error. The plugin has been safely bypassed."),
        w);
    sub->setFont(ui_font("Segoe UI", 12, false));
    sub->setAlignment(Qt::AlignCenter);
    v->addWidget(sub);
    // A plain-text widget shows parts such as "<module>" literally instead of taking them for
    // markup.
    auto* text = new QPlainTextEdit(QString::fromStdString(error_traceback), w);
    text->setObjectName(QStringLiteral("error_text"));
    text->setFont(ui_font("Consolas", 12, false));
    text->setStyleSheet(QStringLiteral("background:#1A1A1A;color:#FFB74D;"));
    text->setReadOnly(true);
    v->addWidget(text, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), w);
    ok->setFont(ui_font("Segoe UI", 12, true));
    ok->setFixedWidth(100);
    QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);
    v->addWidget(ok, 0, Qt::AlignHCenter);
    // Filled before show, so the slot is already taken when the window appears.
    slot = w;
    w->show();
    return true;
}

} // namespace lumivane::node_editor
