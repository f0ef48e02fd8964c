#pragma once

class QDialog;
class QWidget;

namespace lumivane::shell {

// "Notice" (300x130, kept on top, modal): Hold was switched on while no
// snapshot is held. Not blocking; it deletes itself when closed.
QDialog* show_hold_notice(QWidget* main_window);

} // namespace lumivane::shell
