/*
 * Builds the node editor window over the graph that the engine holds: a toolbar on top, the canvas
 * below it, and a dock with the selected node's settings. Canvas callbacks and buttons lead into
 * methods that change the graph or the selection, then rebuild the dock and redraw. Script and
 * package loads run asynchronously and come back through script_loaded and graph_replaced.
 * selected_node_, the canvas's highlighted tag and the dock have to change together. drawn_tags_
 * records what was last drawn, so that showing a hidden window can detect a graph replaced
 * meanwhile.
 */
#include "node_editor/editor_window.h"

#include <QPointer>

#include "common/console.h"
#include "common/guarded.h"
#include "node_editor/editor_canvas.h"
#include "node_editor/schema_widgets.h"
#include "platform/window_geometry.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumivane::node_editor {

namespace {

// Entry 0 of the add-node menu. The menu handler compares the chosen text with it, so both have to
// come from this constant.
constexpr const char* kAddPlaceholder = "\u2795 Add Node...";
// Outline of the selected node; select_node gives the node its own outline colour back when the
// selection moves on.
constexpr const char* kSelectOutline = "#F1C40F";

QFont ui_font(const char* family, int size, bool bold, bool italic = false) {
    QFont f(QString::fromLatin1(family));
    f.setPointSize(size);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// The parent owns the button. The padding text in this style is searched for literally when the
// constructor tightens the Clear ALL button, so the two have to stay in step.
QPushButton* tool_button(QWidget* parent, const QString& text, const char* normal,
                         const char* hover, const char* text_colour = "white") {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%3;border:none;border-radius:"
                                    "6px;padding:4px 8px;}QPushButton:hover{background:%2;}")
                         .arg(QString::fromLatin1(normal), QString::fromLatin1(hover),
                              QString::fromLatin1(text_colour)));
    return b;
}

QLabel* grey_hint(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText); // also shows a package's node type
    l->setFont(ui_font("Segoe UI", 12, false, true));
    l->setStyleSheet(QStringLiteral("color:gray;"));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// The offset from `box` to the nearest spot where it keeps `gap` clear of all
// `others`: down its column in small steps (as far as six boxes), then the
// same in the next column to the right. Nothing found in reach: no offset.
QPointF free_offset(const QRectF& box, const std::vector<QRectF>& others, double gap) {
    constexpr int kColumns = 40;
    // gap has to be above zero, since step divides below. For a box 100 high and a gap of 20 the
    // step is 5 and rows is 6 * 120 / 5 = 144, so each column tries 145 places.
    const double dx = box.width() + gap, step = gap / 4;
    const int rows = static_cast<int>(std::ceil(6 * (box.height() + gap) / step));
    // Column 0, row 0 is the box's own place, so a box that is already clear gets a zero offset
    // and stays where it is.
    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r <= rows; ++r) {
            const QPointF d(c * dx, r * step);
            // Growing the moved box by gap on each side turns "closer than gap" into a plain
            // overlap test. QRectF does not count touching edges as overlap, so a distance of
            // exactly gap is accepted.
            const QRectF at = box.translated(d).adjusted(-gap, -gap, gap, gap);
            if (std::none_of(others.begin(), others.end(),
                             [&](const QRectF& o) { return at.intersects(o); }))
                return d;
        }
    return {};
}

} // namespace

namespace {

// Tags in the graph's own iteration order. Comparing two such lists therefore notices a changed
// order as well as added or removed nodes.
std::vector<std::string> tags_of(const PipelineGraph& g) {
    std::vector<std::string> out;
    for (const auto& [tag, node] : g.nodes())
        out.push_back(tag);
    return out;
}
} // namespace

// For a main window of 600x900 at (0, 0) the height is 675, x is 0 + 600 + 20 = 620 and y is 900 -
// 675 = 225. The bottom edges then both lie at 900.
QRect editor_placement(const QRect& main) {
    const int h = static_cast<int>(main.height() * 0.75);
    return {main.x() + main.width() + 20, main.y() + main.height() - h, 810, h};
}

// The plus signs are fixed separators, so a negative coordinate keeps its own sign after them: x =
// -5 is written as "+-5".
std::string geometry_text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
           std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// A result counts only if the parser also sets pos; otherwise the caller gets nothing and keeps
// the placement it has.
std::optional<QRect> parse_geometry(const std::string& text) {
    bool pos = false;
    const auto r = platform::parse_window_geometry(text, &pos);
    return pos ? r : std::nullopt;
}

// The base class is initialised first, so host.master is read before host is moved into host_. In
// the body the order matters too: the canvas has to exist before its corner labels, and the labels
// before anything that calls place_corner_controls.
NodeEditorWindow::NodeEditorWindow(PipelineEngine& engine, EditorHost host)
    : QWidget(host.master, Qt::Window), engine_(engine), host_(std::move(host)) {
    setWindowTitle(QStringLiteral("Lumivane Node Editor: Custom Filters"));
    setObjectName(QStringLiteral("node_editor"));
    setStyleSheet(QStringLiteral("QWidget#node_editor{background:#242424;} QLabel{color:#DDDDDD;}"
                                 "QCheckBox{color:#DDDDDD;}"));
    // Stands in for the main window when there is no master, which puts the editor at (620, 225)
    // with a height of 675.
    QRect main(0, 0, 600, 900);
    if (host_.master)
        main = QRect(host_.master->pos(), host_.master->size());
    // The saved geometry is applied shortly after the computed one.
    QTimer::singleShot(10, this, [this] {
        common::guarded("apply_saved_geom", [this] {
            // The geometry from this run wins over the saved one. The saved text is read only if
            // the first callback is unset or returns nothing, not if its text fails to parse. With
            // neither callback the text is empty.
            std::optional<std::string> g =
                host_.node_editor_geometry ? host_.node_editor_geometry() : std::nullopt;
            const std::string text = g ? *g : (host_.saved_geometry ? host_.saved_geometry() : "");
            if (const auto stored = parse_geometry(text)) {
                // Only the height is taken: it and the corner are kept on the screens.
                const QRect r = platform::fit_to_area(
                    QRect(stored->topLeft(), QSize(1, stored->height())), platform::screens_area());
                move(r.topLeft());
                resize(width(), r.height());
            }
            // Until this is set, save_node_geom returns at once, so the moves and resizes of
            // construction do not overwrite the stored geometry before it has been read here. An
            // exception earlier in this block leaves the flag false, and nothing is saved for this
            // window.
            geometry_ready_ = true;
        });
    });
    const QRect place = editor_placement(main);
    setMinimumSize(650, 400);
    // This sets both the minimum and the maximum width, so of the minimum size above only the
    // height of 400 still has an effect.
    setFixedWidth(810); // resizable in height only
    move(place.topLeft());
    resize(place.size());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QFrame(this);
    bar->setFixedHeight(40);
    bar->setStyleSheet(QStringLiteral("QFrame{background:#111111;}"));
    column->addWidget(bar);
    build_toolbar(bar);

    canvas_ = new EditorCanvas(engine_.graph(), this);
    // Canvas and dock share the height left by the 40-pixel bar in the ratio 4 to 6. In a window
    // 675 high that is about 254 to 381 of 635, as far as their size limits allow.
    column->addWidget(canvas_, 4);
    // The corner controls are children of the viewport and belong to no layout, so they float over
    // the drawing and place_corner_controls has to position them by hand.
    QWidget* vp = canvas_->viewport();
    helper_text_ = new QLabel(
        QStringLiteral("Left-Click: Select/Move   |   Right-Click & Drag: Connect Wires"), vp);
    helper_text_->setFont(ui_font("Arial", 13, false));
    helper_text_->setStyleSheet(QStringLiteral("color:#888888;background:#242424;"));
    btn_clear_all_ = tool_button(vp, QStringLiteral("Clear ALL"), "#555555", "#333333", "#F1C40F");
    btn_clear_all_->setFont(ui_font("Segoe UI", 11, true));
    // In a button fixed at 75x24 the usual padding would leave only 59x16 for the caption.
    btn_clear_all_->setStyleSheet(btn_clear_all_->styleSheet().replace(
        QStringLiteral("padding:4px 8px"), QStringLiteral("padding:0px")));
    btn_clear_all_->setFixedSize(75, 24);
    fps_label_ = new QLabel(QStringLiteral("--.- FPS"), vp);
    fps_label_->setFont(ui_font("Segoe UI", 11, true));
    fps_label_->setStyleSheet(QStringLiteral("color:#464E49;background:#242424;"));
    fps_label_->setMinimumWidth(60);
    lbl_active_prefix_ = new QLabel(QStringLiteral("Latest active qand:"), vp);
    lbl_active_prefix_->setFont(ui_font("Segoe UI", 11, false));
    lbl_active_prefix_->setStyleSheet(QStringLiteral("color:#AAAAAA;background:#242424;"));
    lbl_active_path_ = new QLabel(QStringLiteral("None"), vp);
    // A path is shown literally, even if it contains characters that QLabel would otherwise take
    // for rich text.
    lbl_active_path_->setTextFormat(Qt::PlainText);
    lbl_active_path_->setFont(ui_font("Segoe UI", 11, false));
    lbl_active_path_->setStyleSheet(QStringLiteral("color:#777777;background:#242424;"));
    connect(btn_clear_all_, &QPushButton::clicked, this,
            common::guard("clear_all_nodes", [this](bool) { clear_all_nodes(); }));
    // Set only now because place_corner_controls uses all the corner widgets without checking them
    // for null.
    canvas_->resized = [this] { place_corner_controls(); };

    plugin_dock_ = new QFrame(this);
    plugin_dock_->setObjectName(QStringLiteral("plugin_dock"));
    plugin_dock_->setStyleSheet(QStringLiteral("QFrame#plugin_dock{background:#1A1A1A;}"));
    // Installs itself as the dock's layout. clear_dock empties and refills it, and select_node
    // casts it back to QHBoxLayout, so the type here has to stay the same.
    new QHBoxLayout(plugin_dock_);
    plugin_dock_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plugin_dock_, 6);
    clear_dock();

    canvas_->select_node = [this](const std::string& tag) { select_node(tag); };
    canvas_->open_script = [this](const std::string& tag) { open_python_settings(tag); };
    redraw();
    show_active_package();

    // Called once directly because the timer's first tick comes a full second later. The timer is
    // not stopped when the window is hidden.
    update_fps_display();
    auto* fps_timer = new QTimer(this);
    connect(fps_timer, &QTimer::timeout, this, [this] { update_fps_display(); });
    fps_timer->start(1000);
    show();
}

void NodeEditorWindow::build_toolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 5, 5, 5);
    node_dropdown_ = new QComboBox(bar);
    node_dropdown_->setFont(ui_font("Segoe UI", 11, true));
    node_dropdown_->setFixedWidth(160);
    node_dropdown_->setStyleSheet(QStringLiteral(
        "QComboBox{background:#4A235A;color:white;border-radius:6px;padding:2px 6px;}"
        "QComboBox::drop-down{background:#5B2C6F;}"));
    node_dropdown_->addItem(QString::fromUtf8(kAddPlaceholder));
    // Kinds with an empty menu_entry are left out of the menu. The pointer itself is dereferenced
    // and must not be null.
    for (const NodeKind& k : node_kinds())
        if (*k.menu_entry)
            node_dropdown_->addItem(QString::fromUtf8(k.menu_entry));
    connect(node_dropdown_, &QComboBox::activated, this,
            common::guard("_on_dropdown_add", [this](int i) {
                // The text is read before the index goes back to the placeholder. activated is
                // emitted for a user's choice only, so setCurrentIndex does not call this handler
                // again.
                const QString entry = node_dropdown_->itemText(i);
                node_dropdown_->setCurrentIndex(0);
                if (entry != QString::fromUtf8(kAddPlaceholder))
                    add_node(entry);
            }));
    row->addWidget(node_dropdown_);
    row->addSpacing(15);
    // These are the colours toggle_wire_delete_mode uses for the off state; change them in both
    // places.
    btn_delete_wire_ =
        tool_button(bar, QString::fromUtf8("\u2702 Delete Wire"), "#9A7D0A", "#B7950B");
    btn_delete_wire_->setFixedWidth(100);
    connect(btn_delete_wire_, &QPushButton::clicked, this,
            common::guard("toggle_wire_delete_mode", [this](bool) { toggle_wire_delete_mode(); }));
    row->addWidget(btn_delete_wire_);
    auto* quick =
        tool_button(bar, QString::fromUtf8("\u26A1 Quicksave .qand"), "#D35400", "#A04000");
    auto* save =
        tool_button(bar, QString::fromUtf8("\U0001F4BE Save As .qand"), "#2980B9", "#1F618D");
    auto* load = tool_button(bar, QString::fromUtf8("\U0001F4C2 Load .qand"), "#27AE60", "#1E8449");
    for (auto* b : {quick, save, load}) {
        b->setFont(ui_font("Segoe UI", 12, true));
        row->addWidget(b);
    }
    connect(quick, &QPushButton::clicked, this,
            common::guard("quicksave_pipeline", [this](bool) { quicksave_pipeline(); }));
    connect(save, &QPushButton::clicked, this,
            common::guard("save_pipeline", [this](bool) { save_pipeline(); }));
    connect(load, &QPushButton::clicked, this,
            common::guard("load_pipeline", [this](bool) { load_pipeline(); }));
    row->addSpacing(15);
    auto* help = tool_button(bar, QStringLiteral("?"), "#4A4A4A", "#5A5A5A", "#DDDD00");
    help->setFont(ui_font("Courier New", 18, true));
    help->setFixedSize(26, 26);
    connect(help, &QPushButton::clicked, this,
            common::guard("open_node_help", [this](bool) { open_node_help(); }));
    row->addWidget(help);
    row->addStretch(1);
}

// Sizes each label to its text before using its width or height. It has to run again whenever the
// viewport or the path text changes, since no layout does it.
void NodeEditorWindow::place_corner_controls() {
    const QSize s = canvas_->viewport()->size();
    lbl_active_prefix_->adjustSize();
    lbl_active_prefix_->move(10, 5);
    lbl_active_path_->adjustSize();
    lbl_active_path_->move(10 + lbl_active_prefix_->width() + 6, 5);
    btn_clear_all_->move(10, s.height() - 10 - btn_clear_all_->height());
    fps_label_->adjustSize();
    // The Clear ALL button covers x from 10 to 85, so 95 leaves 10 pixels between it and the rate.
    fps_label_->move(95, s.height() - 4 - fps_label_->height());
    helper_text_->adjustSize();
    helper_text_->move(s.width() - 14 - helper_text_->width(), s.height() - helper_text_->height());
}

// Leaves the dock with exactly one widget, a new placeholder. It changes neither selected_node_
// nor the canvas, so callers that drop the selection have to reset those themselves.
void NodeEditorWindow::clear_dock() {
    QLayout* l = plugin_dock_->layout();
    // takeAt hands over the layout item, but the layout never owned the widget, so both are
    // deleted. Deleting a widget also removes its child controls and their connections, and
    // dock_placeholder_, a QPointer, turns null by itself.
    while (QLayoutItem* item = l->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        delete item;
    }
    dock_placeholder_ =
        grey_hint(plugin_dock_, QStringLiteral("Select a node to view its settings."));
    l->addWidget(dock_placeholder_);
}

void NodeEditorWindow::select_node(const std::string& tag) {
    // Selecting the same node again keeps the dock as it is. A caller that needs it rebuilt for
    // the same tag has to reset selected_node_ first, as script_loaded does.
    if (selected_node_ == tag)
        return;
    // The earlier node may be gone from the graph; then there is no outline to restore.
    if (selected_node_)
        if (const EditorNode* old = engine_.graph().find(*selected_node_))
            canvas_->set_outline(*selected_node_, old->outline);
    // Recorded before the dock is built, so the tag counts as selected even if the node is not
    // found or building the settings throws.
    selected_node_ = tag;
    canvas_->highlighted = tag;
    canvas_->set_outline(tag, kSelectOutline);
    clear_dock();
    const EditorNode* node = engine_.graph().find(tag);
    if (!node)
        return;
    const bool dockable = is_script_type(node->type) || node->type == "Mix";
    if (!dockable) {
        // clear_dock has just made this placeholder, so the pointer is valid here.
        dock_placeholder_->setText(QString::fromStdString(node->type) +
                                   QStringLiteral(" Node Selected"));
        return;
    }
    // Settings panels take the placeholder's place from here on, and dock_placeholder() returns
    // null until the next clear_dock.
    delete dock_placeholder_;
    auto* dock = static_cast<QHBoxLayout*>(plugin_dock_->layout());

    auto* left = new QFrame(plugin_dock_);
    left->setObjectName(QStringLiteral("left_panel"));
    left->setFixedWidth(200);
    left->setStyleSheet(QStringLiteral("QFrame#left_panel{background:#2A2A2A;}"));
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(15, 10, 15, 10);
    auto* sep = new QFrame(plugin_dock_);
    sep->setFixedWidth(2);
    sep->setStyleSheet(QStringLiteral("background:#444444;"));
    auto* right = new QScrollArea(plugin_dock_);
    right->setObjectName(QStringLiteral("right_panel"));
    right->setWidgetResizable(true);
    right->setFrameShape(QFrame::NoFrame);
    right->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    // Needs no parent, because setWidget below hands it to the scroll area.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("right_content"));
    right->setWidget(content);
    dock->addWidget(left);
    dock->addWidget(sep);
    dock->addWidget(right, 1);

    auto remove =
        tool_button(left, QString::fromUtf8("\U0001F5D1\uFE0F Remove Block"), "#C0392B", "#922B21");
    remove->setFont(ui_font("Segoe UI", 11, true));
    remove->setFixedHeight(24);
    // The tag is captured by value, since the click comes long after this call and its reference
    // parameter have ended.
    connect(remove, &QPushButton::clicked, this,
            common::guard("delete_node", [this, tag](bool) { delete_node(tag); }));

    // The handlers below copy this shared pointer, so the instance lives at least as long as the
    // controls that write to it, even if the node receives another one.
    const std::shared_ptr<scripting::PyFilter> inst = node->instance;
    if (!inst) {
        auto* empty = new QLabel(QStringLiteral("Empty Node"), left);
        empty->setFont(ui_font("Segoe UI", 12, true));
        empty->setStyleSheet(QStringLiteral("color:gray;"));
        lv->addWidget(empty);
        lv->addStretch(1);
        lv->addWidget(remove);
        auto* cv = new QVBoxLayout(content);
        cv->addWidget(
            grey_hint(content, QStringLiteral("Double-click node to load a Python script.")));
        return;
    }
    // Defaults are set only where the instance has no value yet, so reopening the dock keeps what
    // was chosen before.
    if (!inst->has("_node_apply"))
        inst->set("_node_apply", true);
    if (!inst->has("_node_alpha"))
        inst->set("_node_alpha", 1.0);
    auto* name = new QLabel(QString::fromStdString(inst->name()), left);
    name->setTextFormat(Qt::PlainText);
    name->setFont(ui_font("Segoe UI", 12, true));
    name->setStyleSheet(QStringLiteral("color:#A569BD;"));
    name->setWordWrap(true);
    lv->addWidget(name);
    auto* apply = new QCheckBox(QStringLiteral("Apply Filter"), left);
    apply->setObjectName(QStringLiteral("apply_filter"));
    apply->setFont(ui_font("Segoe UI", 11, true));
    // Anything but a boolean is shown as checked.
    const Json applied = inst->get("_node_apply");
    apply->setChecked(applied.is_boolean() ? applied.get<bool>() : true);
    // The dock's variables, new at every build, hold what the controls show.
    inst->set_variable("_ui_apply_var", apply->isChecked());
    // Connected after setChecked, so building the dock does not fire the handler.
    connect(apply, &QCheckBox::toggled, this, common::guard("toggle_apply", [inst](bool on) {
                inst->update_variable("_ui_apply_var", on);
                inst->set("_node_apply", on);
            }));
    lv->addWidget(apply);
    auto* alpha_caption = new QLabel(QStringLiteral("Node Alpha"), left);
    alpha_caption->setFont(ui_font("Segoe UI", 10, false));
    lv->addWidget(alpha_caption);
    auto* alpha = new QSlider(Qt::Horizontal, left);
    alpha->setObjectName(QStringLiteral("node_alpha"));
    alpha->setRange(0, kSliderSteps);
    const Json a = inst->get("_node_alpha");
    // Alpha 0 to 1 is spread over the slider's steps, so 0.5 sits in the middle. Rounding brings a
    // stored v / kSliderSteps back to step v, where truncation could land one lower. setValue
    // clamps to the range, and as the handler is connected later, _node_alpha is not rewritten by
    // opening the dock.
    alpha->setValue(int(std::lround((a.is_number() ? a.get<double>() : 1.0) * kSliderSteps)));
    inst->set_variable("_ui_alpha_var", a.is_number() ? a.get<double>() : 1.0);
    connect(alpha, &QSlider::valueChanged, this, common::guard("update_alpha", [inst](int v) {
                inst->update_variable("_ui_alpha_var", double(v) / kSliderSteps);
                inst->set("_node_alpha", double(v) / kSliderSteps);
            }));
    lv->addWidget(alpha);
    lv->addStretch(1);
    lv->addWidget(remove);

    // This may throw while the dock is half built; script_loaded catches that and builds the dock
    // again.
    const Json schema = inst->ui_schema();
    if (schema.is_array() && !schema.empty()) {
        SchemaTarget target;
        target.get = [inst](const std::string& n) { return inst->get(n); };
        target.set = [inst](const std::string& n, const Json& v) { inst->set(n, v); };
        // fresh separates creating a variable from changing an existing one.
        target.variable = [inst](const std::string& attr, const Json& v, bool fresh) {
            fresh ? inst->set_variable(attr, v) : inst->update_variable(attr, v);
        };
        build_custom_ui(schema, target, content, host_.report_crash);
    } else {
        auto* cv = new QVBoxLayout(content);
        // A missing or empty schema ends here. The text tells a script that has get_ui_schema but
        // yields no controls from one that lacks it.
        cv->addWidget(grey_hint(content, inst->has("get_ui_schema")
                                             ? QStringLiteral("(No custom UI elements defined)")
                                             : QStringLiteral("(Unsupported Node Interface)")));
    }
}

// The selection is dropped whichever node is deleted. The tag may be a reference into
// selected_node_ itself, so it is used before the reset and not after it.
void NodeEditorWindow::delete_node(const std::string& tag) {
    engine_.graph().delete_node(tag);
    selected_node_.reset();
    canvas_->highlighted.reset();
    clear_dock();
    redraw();
}

void NodeEditorWindow::clear_all_nodes() {
    canvas_->reset_zoom();
    engine_.clear_all_nodes();
    selected_node_.reset();
    canvas_->highlighted.reset();
    // Written directly instead of being read from the engine through show_active_package.
    set_active_path("None");
    clear_dock();
    redraw();
}

void NodeEditorWindow::add_node(const QString& entry) {
    const std::string tag = engine_.graph().add_node(entry.toStdString());
    // An empty tag means that no node was added, so there is nothing to draw.
    if (tag.empty())
        return;
    // A node is added at zoom 1 about (350, 100) and then scaled to the zoom.
    if (EditorNode* n = engine_.graph().find(tag)) {
        // At zoom 0.5 a node added at (450, 300) moves to 350 + 100 * 0.5 = 400 and 100 + 200 *
        // 0.5 = 200.
        const double z = canvas_->zoom_level();
        n->x = 350 + (n->x - 350) * z;
        n->y = 100 + (n->y - 100) * z;
        // The first spot may be taken: the new box moves to the nearest free one.
        canvas_->draw_node(tag);
        // The new node is left out, since its box would always overlap itself. Nodes without a
        // drawn box are skipped.
        std::vector<QRectF> others;
        for (const auto& [t, node] : engine_.graph().nodes())
            if (t != tag)
                if (auto b = canvas_->box_of(t))
                    others.push_back(*b);
        if (auto box = canvas_->box_of(tag)) {
            // Node positions are kept in zoomed coordinates, so the gap is scaled as well (10 at
            // zoom 0.5) and the offset can be added to them directly.
            const QPointF d = free_offset(*box, others, 20 * z);
            n->x += d.x();
            n->y += d.y();
        }
    }
    // Drawn a second time because the first drawing, needed to get a box, was at the place before
    // the shift.
    canvas_->draw_node(tag);
    canvas_->draw_all_connections();
    // Without this the next showEvent would find a differing tag list and run graph_replaced,
    // which drops the zoom and the selection.
    drawn_tags_ = tags_of(engine_.graph());
}

void NodeEditorWindow::open_python_settings(const std::string& tag) {
    // The import runs off the main thread; the node and its dock follow when it ends.
    QPointer<NodeEditorWindow> self(this);
    // The callback holds a QPointer and a copy of the tag. If the window is destroyed before the
    // load ends, the pointer is null and the result is not shown.
    engine_.open_python_settings_async(tag, [self, tag](const std::string& error) {
        if (self)
            self->script_loaded(tag, error);
    });
}

void NodeEditorWindow::script_loaded(const std::string& tag, const std::string& error) {
    canvas_->draw_node(tag);
    canvas_->draw_all_connections();
    if (selected_node_ == tag)
        canvas_->set_outline(tag, kSelectOutline);
    // Shown anew: the node holds a new instance (or none).
    selected_node_.reset();
    std::string failure = error;
    try {
        select_node(tag);
    } catch (const std::exception& e) {
        // Its settings could not be built (a raising get_ui_schema): a failed
        // load like any other, and the dock shows the node as empty.
        failure = engine_.graph().script_failed(tag, e.what());
        // select_node recorded the tag before it threw. Without this second reset the next call
        // would return at once and leave the half-built dock in place.
        selected_node_.reset();
        select_node(tag);
    }
    // Reported last, when canvas and dock already show the final state. An empty text means
    // success.
    if (!failure.empty() && host_.show_plugin_error)
        host_.show_plugin_error(failure);
}

// The mode itself is a flag on the canvas; this method flips it and makes the button's colours and
// the cursor follow.
void NodeEditorWindow::toggle_wire_delete_mode() {
    canvas_->delete_wire_mode = !canvas_->delete_wire_mode;
    const bool on = canvas_->delete_wire_mode;
    btn_delete_wire_->setStyleSheet(
        QStringLiteral(
            "QPushButton{background:%1;color:%3;border:none;border-radius:6px;padding:4px "
            "8px;}QPushButton:hover{background:%2;}")
            .arg(on ? "#D4AC0D" : "#9A7D0A", on ? "#F1C40F" : "#B7950B", on ? "black" : "white"));
    canvas_->viewport()->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

// The label is read from the engine again after the call, whatever came of the save; save_pipeline
// does the same.
void NodeEditorWindow::quicksave_pipeline() {
    engine_.quicksave_pipeline();
    show_active_package();
}

void NodeEditorWindow::save_pipeline() {
    engine_.save_pipeline();
    show_active_package();
}

void NodeEditorWindow::show_active_package() {
    set_active_path(engine_.active_qand_path().empty() ? "None" : engine_.active_qand_path());
}

// The optional path is handed to the engine unchanged; the toolbar button passes none. If the load
// reports false, canvas, selection and label stay as they were.
void NodeEditorWindow::load_pipeline(const std::optional<std::string>& silent_path) {
    // The package is extracted off the main thread; the canvas follows when it arrives.
    QPointer<NodeEditorWindow> self(this);
    engine_.load_pipeline_async(silent_path, [self](bool loaded) {
        if (loaded && self)
            self->graph_replaced();
    });
}

void NodeEditorWindow::graph_replaced() {
    // A package's places are at zoom 1.
    canvas_->forget_zoom();
    // Tags can recur in the new graph. With the old selection still set, select_node would return
    // early for an equal tag and leave only the placeholder in the dock.
    selected_node_.reset();
    canvas_->highlighted.reset();
    clear_dock();
    redraw();
    show_active_package();
    // The package's last node is shown selected, its settings in the dock.
    const auto& nodes = engine_.graph().nodes();
    // Walks backwards and stops at the first node that is neither input nor output. With only
    // those two present, nothing is selected.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (it->first != kInputTag && it->first != kOutputTag) {
            common::guarded("select_node", [&] { select_node(it->first); });
            break;
        }
}

// The corner is laid out again because the label has to grow or shrink with its text.
void NodeEditorWindow::set_active_path(const std::string& path) {
    lbl_active_path_->setText(QString::fromStdString(path));
    place_corner_controls();
}

// Without a callback the label reads "0.0 FPS"; a rate of 59.94 is shown as "59.9 FPS".
void NodeEditorWindow::update_fps_display() {
    const double fps = host_.current_fps ? host_.current_fps() : 0.0;
    fps_label_->setText(QString::number(fps, 'f', 1) + QStringLiteral(" FPS"));
    fps_label_->adjustSize();
}

void NodeEditorWindow::open_node_help() {
    // Each call opens a new help window, which deletes itself on closing.
    auto* w = new QWidget(this, Qt::Window | Qt::WindowStaysOnTopHint);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("Instructions & Help: Node Editor"));
    // Beside the editor, but kept on its screen (a 1600-px-wide screen has no
    // room to the right of an editor in its middle).
    QRect place(x() + frameGeometry().width() + 15, y(), 800, 600);
    // On a screen 1600 wide, an editor 810 wide at x = 395 puts the help at 1220, with its right
    // edge at 2019. Moving that edge to 1599 brings the left one to 800.
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        place.setSize(place.size().boundedTo(avail.size()));
        if (place.right() > avail.right())
            place.moveRight(avail.right());
        if (place.bottom() > avail.bottom())
            place.moveBottom(avail.bottom());
        // Done last, for an editor that lies partly left of or above the screen. The size was
        // already cut to the available area, so this cannot push the far edges out again.
        place.moveLeft(std::max(place.left(), avail.left()));
        place.moveTop(std::max(place.top(), avail.top()));
    }
    w->setGeometry(place);
    w->setStyleSheet(QStringLiteral("background:#242221;"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(20, 20, 20, 20);
    auto* text = new QTextEdit(w);
    text->setStyleSheet(QStringLiteral("background:#1A1818;color:lightgray;"));
    text->setFont(ui_font("Verdana", 11, false));
    v->addWidget(text);
    QString html = QStringLiteral("<p style='font-family:\"Segoe UI\";font-size:14pt;font-weight:"
                                  "bold;color:#D4AC0D'>Instructions &amp; Help: Node Editor</p>");
    constexpr const char* kHelpFile = "Instructions_Help_Node_editor.txt";
    std::filesystem::path path =
        (host_.appdata_path.empty() ? std::filesystem::path(".") : host_.appdata_path) / kHelpFile;
    std::error_code ec;
    // The data folder's file comes first, then the first shipped folder that has one; once path
    // exists, later folders are passed over. With the error_code overloads a failing lookup counts
    // as not found instead of throwing.
    for (const auto& folder : host_.shipped_texts)
        if (!std::filesystem::exists(path, ec) && std::filesystem::exists(folder / kHelpFile, ec))
            path = folder / kHelpFile;
    const QString file = QString::fromStdString(path.string());
    auto error = [](const QString& t) {
        return QStringLiteral("<p style='font-family:\"Segoe UI\";font-size:12pt;font-weight:bold;"
                              "color:#E67E22'>%1</p>")
            .arg(t.toHtmlEscaped());
    };
    QFile f(file);
    if (!f.exists()) {
        html += error(QStringLiteral(
            "Instructions and Help file, Instructions_Help_Node_editor.txt, is missing..."));
    } else if (!f.open(QIODevice::ReadOnly)) {
        html += error(QStringLiteral("Error reading file: ") + f.errorString());
    } else {
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // The first four lines of the file are not shown, so a five-line text yields only its
        // fifth line and a shorter one leaves just the heading. Escaping keeps the text from being
        // read as HTML.
        if (lines.size() > 4)
            html += QStringLiteral("<pre style='font-family:Verdana;white-space:pre-wrap'>%1</pre>")
                        .arg(lines.mid(4).join(QLatin1Char('\n')).toHtmlEscaped());
    }
    text->setHtml(html);
    text->setReadOnly(true);
    w->show();
}

// The rebuild and the tag list belong together, since showEvent relies on drawn_tags_ matching the
// canvas.
void NodeEditorWindow::redraw() {
    canvas_->rebuild();
    drawn_tags_ = tags_of(engine_.graph());
}

void NodeEditorWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A package restored while the editor was hidden (or not yet made).
    if (tags_of(engine_.graph()) != drawn_tags_)
        graph_replaced();
}

// Ignoring the event keeps the window alive, so its selection, zoom and dock are still there when
// it is shown again.
void NodeEditorWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

void NodeEditorWindow::save_node_geom() {
    if (!geometry_ready_ || !host_.set_node_editor_geometry)
        return;
    // pos() includes the window frame and size() does not, just as move() and resize() take them,
    // so a saved geometry comes back without drifting.
    host_.set_node_editor_geometry(geometry_text(QRect(pos(), size())));
}

void NodeEditorWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    save_node_geom();
}

void NodeEditorWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    save_node_geom();
}

} // namespace lumivane::node_editor
