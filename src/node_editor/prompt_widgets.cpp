#include "node_editor/prompt_widgets.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace lumivane::node_editor {

QPushButton* prompt_button(QWidget* parent, const QString& text, const char* fill,
                           const char* hover, QSize size) {
    auto* b = new QPushButton(text, parent);
    QFont f = b->font();
    f.setPointSize(12);
    f.setBold(true);
    b->setFont(f);
    b->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; }"
                             "QPushButton:hover { background: %2; }")
                         .arg(fill, hover));
    // The sizes were drawn for a narrower face: grow where this machine's
    // face and the theme's padding need it, so no caption is cut.
    b->setFixedSize(size.expandedTo(b->sizeHint()));
    return b;
}

void centre_prompt(QWidget* prompt, const QWidget* around, QSize size) {
    QRect r = around ? around->frameGeometry() : QRect(0, 0, size.width(), size.height());
    if (!around && QGuiApplication::primaryScreen())
        r = QGuiApplication::primaryScreen()->geometry();
    prompt->move(r.x() + r.width() / 2 - size.width() / 2,
                 r.y() + r.height() / 2 - size.height() / 2);
}

} // namespace lumivane::node_editor
