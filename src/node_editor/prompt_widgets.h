#pragma once

#include <QSize>
#include <QString>

class QPushButton;
class QWidget;

// The look the engine's small prompts share.
namespace lumivane::node_editor {

// A bold button of `size` in `fill`, `hover` under the pointer.
QPushButton* prompt_button(QWidget* parent, const QString& text, const char* fill,
                           const char* hover, QSize size);
// Places `prompt` (of `size`) centred on `around`, or on the screen when null.
void centre_prompt(QWidget* prompt, const QWidget* around, QSize size);

} // namespace lumivane::node_editor
