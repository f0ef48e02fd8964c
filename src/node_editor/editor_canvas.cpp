/*
 * Draws a pipeline graph as boxes, captions and wires in a Qt graphics scene and turns mouse input
 * into edits of that graph. The mouse events convert the pointer to canvas coordinates and pass it
 * to the handlers, which look up items by distance or overlap and read node and wire names from
 * the tags stored on them. Zoom is not a view transform: it rescales the positions kept in the
 * graph and draws everything again at the new level. Wires are laid out from the drawn boxes, so
 * nodes must be drawn or moved before the connections.
 */
#include "node_editor/editor_canvas.h"

#include "common/guarded.h"

#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QMouseEvent>
#include <QPainterPathStroker>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivane::node_editor {

namespace {

constexpr const char* kWireColour = "#F1C40F";
constexpr const char* kSelectOutline = "#F1C40F";
constexpr double kBoxRadius = 8;
constexpr double kWireBend = 30; // canvas units, whatever the zoom

QFont caption_font(int size) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(size);
    f.setBold(true);
    return f;
}

// A caption item: lines centred, wrapped at `wrap` pixels.
QGraphicsTextItem* make_caption(const QString& text, int size, int wrap) {
    auto* t = new QGraphicsTextItem;
    t->setDefaultTextColor(Qt::white);
    t->setFont(caption_font(size));
    t->document()->setDocumentMargin(0);
    t->setPlainText(text);
    QTextOption opt = t->document()->defaultTextOption();
    opt.setAlignment(Qt::AlignHCenter);
    opt.setWrapMode(QTextOption::WordWrap);
    t->document()->setDefaultTextOption(opt);
    // Measured before a text width is set, so this is the unwrapped width. A short caption gets
    // that plus 1 and stays on its line, a longer one gets `wrap`; centring also needs an explicit
    // width to work within.
    const double natural = t->document()->idealWidth();
    t->setTextWidth(std::min<double>(natural + 1, wrap));
    return t;
}

// The node box: the twelve-vertex polygon smoothed, i.e. straight sides and
// corners curving in from r/2 of the corner.
QPainterPath round_rectangle(const QRectF& r, double radius) {
    const QPointF v[12] = {
        {r.left() + radius, r.top()},     {r.right() - radius, r.top()},    {r.right(), r.top()},
        {r.right(), r.top() + radius},    {r.right(), r.bottom() - radius}, {r.right(), r.bottom()},
        {r.right() - radius, r.bottom()}, {r.left() + radius, r.bottom()},  {r.left(), r.bottom()},
        {r.left(), r.bottom() - radius},  {r.left(), r.top() + radius},     {r.left(), r.top()},
    };
    auto mid = [](QPointF a, QPointF b) { return (a + b) / 2; };
    QPainterPath path;
    // Starting halfway between a corner and its neighbour leaves the points on a side in line, so
    // only the corner vertices bend the path. With a radius of 8 each curve starts 4 before the
    // corner and ends 4 past it, and the last step returns to this start.
    path.moveTo(mid(v[11], v[0]));
    for (int i = 0; i < 12; ++i)
        path.quadTo(v[i], mid(v[i], v[(i + 1) % 12]));
    path.closeSubpath();
    return path;
}

// Zero inside or on the edge, otherwise the straight distance to the nearest edge or corner: for a
// rectangle spanning 0..10 both ways, the point (13, 14) gives dx 3, dy 4 and a distance of 5.
double distance_to_rect(QPointF p, const QRectF& r) {
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

// Takes the nearest of 65 points spread along the path, then subtracts half the pen width, so a
// point on the drawn stroke near a sample counts as distance 0 and can tie with a box.
double distance_to_path(QPointF p, const QPainterPath& path, double half_width) {
    double best = std::numeric_limits<double>::infinity();
    constexpr int kSamples = 64;
    for (int i = 0; i <= kSamples; ++i)
        best = std::min(best, std::hypot(path.pointAtPercent(double(i) / kSamples).x() - p.x(),
                                         path.pointAtPercent(double(i) / kSamples).y() - p.y()));
    return std::max(0.0, best - half_width);
}

QString caption_of(const EditorNode& n) {
    return QString::fromStdString(n.title.empty() ? kind_of_type(n.type).caption : n.title);
}

} // namespace

// Truncates, so the font grows in jumps: zoom 1.1 gives 9.9 and stays at 9. The floor of 1 matters
// because Qt rejects point sizes of zero or less.
int caption_font_size(double zoom) {
    return std::max(1, static_cast<int>(9 * zoom));
}
int caption_wrap_width(double zoom) {
    return std::max(10, static_cast<int>(90 * zoom));
}
// The floor keeps wires visible when zoomed out: at 0.3 the product is 0.9, which truncates to 0
// and becomes 1.
int wire_width(double zoom) {
    return std::max(1, static_cast<int>(3 * zoom));
}
std::optional<double> zoom_step(double zoom, int direction) {
    if (direction == 0)
        return std::nullopt;
    const double z = zoom * (direction > 0 ? kZoomIn : kZoomOut);
    // A step past a limit is refused, not clamped, so the zoom stays on the ladder of steps. From
    // 1.0, eleven steps in reach about 2.85, and the twelfth, about 3.14, is turned down.
    if (z < kZoomMin || z > kZoomMax)
        return std::nullopt;
    return z;
}

// The scene is a child of the view and goes with it, along with the items in it. The graph is only
// referenced and must outlive the canvas.
EditorCanvas::EditorCanvas(PipelineGraph& graph, QWidget* parent)
    : QGraphicsView(parent), graph_(graph), scene_(new QGraphicsScene(this)) {
    // No scroll limit: the view pans over an effectively endless canvas.
    scene_->setSceneRect(-1e6, -1e6, 2e6, 2e6);
    setScene(scene_);
    setBackgroundBrush(QColor(QStringLiteral("#242424")));
    setFrameShape(QFrame::NoFrame);
    // Hidden scroll bars still hold the scroll position: the first resize and middle-button
    // panning both work by setting their values.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setTransformationAnchor(QGraphicsView::NoAnchor);
}

void EditorCanvas::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    // Must follow the base call, which is what shifts the child widgets; a hook run before it
    // would have its placement moved again.
    if (resized)
        resized();
}

void EditorCanvas::resizeEvent(QResizeEvent* e) {
    QGraphicsView::resizeEvent(e);
    // The view starts with canvas (0, 0) at its top-left corner; later
    // resizes keep whatever the user panned to.
    if (!origin_set_) {
        origin_set_ = true;
        // The base call above has already updated the scroll ranges for the new size. As the view
        // has no scaling, a scroll value equals the canvas coordinate at the viewport's left or
        // top edge.
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
    if (resized)
        resized();
}

QStringList EditorCanvas::tags_of(const QGraphicsItem* item) {
    return item ? item->data(0).toStringList() : QStringList();
}

// Wires carry no "group_" tag, so callers use an empty result to tell a wire from a node. A null
// item also gives nothing, since its tag list is empty.
std::optional<std::string> EditorCanvas::tag_from_item(const QGraphicsItem* item) {
    for (const QString& t : tags_of(item))
        if (t.startsWith(QStringLiteral("group_")))
            return t.toStdString();
    return std::nullopt;
}

void EditorCanvas::rebuild() {
    for (auto& [tag, it] : items_) {
        delete it.box;
        delete it.caption;
    }
    // Cleared before drawing, because draw_node deletes whatever it finds under the same tag and
    // would otherwise free these items a second time.
    items_.clear();
    for (const auto& [tag, node] : graph_.nodes())
        draw_node(tag);
    // Comes last since each wire end is read from a drawn box. Item pointers obtained before a
    // rebuild are no longer valid after it.
    draw_all_connections();
}

void EditorCanvas::draw_node(const std::string& tag) {
    const EditorNode* n = graph_.find(tag);
    if (!n)
        return;
    if (auto old = items_.find(tag); old != items_.end()) {
        delete old->second.box;
        delete old->second.caption;
        items_.erase(old);
    }
    const QString text = caption_of(*n);
    // The box is measured at zoom 1 and scaled, as the canvas scales a drawn node.
    QGraphicsTextItem* unit = make_caption(text, 9, 90);
    const QRectF unit_rect = unit->boundingRect();
    delete unit;
    const double z = zoom_level_;
    // Scaling the zoom 1 measurement keeps the box in proportion even though the font size moves
    // in whole points. A caption of 62 by 15 gives a box of 90 by 35 at zoom 1 and 180 by 70 at
    // zoom 2.
    const double w = (unit_rect.width() + 28) * z, h = (unit_rect.height() + 20) * z;
    const NodeKind& kind = kind_of_type(n->type);
    // Selection wins over the node's own outline, which wins over the default of its kind.
    const QString outline = QString::fromStdString(
        highlighted == tag ? std::string(kSelectOutline)
                           : (n->outline.empty() ? std::string(kind.outline) : n->outline));

    // The shape is centred on the item's own origin, so the position stored in the graph is the
    // centre of the box. The caption's origin is its top-left corner, hence the half-size offset
    // below.
    auto* box =
        new QGraphicsPathItem(round_rectangle(QRectF(-w / 2, -h / 2, w, h), kBoxRadius * z));
    box->setBrush(QColor(QString::fromLatin1(kind.fill)));
    box->setPen(QPen(QColor(outline), 2));
    box->setData(0, QStringList{QString::fromStdString(tag), QStringLiteral("node_bg")});
    box->setPos(n->x, n->y);
    auto* caption = make_caption(text, caption_font_size(z), caption_wrap_width(z));
    const QRectF cr = caption->boundingRect();
    caption->setPos(n->x - cr.width() / 2, n->y - cr.height() / 2);
    caption->setData(0, QStringList{QString::fromStdString(tag), QStringLiteral("node_text")});
    // Each node takes two levels, box then caption, so no other node can slip between them. The
    // first node drawn gets 3 and 4, the next 5 and 6.
    top_z_ += 2;
    box->setZValue(top_z_);
    caption->setZValue(top_z_ + 1);
    scene_->addItem(box);
    scene_->addItem(caption);
    items_[tag] = {box, caption};
}

std::optional<QRectF> EditorCanvas::box_of(const std::string& tag) const {
    auto it = items_.find(tag);
    if (it == items_.end())
        return std::nullopt;
    // The 2-wide pen reaches 1 unit beyond the shape on each side; removing it puts wire ends on
    // the outline itself.
    return it->second.box->sceneBoundingRect().adjusted(1, 1, -1, -1); // without the pen
}

// Changes only the drawn item. The next draw_node picks the colour again from `highlighted`, the
// node's record and its kind.
void EditorCanvas::set_outline(const std::string& tag, const std::string& colour) {
    if (auto it = items_.find(tag); it != items_.end())
        it->second.box->setPen(QPen(QColor(QString::fromStdString(colour)), 2));
}

void EditorCanvas::draw_all_connections() {
    for (auto* w : wires_)
        delete w;
    wires_.clear();
    const int width = wire_width(zoom_level_);
    for (const auto& [tag, node] : graph_.nodes()) {
        for (const std::string& target : node.next.as_list()) {
            if (target.empty())
                continue;
            // A wire needs both boxes on the canvas; a target that is not drawn is skipped while
            // the link stays in the graph.
            const auto a = box_of(tag), b = box_of(target);
            if (!a || !b)
                continue;
            const QPointF p0(a->right(), a->center().y()), p3(b->left(), b->center().y());
            const QPointF p1(p0.x() + kWireBend, p0.y()), p2(p3.x() - kWireBend, p3.y());
            // Two curves meet halfway between their control points, which makes the join smooth.
            // From (100, 50) to (200, 150) the controls are (130, 50) and (170, 150), and the join
            // is (150, 100).
            QPainterPath path(p0);
            path.quadTo(p1, (p1 + p2) / 2);
            path.quadTo(p2, p3);
            auto* wire = new QGraphicsPathItem(path);
            wire->setPen(
                QPen(QColor(QString::fromLatin1(kWireColour)), width, Qt::SolidLine, Qt::RoundCap));
            // on_canvas_click_delete splits this tag at the bars to learn which link to remove, so
            // the order of source and target must stay the same in both places.
            wire->setData(0, QStringList{QStringLiteral("connection"),
                                         QString::fromStdString("wire|" + tag + "|" + target)});
            wire->setZValue(-1);
            scene_->addItem(wire);
            wires_.push_back(wire);
        }
    }
}

void EditorCanvas::reset_zoom() {
    if (zoom_level_ == 1.0)
        return;
    // Undoes the scaling that on_zoom built up in the stored positions: at zoom 2 a node at x 300
    // returns to 150. The level is set before the rebuild because draw_node reads it for sizes.
    const double f = 1.0 / zoom_level_;
    for (const auto& [tag, node] : graph_.nodes()) {
        EditorNode* n = graph_.find(tag);
        n->x *= f;
        n->y *= f;
    }
    zoom_level_ = 1.0;
    rebuild();
}

QGraphicsItem* EditorCanvas::find_closest(QPointF p) const {
    QGraphicsItem* best = nullptr;
    double best_d = std::numeric_limits<double>::infinity();
    auto consider = [&](QGraphicsItem* item, double d) {
        // On equal distance the higher item wins. Inside a node both box and caption measure 0, so
        // the caption is chosen, and a node wins over a wire running beneath it.
        if (d < best_d || (d == best_d && best && item->zValue() > best->zValue())) {
            best = item;
            best_d = d;
        }
    };
    for (const auto& [tag, it] : items_) {
        consider(it.box, distance_to_rect(p, it.box->sceneBoundingRect()));
        consider(it.caption, distance_to_rect(p, it.caption->sceneBoundingRect()));
    }
    for (auto* w : wires_)
        consider(w, distance_to_path(p, w->path(), w->pen().widthF() / 2));
    return best;
}

std::vector<QGraphicsItem*> EditorCanvas::find_overlapping(QPointF p, double r) const {
    const QRectF square(p.x() - r, p.y() - r, 2 * r, 2 * r);
    std::vector<QGraphicsItem*> out;
    for (auto* w : wires_) {
        // The curve is widened to its stroke before the test, since intersecting the bare path
        // would also count the area it encloses.
        QPainterPathStroker s;
        s.setWidth(std::max(1.0, w->pen().widthF()));
        if (s.createStroke(w->path()).intersects(square))
            out.push_back(w);
    }
    for (const auto& [tag, it] : items_) {
        if (it.box->sceneBoundingRect().intersects(square))
            out.push_back(it.box);
        if (it.caption->sceneBoundingRect().intersects(square))
            out.push_back(it.caption);
    }
    // Wires all sit at -1, so they come ahead of the nodes, and the stable sort keeps them in
    // drawing order.
    std::stable_sort(out.begin(), out.end(),
                     [](QGraphicsItem* a, QGraphicsItem* b) { return a->zValue() < b->zValue(); });
    return out;
}

std::vector<QGraphicsItem*> EditorCanvas::items_tagged(const QString& tag) const {
    std::vector<QGraphicsItem*> out;
    for (QGraphicsItem* item : scene_->items(Qt::AscendingOrder))
        if (tags_of(item).contains(tag))
            out.push_back(item);
    return out;
}

void EditorCanvas::raise_node(const std::string& tag) {
    if (auto it = items_.find(tag); it != items_.end()) {
        top_z_ += 2;
        it->second.box->setZValue(top_z_);
        it->second.caption->setZValue(top_z_ + 1);
    }
}

// Moves the record and both items by the same amount, so no redraw of the node is needed. Wires
// are left as they are; the caller redraws them.
void EditorCanvas::move_node(const std::string& tag, double dx, double dy) {
    EditorNode* n = graph_.find(tag);
    auto it = items_.find(tag);
    if (!n || it == items_.end())
        return;
    n->x += dx;
    n->y += dy;
    it->second.box->moveBy(dx, dy);
    it->second.caption->moveBy(dx, dy);
}

void EditorCanvas::on_press_left(QPointF p) {
    QGraphicsItem* item = find_closest(p);
    if (!item)
        return;
    const auto tag = tag_from_item(item);
    if (!tag) {
        // The nearest item is a wire, so the node of an earlier press is forgotten and the coming
        // drag moves nothing. Releasing the button does not clear it; mouseMoveEvent checks that
        // the button is held.
        drag_.item.reset();
        return;
    }
    drag_.item = *tag;
    drag_.x = p.x();
    drag_.y = p.y();
    raise_node(*tag);
    if (select_node)
        select_node(*tag);
}

void EditorCanvas::on_drag_left(QPointF p) {
    if (!drag_.item)
        return;
    // Moves by the distance since the previous event, then makes this point the new reference: a
    // press at x 100 followed by 104 and 110 moves the node by 4, then by 6.
    move_node(*drag_.item, p.x() - drag_.x, p.y() - drag_.y);
    drag_.x = p.x();
    drag_.y = p.y();
    draw_all_connections();
}

void EditorCanvas::on_double_click(QPointF p) {
    QGraphicsItem* item = find_closest(p);
    if (!item)
        return;
    const auto tag = tag_from_item(item);
    if (!tag)
        return;
    const EditorNode* n = graph_.find(*tag);
    if (n && is_script_type(n->type) && open_script)
        open_script(*tag);
}

void EditorCanvas::on_canvas_click_delete(QPointF p) {
    if (!delete_wire_mode)
        return;
    for (QGraphicsItem* item : find_overlapping(p, 8)) {
        const QStringList tags = tags_of(item);
        if (!tags.contains(QStringLiteral("connection")))
            continue;
        for (const QString& t : tags) {
            if (!t.startsWith(QStringLiteral("wire|")))
                continue;
            // "wire|group_1|group_2" splits into three parts, with the source at index 1 and the
            // target at index 2.
            const QStringList parts = t.split(QLatin1Char('|'));
            if (parts.size() >= 3) {
                graph_.remove_wire(parts[1].toStdString(), parts[2].toStdString());
                draw_all_connections();
                if (graph_edited)
                    graph_edited();
            }
            // Leaving here is required as well as limiting a click to one wire: the redraw has
            // deleted the wires that the loop's list still points to.
            return;
        }
        return;
    }
}

void EditorCanvas::start_wire(QPointF p) {
    QGraphicsItem* item = find_closest(p);
    if (!item)
        return;
    const auto tag = tag_from_item(item);
    if (!tag)
        return;
    const auto box = box_of(*tag);
    if (!box)
        return;
    drag_.wire_start = *tag;
    drag_.start_x = box->right();
    drag_.start_y = box->center().y();
    // A second press may come before the first drag has ended; its line is removed so that only
    // one exists.
    delete drag_.temp_line;
    drag_.temp_line = new QGraphicsLineItem(drag_.start_x, drag_.start_y, p.x(), p.y());
    QPen pen(QColor(QString::fromLatin1(kWireColour)), wire_width(zoom_level_));
    // Qt counts dashes in pen widths, so dividing by the width keeps them at 6 on and 4 off in
    // canvas units at each zoom. At width 3 the pattern is 2 and about 1.33.
    pen.setDashPattern(
        {6.0 / std::max(1, wire_width(zoom_level_)), 4.0 / std::max(1, wire_width(zoom_level_))});
    drag_.temp_line->setPen(pen);
    drag_.temp_line->setData(0, QStringList{QStringLiteral("temp_wire")});
    drag_.temp_line->setZValue(std::numeric_limits<double>::max());
    scene_->addItem(drag_.temp_line);
}

void EditorCanvas::drag_wire(QPointF p) {
    if (drag_.temp_line)
        drag_.temp_line->setLine(drag_.start_x, drag_.start_y, p.x(), p.y());
}

void EditorCanvas::end_wire(QPointF p) {
    if (!drag_.temp_line)
        return;
    // The preview goes whether or not the drag ends on a node; clearing the pointer also lets
    // on_zoom work again.
    delete drag_.temp_line;
    drag_.temp_line = nullptr;
    std::optional<std::string> target;
    // The list runs bottom first, so where nodes overlap the lowest one becomes the target. Wires
    // yield no tag and are passed over.
    for (QGraphicsItem* item : find_overlapping(p, 5))
        if ((target = tag_from_item(item)))
            break;
    const auto source = drag_.wire_start;
    if (!target || !source || *target == *source)
        return;
    graph_.connect(*source, *target);
    draw_all_connections();
    if (graph_edited)
        graph_edited();
}

bool EditorCanvas::on_zoom(int direction, QPointF p) {
    // The preview line's start was taken from the box at the current zoom and would no longer
    // match it after a rescale.
    if (drag_.temp_line)
        return false;
    const auto z = zoom_step(zoom_level_, direction);
    if (!z)
        return false;
    const double factor = direction > 0 ? kZoomIn : kZoomOut;
    zoom_level_ = *z;
    for (const auto& [tag, node] : graph_.nodes()) {
        EditorNode* n = graph_.find(tag);
        // Scales the offset from the pointer, so the canvas point under it stays put: with the
        // pointer at 100 and a node at 300, a step in gives 100 + 200 * 1.1 = 320.
        n->x = p.x() + (n->x - p.x()) * factor;
        n->y = p.y() + (n->y - p.y()) * factor;
    }
    rebuild();
    return true;
}

QPointF EditorCanvas::to_canvas(QPoint widget) const {
    return mapToScene(widget);
}

void EditorCanvas::mousePressEvent(QMouseEvent* e) {
    const QPointF p = to_canvas(e->position().toPoint());
    // Truncated like the pointer conversion of every other canvas handler.
    const QPointF whole(std::trunc(p.x()), std::trunc(p.y()));
    common::guarded("node canvas press", [&] {
        if (e->button() == Qt::LeftButton) {
            on_press_left(whole);
            on_canvas_click_delete(whole);
        } else if (e->button() == Qt::RightButton) {
            start_wire(whole);
        } else if (e->button() == Qt::MiddleButton) {
            panning_ = true;
            // Kept in widget pixels, because canvas coordinates under the pointer shift as the
            // view scrolls.
            pan_anchor_ = e->position().toPoint();
            pan_scroll_ = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
        }
    });
    // The base handler is not called, so the scene's items receive no press of their own and hits
    // are found by the handlers above.
    e->accept();
}

void EditorCanvas::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = to_canvas(e->position().toPoint());
    const QPointF whole(std::trunc(p.x()), std::trunc(p.y()));
    common::guarded("node canvas drag", [&] {
        if (e->buttons() & Qt::LeftButton)
            on_drag_left(whole);
        if (e->buttons() & Qt::RightButton)
            drag_wire(whole);
        if ((e->buttons() & Qt::MiddleButton) && panning_) {
            const QPoint d = e->position().toPoint() - pan_anchor_;
            // Computed from the values at the press, not from the last event. Dragging 20 to the
            // right lowers a scroll value of 50 to 30, which moves the drawing right with the
            // pointer.
            horizontalScrollBar()->setValue(pan_scroll_.x() - d.x());
            verticalScrollBar()->setValue(pan_scroll_.y() - d.y());
        }
    });
    e->accept();
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF p = to_canvas(e->position().toPoint());
    const QPointF whole(std::trunc(p.x()), std::trunc(p.y()));
    common::guarded("node canvas release", [&] {
        if (e->button() == Qt::RightButton)
            end_wire(whole);
        if (e->button() == Qt::MiddleButton)
            panning_ = false;
    });
    e->accept();
}

void EditorCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPointF p = to_canvas(e->position().toPoint());
    const QPointF whole(std::trunc(p.x()), std::trunc(p.y()));
    common::guarded("node canvas double click", [&] {
        if (e->button() == Qt::LeftButton) {
            // The first press of a double click has selected the node already.
            on_double_click(whole);
        }
    });
    e->accept();
}

void EditorCanvas::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    // Only the sign counts, so each event is at most one zoom step however large its delta. A
    // purely horizontal scroll gives 0, which zoom_step refuses.
    const int direction = delta > 0 ? 1 : (delta < 0 ? -1 : 0);
    common::guarded("node canvas zoom",
                    [&] { on_zoom(direction, mapToScene(e->position().toPoint())); });
    e->accept();
}

} // namespace lumivane::node_editor
