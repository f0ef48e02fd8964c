#pragma once

#include "node_editor/pipeline_graph.h"

#include <QGraphicsView>
#include <QPointF>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsTextItem;

namespace lumivane::node_editor {

// Zoom steps and their limits.
inline constexpr double kZoomIn = 1.1;
inline constexpr double kZoomOut = 0.9090909090909091;
inline constexpr double kZoomMin = 0.3;
inline constexpr double kZoomMax = 3.0;
// Caption font size, wrap width and wire width at a zoom.
int caption_font_size(double zoom);
int caption_wrap_width(double zoom);
int wire_width(double zoom);
// The zoom after one wheel step in `direction` (+1 in, -1 out), or nothing
// when it would leave the limits.
std::optional<double> zoom_step(double zoom, int direction);

// Pointer state shared by the canvas handlers.
struct DragData {
    double x = 0, y = 0;
    std::optional<std::string> item;       // node being moved
    std::optional<std::string> wire_start; // node of the latest wire drag
    QGraphicsLineItem* temp_line = nullptr;
    double start_x = 0, start_y = 0;
};

// The node canvas: draws the graph's nodes and wires and turns the pointer
// into graph edits. Items carry their tags (node tag plus "node_bg" or
// "node_text"; wires "connection" and "wire|<source>|<target>"). Node
// positions live in the graph's records, in canvas units at the current zoom.
// The handlers take canvas coordinates; the mouse events convert them once.
class EditorCanvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit EditorCanvas(PipelineGraph& graph, QWidget* parent = nullptr);

    PipelineGraph& graph() { return graph_; }
    double zoom_level() const { return zoom_level_; }
    DragData& drag_data() { return drag_; }
    bool delete_wire_mode = false;
    // The selected node, drawn with the selection outline.
    std::optional<std::string> highlighted;

    // Every node and wire drawn again from the graph.
    void rebuild();
    void draw_node(const std::string& tag);
    void draw_all_connections();
    void set_outline(const std::string& tag, const std::string& colour);
    std::optional<QRectF> box_of(const std::string& tag) const;
    // Scales every node about the origin back to zoom 1.
    void reset_zoom();
    // The graph's places are at zoom 1 already (a package load).
    void forget_zoom() { zoom_level_ = 1.0; }

    static QStringList tags_of(const QGraphicsItem* item);
    // The first tag that begins with "group_".
    static std::optional<std::string> tag_from_item(const QGraphicsItem* item);
    // The nearest item at any distance; among items at the point the topmost.
    QGraphicsItem* find_closest(QPointF p) const;
    // Items overlapping the square of half-size `r` around p, bottom first.
    std::vector<QGraphicsItem*> find_overlapping(QPointF p, double r) const;
    std::vector<QGraphicsItem*> items_tagged(const QString& tag) const;

    // Handlers, in canvas coordinates.
    void on_press_left(QPointF p);
    void on_drag_left(QPointF p);
    void on_double_click(QPointF p);
    void on_canvas_click_delete(QPointF p);
    void start_wire(QPointF p);
    void drag_wire(QPointF p);
    void end_wire(QPointF p);
    // One wheel step about a canvas point; false when refused.
    bool on_zoom(int direction, QPointF p);

    // Set by the window.
    std::function<void(const std::string&)> select_node;
    std::function<void(const std::string&)> open_script;
    std::function<void()> graph_edited; // after a wire edit
    std::function<void()> resized;      // the corner controls follow (also after a pan)

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Scrolling moves the viewport's child widgets with the drawing: the
    // corner controls are put back at their corners.
    void scrollContentsBy(int dx, int dy) override;

private:
    struct NodeItems {
        QGraphicsPathItem* box = nullptr;
        QGraphicsTextItem* caption = nullptr;
    };
    void raise_node(const std::string& tag);
    void move_node(const std::string& tag, double dx, double dy);
    QPointF to_canvas(QPoint widget) const;

    PipelineGraph& graph_;
    QGraphicsScene* scene_;
    std::map<std::string, NodeItems> items_;
    std::vector<QGraphicsPathItem*> wires_;
    double zoom_level_ = 1.0;
    double top_z_ = 1.0;
    DragData drag_;
    QPoint pan_anchor_;
    QPoint pan_scroll_;
    bool panning_ = false;
    bool origin_set_ = false;
};

} // namespace lumivane::node_editor
