#pragma once

#include "node_editor/editor_window.h"

#include <QPointer>

#include <optional>
#include <string>

namespace lumivane::shell {

class Lumivane;

// The node editor window of the main window over its filter engine, the
// script error window and the editor's geometry of this run.
class NodeEditorWiring {
public:
    explicit NodeEditorWiring(Lumivane& w) : w_(w) {}

    // The editor window, made on first use; shown unless `hidden`.
    node_editor::NodeEditorWindow& open(bool hidden = false);
    node_editor::NodeEditorWindow* window() const { return window_; }
    void show_plugin_error(const std::string& text);

private:
    Lumivane& w_;
    QPointer<node_editor::NodeEditorWindow> window_;
    QPointer<QWidget> error_window_;
    std::optional<std::string> node_editor_geometry_;
};

} // namespace lumivane::shell
