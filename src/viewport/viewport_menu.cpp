#include "viewport/viewport_menu.h"

#include "viewport/viewport_presets.h"

#include <QCursor>
#include <QFont>
#include <QFrame>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace lumivane::viewport {

namespace {

// The menu window. Qt gives a popup every press while it is open, outside it
// too, and closes it on one outside; a right click, the one that opened it,
// changes nothing instead.
class MenuPopup final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) {
            e->accept();
            return;
        }
        QWidget::mousePressEvent(e);
    }
};

} // namespace

QWidget* spawn_viewport_menu(QWidget* owner, std::atomic<int>& target_viewport_scale,
                             QPointer<QWidget>& open_menu) {
    if (open_menu)
        return open_menu;
    // A popup: kept above, without a frame, and closed by Qt on any click
    // outside it.
    auto* menu =
        new MenuPopup(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("viewportMenu"));
    menu->setStyleSheet(QStringLiteral("#viewportMenu { background: #444444; }"));
    auto* outer = new QVBoxLayout(menu);
    outer->setContentsMargins(1, 1, 1, 1); // the outer colour shows as a border
    auto* inner = new QFrame(menu);
    inner->setStyleSheet(QStringLiteral("QFrame { background: #2b2b2b; border: none; }"));
    outer->addWidget(inner);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(16);
    for (const MenuEntry& entry : kMenuEntries) {
        auto* b = new QPushButton(QString::fromUtf8(entry.text), inner);
        b->setFont(font);
        b->setFixedHeight(28);
        b->setFlat(true);
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1;"
                           " text-align: left; border: none; }"
                           "QPushButton:hover { background: #3a3a3a; }")
                .arg(entry.warning ? QStringLiteral("#ff5555") : QStringLiteral("#DCE4EE")));
        const int request = entry.request;
        QObject::connect(b, &QPushButton::clicked, menu, [menu, request, &target_viewport_scale] {
            target_viewport_scale.store(request);
            menu->close();
        });
        column->addWidget(b);
    }
    open_menu = menu; // cleared by the pointer itself when the menu is gone
    menu->setGeometry(QCursor::pos().x(), QCursor::pos().y(), 130, 125);
    menu->show();
    menu->activateWindow();
    menu->setFocus();
    return menu;
}

} // namespace lumivane::viewport
