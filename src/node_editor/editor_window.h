#pragma once

#include "node_editor/pipeline_engine.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRect;

namespace lumivane::node_editor {

class EditorCanvas;

// What the editor reads from and tells the main window.
struct EditorHost {
    QWidget* master = nullptr;
    // The geometry the editor last had in this run (none: never configured),
    // and the saved "Node_Editor_Geometry".
    std::function<std::optional<std::string>()> node_editor_geometry;
    std::function<void(const std::string&)> set_node_editor_geometry;
    std::function<std::string()> saved_geometry;
    std::function<double()> current_fps; // output frame rate
    std::filesystem::path appdata_path;  // holds the editor's help text
    // Where the shipped help text is found when the data folder has none.
    std::vector<std::filesystem::path> shipped_texts;
    // The script error window, with the failed load's text.
    std::function<void(const std::string&)> show_plugin_error;
    // The crash window, for a settings control that cannot be built.
    std::function<void(const std::string&)> report_crash;
};

// The editor's first placement: 810 wide, 75 % of the main window's height,
// 20 pixels right of it with the bottom edges aligned.
QRect editor_placement(const QRect& main_frame);
// "WxH+X+Y" and back; nothing for a text of another form.
std::string geometry_text(const QRect& r);
std::optional<QRect> parse_geometry(const std::string& text);

// The node editor window: toolbar, canvas and the dock of the selected
// node's settings, over the engine's graph. Closing it only hides it.
class NodeEditorWindow : public QWidget {
    Q_OBJECT
public:
    NodeEditorWindow(PipelineEngine& engine, EditorHost host);

    EditorCanvas* canvas() const { return canvas_; }
    QFrame* plugin_dock() const { return plugin_dock_; }
    QLabel* dock_placeholder() const { return dock_placeholder_; }
    QComboBox* node_dropdown() const { return node_dropdown_; }
    QPushButton* delete_wire_button() const { return btn_delete_wire_; }
    QLabel* active_path_label() const { return lbl_active_path_; }
    QLabel* fps_label() const { return fps_label_; }
    const std::optional<std::string>& selected_node() const { return selected_node_; }
    PipelineEngine& engine() { return engine_; }

    void clear_dock();
    void select_node(const std::string& tag);
    void delete_node(const std::string& tag);
    void clear_all_nodes();
    // The add-node menu's entry.
    void add_node(const QString& entry);
    // The double click on a script node: trust, file dialog, then the load
    // on a worker; script_loaded follows on the main thread.
    void open_python_settings(const std::string& tag);
    // A script load into the node ended: the node drawn anew, its dock built,
    // the error window shown for a failure.
    void script_loaded(const std::string& tag, const std::string& error);
    void toggle_wire_delete_mode();
    void quicksave_pipeline();
    void save_pipeline();
    void load_pipeline(const std::optional<std::string>& silent_path = std::nullopt);
    // The graph changed outside the canvas (a package load): redraw it all.
    void graph_replaced();
    // The canvas drawn again from the graph.
    void redraw();
    void set_active_path(const std::string& path);
    // The engine's active package ("None" for none) in the canvas corner.
    void show_active_package();
    void update_fps_display();
    void open_node_help();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void build_toolbar(QWidget* bar);
    void place_corner_controls();
    void save_node_geom();

    PipelineEngine& engine_;
    EditorHost host_;
    EditorCanvas* canvas_ = nullptr;
    QComboBox* node_dropdown_ = nullptr;
    QPushButton* btn_delete_wire_ = nullptr;
    QPushButton* btn_clear_all_ = nullptr;
    QLabel* helper_text_ = nullptr;
    QLabel* fps_label_ = nullptr;
    QLabel* lbl_active_prefix_ = nullptr;
    QLabel* lbl_active_path_ = nullptr;
    QFrame* plugin_dock_ = nullptr;
    QPointer<QLabel> dock_placeholder_;
    std::optional<std::string> selected_node_;
    bool geometry_ready_ = false;
    std::vector<std::string> drawn_tags_; // the nodes the canvas last drew
};

} // namespace lumivane::node_editor
