#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

// The "Plugin Crash Report" shown when a filter script could not be loaded.
namespace lumivane::node_editor {

// One window at a time: while the one in `slot` is open the text is dropped
// (the console has it already). Returns whether a window was opened.
bool show_plugin_error(QPointer<QWidget>& slot, QWidget* owner, const std::string& error_traceback);

} // namespace lumivane::node_editor
