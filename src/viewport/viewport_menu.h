#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>

// The viewport's right-click menu, on the main thread. It never touches the
// viewport window: a button leaves its request in the one-slot mailbox that
// the viewport thread empties.
namespace lumivane::viewport {

// Opens the menu at the pointer unless `open_menu` still holds one; returns
// the menu (also kept in open_menu until it closes). It closes after a button
// or on a click outside.
QWidget* spawn_viewport_menu(QWidget* owner, std::atomic<int>& target_viewport_scale,
                             QPointer<QWidget>& open_menu);

} // namespace lumivane::viewport
