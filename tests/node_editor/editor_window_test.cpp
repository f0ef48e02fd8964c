/*
 * Drives the node editor as a user would, through canvas gestures, dock widgets and window calls,
 * then checks the engine's graph, the drawn items and what was published. Most window tests build
 * an Editor, which ties a recording engine and its settings to one window. Nodes are found by tag
 * and reached through the centre of their drawn box, so a test that zooms or drags asks for the
 * centre again. Script imports and package loads end off the main thread, and those tests run the
 * event loop until the result is in. Schema widgets, the error window and the zoom and geometry
 * functions are tested without an Editor.
 */
#include "comma_locale.h"
#include "engine_fixture.h"
#include "node_editor/editor_canvas.h"
#include "node_editor/editor_window.h"
#include "node_editor/error_window.h"
#include "node_editor/schema_widgets.h"
#include "platform/window_geometry.h"
#include "responsiveness.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <set>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace lumivane;
using namespace lumivane::node_editor;

namespace {

// The hooks keep both pointers, so the settings and the string must outlive the engine. The string
// is read when the dialog is asked for, so a test changes it to choose the file for the next load.
EngineHooks engine_hooks(Json* settings, std::string* chosen) {
    EngineHooks h;
    h.saved_settings = settings;
    h.file_dialog = [chosen](const FileRequest&) { return *chosen; };
    return h;
}

// Member order matters here: the engine is built from `rec`, `settings` and `chosen_file`, which
// therefore come first. The window is declared last so that it is destroyed before the engine and
// the error list it refers to.
struct Editor {
    test::GraphRecorder rec;
    Json settings = Json{{"Script_Trust_Accepted", true}};
    std::string chosen_file;
    PipelineEngine engine{rec.hooks(), engine_hooks(&settings, &chosen_file)};
    std::vector<std::string> errors;
    std::unique_ptr<NodeEditorWindow> window;
    Editor() {
        EditorHost host;
        // Plugin errors are collected in order instead of being shown, so tests can count them and
        // read their text. The callback holds `this`, so an Editor has to stay where it was built.
        host.show_plugin_error = [this](const std::string& t) { errors.push_back(t); };
        window = std::make_unique<NodeEditorWindow>(engine, std::move(host));
        window->resize(810, 700);
        QApplication::processEvents();
    }
    EditorCanvas& canvas() { return *window->canvas(); }
    PipelineGraph& graph() { return engine.graph(); }
    // The tag must belong to a drawn node, as the box is dereferenced unchecked. The point is in
    // scene coordinates and goes stale once the node moves or the zoom changes.
    QPointF centre(const std::string& tag) { return canvas().box_of(tag)->center(); }
    // The double click on a script node; the import off the main thread has
    // ended when this returns.
    void open_script(const std::string& tag) {
        canvas().on_double_click(centre(tag));
        test::GapMeter meter;
        // This waits for the import to end, not for it to succeed; callers look at `errors` or the
        // node's instance for that.
        EXPECT_TRUE(meter.spin_until([&] { return !engine.importing(); }));
    }
    std::vector<std::string> prev(const std::string& tag) {
        return graph().find(tag)->prev.as_list();
    }
    std::vector<std::string> next(const std::string& tag) {
        return graph().find(tag)->next.as_list();
    }
    // One complete right-drag. The canvas picks both ends from the points given, not from the
    // tags, so nodes that lie close together should be moved apart first.
    void wire(const std::string& from, const std::string& to) {
        canvas().start_wire(centre(from));
        canvas().drag_wire(centre(to));
        canvas().end_wire(centre(to));
    }
    // A drawn wire carries a shared "connection" tag and its own "wire|from|to" tag, and the
    // second is collected. Sorting makes the result independent of drawing order.
    std::vector<std::string> wire_tags() {
        std::vector<std::string> out;
        for (QGraphicsItem* i : canvas().items_tagged(QStringLiteral("connection")))
            for (const QString& t : EditorCanvas::tags_of(i))
                if (t.startsWith(QStringLiteral("wire|")))
                    out.push_back(t.toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The search is recursive and joins the texts with "|", so an exact match with a single caption
// also shows that no other label is left in the widget.
QString label_texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        out << l->text();
    return out.join(QStringLiteral("|"));
}

} // namespace

TEST(EditorCanvas, ZoomStepsWidthsAndCaptionSizes) {
    double z = 1.0;
    int in = 0;
    // zoom_step returns nothing at a limit, which ends the loop. The figures match steps of 1.1:
    // eleven give 1.1^11 = 2.853, and twelve outward from 1 give 1.1^-12 = 0.3186.
    while (auto next = zoom_step(z, +1)) {
        z = *next;
        ++in;
    }
    EXPECT_EQ(in, 11);
    EXPECT_NEAR(z, 2.853, 1e-3);
    // Caption sizes fit a base of 9 and a wrap width of 90 at zoom 1, rounded down: 9 * 2.853 =
    // 25.7 gives 25, and further below 90 * 0.3186 = 28.7 gives 28.
    EXPECT_EQ(caption_font_size(z), 25);
    EXPECT_EQ(caption_wrap_width(z), 256);
    for (int i = 0; i < 11; ++i)
        z = *zoom_step(z, -1);
    EXPECT_NEAR(z, 1.0, 1e-12);
    int out = 0;
    while (auto next = zoom_step(z, -1)) {
        z = *next;
        ++out;
    }
    EXPECT_EQ(out, 12);
    EXPECT_NEAR(z, 0.3186, 1e-4);
    EXPECT_EQ(caption_font_size(z), 2);
    EXPECT_EQ(caption_wrap_width(z), 28);
    // A direction of 0 is no step at all, even in the middle of the range.
    EXPECT_FALSE(zoom_step(1.0, 0));
    // The widths fit three times the zoom, rounded down: 0.5 gives 1.5 and so 1, 2.85 gives 8.55
    // and so 8. Rounding to nearest would fail both.
    const std::vector<std::pair<double, int>> widths = {{0.5, 1}, {0.75, 2}, {1.0, 3}, {2.85, 8}};
    for (auto [zoom, w] : widths)
        EXPECT_EQ(wire_width(zoom), w) << zoom;
}

TEST(EditorWindow, PlacementAndGeometryText) {
    // The editor goes 20 to the right of the given rectangle, 100 + 600 + 20 = 720, at three
    // quarters of its height, 675. Both bottoms meet at 950, hence the top at 275. A height of 533
    // gives 399.75, cut to 399.
    EXPECT_EQ(editor_placement(QRect(100, 50, 600, 900)), QRect(720, 275, 810, 675));
    EXPECT_EQ(editor_placement(QRect(0, 0, 600, 533)).height(), 399);
    EXPECT_EQ(geometry_text(QRect(720, 275, 810, 675)), "810x675+720+275");
    EXPECT_EQ(parse_geometry("810x675+720+275"), QRect(720, 275, 810, 675));
    // A negative offset keeps the plus sign in front of its own minus.
    EXPECT_EQ(parse_geometry("810x675+-5+20"), QRect(-5, 20, 810, 675));
    EXPECT_FALSE(parse_geometry(""));
    EXPECT_FALSE(parse_geometry("810x675"));
    // Numbers beyond what a screen holds are no geometry (their sum would overflow).
    for (const char* bad :
         {"2147483647x2147483647+2147483647+2147483647", "99999999999x5+1+1", "5x5+99999999999+1"})
        EXPECT_FALSE(parse_geometry(bad)) << bad;
}

// A stored geometry larger than the screens is cut to them when applied.
TEST(EditorWindow, AStoredGeometryBeyondTheScreensIsCutToThem) {
    test::GraphRecorder rec;
    Json settings = Json::object();
    std::string chosen;
    PipelineEngine engine{rec.hooks(), engine_hooks(&settings, &chosen)};
    EditorHost host;
    host.node_editor_geometry = [] { return std::optional<std::string>("810x99999+70000+3"); };
    NodeEditorWindow window(engine, std::move(host));
    // Lets the event loop run, so the window's position and size have settled before they are
    // read.
    QTest::qWait(100);
    const QRect screens = platform::screens_area();
    // With an empty screen area the two checks below would say nothing about the cut.
    ASSERT_FALSE(screens.isEmpty());
    // Height 99999 and x 70000 are the parts out of range, and each is covered by one check.
    EXPECT_LE(window.height(), screens.height());
    EXPECT_TRUE(screens.contains(window.pos()));
}

// Added nodes never cover one another: the first keeps its spot, the rest
// move down, then right, to the nearest free one; a zoom scales the same rule.
TEST(EditorWindow, AddedNodesDoNotCoverOthers) {
    for (const bool zoomed : {false, true}) {
        SCOPED_TRACE(zoomed ? "zoomed in" : "zoom 1");
        Editor e;
        if (zoomed)
            ASSERT_TRUE(e.canvas().on_zoom(+1, QPointF(0, 0)));
        const double z = e.canvas().zoom_level();
        e.window->add_node(QStringLiteral("Standard Filter"));
        // The first node gets the same coordinates in both passes; this spot is not scaled with
        // the zoom.
        EXPECT_DOUBLE_EQ(e.graph().find("group_python_1")->x, 350);
        EXPECT_DOUBLE_EQ(e.graph().find("group_python_1")->y, 100);
        const char* kinds[] = {"Mix Node", "Standard Filter", "AI Background Layer"};
        for (int i = 0; i < 9; ++i)
            e.window->add_node(QString::fromLatin1(kinds[i % 3]));
        std::vector<std::pair<std::string, QRectF>> boxes;
        for (const auto& [tag, node] : e.graph().nodes())
            boxes.emplace_back(tag, *e.canvas().box_of(tag));
        // The input and output nodes, the first filter and the nine added in the loop.
        ASSERT_EQ(boxes.size(), 12u);
        for (size_t a = 0; a < boxes.size(); ++a)
            for (size_t b = a + 1; b < boxes.size(); ++b)
                EXPECT_FALSE(boxes[a].second.intersects(boxes[b].second))
                    << boxes[a].first << " covers " << boxes[b].first;
        // The second goes straight below the first, to the nearest free spot.
        const QRectF first = *e.canvas().box_of("group_python_1");
        // The number in a tag runs on across node kinds, so the mix node added after
        // group_python_1 is number 2.
        const QRectF second = *e.canvas().box_of("group_mix_2");
        // The nodes are lined up by their centres, not their left edges, which matters because the
        // kinds may differ in width.
        EXPECT_NEAR(second.left(), first.center().x() - second.width() / 2, 1e-6);
        EXPECT_GT(second.top(), first.bottom());
        // The upper bound shows that the nearest free spot was taken. It grows with the zoom
        // because the gap does.
        EXPECT_LT(second.top(), first.bottom() + 30 * z);
    }
}

TEST(EditorWindow, AddingAndWiringByRightDrag) {
    Editor e;
    e.window->add_node(QStringLiteral("Standard Filter"));
    // The first node added is linked in between input and output, and no direct wire between those
    // two remains.
    EXPECT_EQ(e.wire_tags(), (std::vector<std::string>{"wire|group_input|group_python_1",
                                                       "wire|group_python_1|group_output"}));
    e.window->add_node(QStringLiteral("Mix Node"));
    EXPECT_EQ(e.wire_tags().size(), 2u); // the second node has no links
    // Move the mix node away so the drags find it.
    e.canvas().on_press_left(e.centre("group_mix_2"));
    e.canvas().on_drag_left(e.centre("group_mix_2") + QPointF(0, 150));
    e.wire("group_input", "group_mix_2");
    e.wire("group_python_1", "group_mix_2");
    // Inputs are listed in the order they were wired, and the mix node keeps both.
    EXPECT_EQ(e.prev("group_mix_2"), (std::vector<std::string>{"group_input", "group_python_1"}));
    // Linking into the output replaces its input: python's wire to it goes.
    e.wire("group_mix_2", "group_output");
    EXPECT_EQ(e.prev("group_output"), std::vector<std::string>{"group_mix_2"});
    EXPECT_TRUE(e.next("group_python_1") == std::vector<std::string>{"group_mix_2"});
    EXPECT_EQ(e.wire_tags(), (std::vector<std::string>{"wire|group_input|group_mix_2",
                                                       "wire|group_input|group_python_1",
                                                       "wire|group_mix_2|group_output",
                                                       "wire|group_python_1|group_mix_2"}));
    // A release on empty canvas or on the source changes nothing.
    const auto before = e.wire_tags();
    e.canvas().start_wire(e.centre("group_input"));
    e.canvas().end_wire(QPointF(5000, 5000));
    e.canvas().start_wire(e.centre("group_input"));
    e.canvas().end_wire(e.centre("group_input"));
    EXPECT_EQ(e.wire_tags(), before);
    // Both kinds of fruitless release have to take away the provisional line as well.
    EXPECT_EQ(e.canvas().drag_data().temp_line, nullptr);
}

// Each link is stored twice, in the source's `next` and in the target's `prev`. Random edits try
// to make the two sides disagree, and the whole graph is checked after every step.
TEST(EditorWindow, RandomEditsKeepTheLinksMutualLimitedAndUnique) {
    Editor e;
    // The fixed seed repeats the same edits on each run, so a reported step number can be reached
    // again.
    std::mt19937 rng(7);
    const char* kinds[] = {"Standard Filter", "Mix Node", "AI Background Layer"};
    for (int step = 0; step < 300; ++step) {
        // Collected anew in each step because edits add and remove nodes. The list is not empty,
        // since input and output are never deleted below.
        std::vector<std::string> tags;
        for (const auto& [t, n] : e.graph().nodes())
            tags.push_back(t);
        auto pick = [&] { return tags[rng() % tags.size()]; };
        switch (rng() % 6) {
        case 0:
            // The limit counts input and output too, so there are at most seven added nodes at a
            // time.
            if (tags.size() < 9)
                e.window->add_node(QString::fromLatin1(kinds[rng() % 3]));
            break;
        // Two of the six cases make wires. Both ends are picked freely, so a node may be linked to
        // itself or the same pair linked again, and the graph has to cope with either.
        case 1:
        case 2: {
            const std::string a = pick(), b = pick();
            e.canvas().start_wire(e.centre(a));
            e.canvas().end_wire(e.centre(b));
            break;
        }
        case 3: {
            const std::string t = pick();
            if (t != kInputTag && t != kOutputTag)
                e.window->delete_node(t);
            break;
        }
        case 4: {
            // Spread the nodes so the drags reach the one meant.
            const std::string t = pick();
            e.canvas().on_press_left(e.centre(t));
            e.canvas().on_drag_left(e.centre(t) +
                                    QPointF(double(rng() % 400) - 200, double(rng() % 400) - 200));
            break;
        }
        default: {
            const std::string a = pick();
            const auto n = e.next(a);
            if (!n.empty())
                e.graph().remove_wire(a, n[rng() % n.size()]);
            break;
        }
        }
        for (const auto& [tag, node] : e.graph().nodes()) {
            const auto prev = node.prev.as_list(), next = node.next.as_list();
            // A mix node takes up to two inputs, any other node one. Outgoing links have no limit
            // here.
            EXPECT_LE(prev.size(), node.type == "Mix" ? 2u : 1u) << tag;
            for (const auto* list : {&prev, &next}) {
                std::set<std::string> seen(list->begin(), list->end());
                // A set drops repeats, so equal sizes mean that no link is listed twice; the next
                // check rules out a node linked to itself.
                EXPECT_EQ(seen.size(), list->size()) << tag;
                EXPECT_EQ(seen.count(tag), 0u) << tag;
            }
            for (const auto& n : next) {
                // A link to a node that was deleted would show up here. The assertion has to come
                // before the dereference below.
                ASSERT_NE(e.graph().find(n), nullptr) << n;
                EXPECT_TRUE(e.graph().find(n)->prev.contains(tag)) << tag << "->" << n;
            }
            for (const auto& p : prev) {
                ASSERT_NE(e.graph().find(p), nullptr) << p;
                EXPECT_TRUE(e.graph().find(p)->next.contains(tag)) << p << "->" << tag;
            }
        }
        // EXPECT failures do not end a test by themselves. Stopping here names the first step that
        // broke a rule, rather than repeating the damage for the rest of the 300.
        if (testing::Test::HasFailure())
            FAIL() << "at step " << step;
    }
}

TEST(EditorWindow, SelectionDraggingAndPanning) {
    Editor e;
    e.window->add_node(QStringLiteral("Standard Filter"));
    // A press far from everything takes the nearest node.
    e.canvas().on_press_left(QPointF(90, 400));
    EXPECT_EQ(e.window->selected_node(), "group_input");
    // From (90, 400) to (100, 420) is a move of 10 and 20, which takes the node from 100, 100 to
    // 110, 120.
    e.canvas().on_drag_left(QPointF(100, 420));
    EXPECT_DOUBLE_EQ(e.graph().find("group_input")->x, 110);
    EXPECT_DOUBLE_EQ(e.graph().find("group_input")->y, 120);
    // The wire follows the box.
    const QRectF box = *e.canvas().box_of("group_input");
    auto wires = e.canvas().items_tagged(QStringLiteral("wire|group_input|group_python_1"));
    ASSERT_EQ(wires.size(), 1u);
    // Element 0 of the path is the wire's start, which sits on the right edge of the source's box.
    EXPECT_NEAR(static_cast<QGraphicsPathItem*>(wires[0])->path().elementAt(0).x, box.right(),
                1e-9);

    // A press where a wire is nearest selects nothing and drags nothing.
    const QPointF on_wire = static_cast<QGraphicsPathItem*>(wires[0])->path().pointAtPercent(0.5);
    e.canvas().on_press_left(on_wire);
    // The selection is still the one from the first press, and the drag that follows leaves its
    // node where it was.
    EXPECT_EQ(e.window->selected_node(), "group_input");
    e.canvas().on_drag_left(on_wire + QPointF(50, 50));
    EXPECT_DOUBLE_EQ(e.graph().find("group_input")->x, 110);

    // After a middle-drag pan a click on a node still selects it.
    e.window->show();
    QApplication::processEvents();
    QWidget* vp = e.canvas().viewport();
    QTest::mousePress(vp, Qt::MiddleButton, {}, QPoint(400, 200));
    // Built by hand so that it carries the middle button as held while no button changes, as in a
    // real drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 150), vp->mapToGlobal(QPointF(300, 150)),
                     Qt::NoButton, Qt::MiddleButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::MiddleButton, {}, QPoint(300, 150));
    // The pointer went 100 left and 50 up, so the view's top left corner now shows scene point
    // (100, 50).
    EXPECT_EQ(e.canvas().mapToScene(QPoint(0, 0)), QPointF(100, 50));
    // The click is given in view coordinates, so it finds the node only if the canvas takes the
    // pan into account when turning it into a scene point.
    const QPoint at = e.canvas().mapFromScene(e.centre("group_output"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, at);
    EXPECT_EQ(e.window->selected_node(), "group_output");
    // A zoom redraws the nodes; the selection keeps its outline.
    ASSERT_TRUE(e.canvas().on_zoom(+1, QPointF(0, 0)));
    // The comparison works both ways: the selected node must have the highlight colour and the
    // others must not.
    for (QGraphicsItem* i : e.canvas().items_tagged(QStringLiteral("node_bg")))
        EXPECT_EQ(static_cast<QAbstractGraphicsShapeItem*>(i)->pen().color().name().toUpper() ==
                      QStringLiteral("#F1C40F"),
                  EditorCanvas::tag_from_item(i) == "group_output");
}

TEST(EditorWindow, DockVariants) {
    Editor e;
    // The same frame serves all selections and only its contents are replaced, so this pointer is
    // good for the whole test.
    QFrame* dock = e.window->plugin_dock();
    EXPECT_EQ(label_texts(dock), "Select a node to view its settings.");
    e.window->select_node("group_input");
    EXPECT_EQ(label_texts(dock), "Input Node Selected");
    e.window->select_node("group_output");
    EXPECT_EQ(label_texts(dock), "Output Node Selected");
    e.window->add_node(QStringLiteral("Standard Filter"));
    e.window->select_node("group_python_1");
    EXPECT_TRUE(label_texts(dock).contains(QStringLiteral("Empty Node")));
    EXPECT_TRUE(
        label_texts(dock).contains(QStringLiteral("Double-click node to load a Python script.")));
    EXPECT_EQ(dock->findChildren<QSlider*>().size(), 0);
    // The old selection gets its own outline back.
    EXPECT_EQ(static_cast<QAbstractGraphicsShapeItem*>(
                  e.canvas().items_tagged(QStringLiteral("node_bg"))[1])
                  ->pen()
                  .color()
                  .name(QColor::HexRgb)
                  .toUpper(),
              QStringLiteral("#5DADE2"));

    e.window->add_node(QStringLiteral("Mix Node"));
    e.window->select_node("group_mix_2");
    EXPECT_TRUE(label_texts(dock).contains(QStringLiteral("Mix Node")));
    auto* a = dock->findChild<QSlider*>(QStringLiteral("channel_a"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(dock->findChild<QSlider*>(QStringLiteral("channel_b")), nullptr);
    // The slider spans 0 to 1 in kSliderSteps steps, so a quarter of them is 0.25. The value has
    // to arrive both in the attribute read by name and in the instance's params.
    a->setValue(kSliderSteps / 4);
    auto inst = e.graph().find("group_mix_2")->instance;
    EXPECT_DOUBLE_EQ(inst->get("channel_a").get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(inst->params().channel_a, 0.25);
    dock->findChild<QSlider*>(QStringLiteral("node_alpha"))->setValue(0);
    EXPECT_DOUBLE_EQ(inst->params().alpha, 0.0);
    dock->findChild<QCheckBox*>(QStringLiteral("apply_filter"))->setChecked(false);
    EXPECT_FALSE(inst->params().apply);
    // Selecting the same node again keeps the dock's widgets.
    QSlider* same = dock->findChild<QSlider*>(QStringLiteral("channel_a"));
    e.window->select_node("group_mix_2");
    EXPECT_EQ(dock->findChild<QSlider*>(QStringLiteral("channel_a")), same);

    // Deleting the selected node also clears the selection, and the dock returns to its opening
    // text.
    e.window->delete_node("group_mix_2");
    EXPECT_FALSE(e.window->selected_node());
    EXPECT_EQ(label_texts(dock), "Select a node to view its settings.");
}

TEST(SchemaWidgets, LayoutAndWriteBack) {
    std::map<std::string, Json> attrs{{"size", 3}, {"mode", "b"}};
    std::vector<std::pair<std::string, Json>> writes;
    SchemaTarget t;
    // A missing attribute comes back as null JSON, which lets the schema's "default" apply. Writes
    // are only recorded and `attrs` stays as it is, so a later build starts from what the test put
    // there.
    t.get = [&](const std::string& n) { return attrs.count(n) ? attrs[n] : Json(); };
    t.set = [&](const std::string& n, const Json& v) { writes.emplace_back(n, v); };
    std::vector<std::string> reports;
    QWidget panel;
    const Json schema = Json::parse(R"([
        {"name": "size", "label": "Size", "type": "slider", "min": 1, "max": 5, "default": 2},
        {"name": "on", "label": "On", "type": "switch", "default": true},
        {"name": "mode", "type": "dropdown", "options": ["a", "b", 3], "row": 7},
        {"name": "txt", "type": "text", "default": 12},
        {"name": "col", "type": "color", "default": "red"},
        {"type": "label", "label": "Hello"},
        {"type": "gap", "size": 33},
        {"type": "slider", "label": "No name"},
        {"name": "odd", "type": "spinner"}
    ])");
    build_custom_ui(schema, t, &panel, [&](const std::string& r) { reports.push_back(r); });

    auto* grid =
        static_cast<QGridLayout*>(panel.findChild<QWidget*>(QStringLiteral("controls"))->layout());
    // A control may sit inside wrapper widgets, so this climbs to the ancestor placed directly in
    // the grid and returns its row and column span.
    auto row_of = [&](QWidget* w) {
        while (w && w->parentWidget() != grid->parentWidget())
            w = w->parentWidget();
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(w), &r, &c, &rs, &cs);
        return std::pair{r, cs};
    };
    auto* size = panel.findChild<QSlider*>(QStringLiteral("size"));
    auto* on = panel.findChild<QCheckBox*>(QStringLiteral("on"));
    auto* mode = panel.findChild<QComboBox*>(QStringLiteral("mode"));
    auto* txt = panel.findChild<QLineEdit*>(QStringLiteral("txt"));
    ASSERT_TRUE(size && on && mode && txt);
    // Rows count the items without "row" only; every control spans 4 columns.
    EXPECT_EQ(row_of(size), (std::pair{0, 4}));
    EXPECT_EQ(row_of(on), (std::pair{1, 4}));
    EXPECT_EQ(row_of(mode), (std::pair{7, 4}));
    EXPECT_EQ(row_of(txt), (std::pair{2, 4}));
    // Counting without "mode", the items are size 0, on 1, txt 2, col 3, the label 4 and the gap
    // 5, so the height belongs to row 5.
    EXPECT_EQ(grid->rowMinimumHeight(5), 33);
    // Start values: the attribute wins over "default"; building writes nothing.
    EXPECT_EQ(size->value(), kSliderSteps / 2);
    EXPECT_TRUE(on->isChecked());
    EXPECT_EQ(mode->currentText(), QStringLiteral("b"));
    // An option given as a number is shown as its text.
    EXPECT_EQ(mode->itemText(2), QStringLiteral("3"));
    EXPECT_EQ(txt->text(), QStringLiteral("12"));
    EXPECT_TRUE(label_texts(&panel).contains(QStringLiteral("#FFFFFF"))); // "red" is no hex
    EXPECT_TRUE(label_texts(&panel).contains(QStringLiteral("Hello")));
    EXPECT_TRUE(writes.empty());
    // The nameless slider is reported, its caption kept; the unknown type builds nothing.
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(reports[0].rfind("Error building 'Unknown' UI element: ", 0), 0u);
    EXPECT_TRUE(label_texts(&panel).contains(QStringLiteral("No name")));

    // Three quarters of the way from 1 to 5 is 4. It is written as a float although the schema's
    // limits are whole numbers.
    size->setValue(kSliderSteps * 3 / 4);
    on->setChecked(false);
    // Emits the signal a user's pick would send. The current index does not change, so the "a"
    // written comes from the index in the signal, not from the text on show.
    mode->activated(0);
    QTest::keyClicks(txt, "x");
    QTest::keyClick(txt, Qt::Key_Left); // a key that changes nothing writes all the same
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].first, "size");
    EXPECT_TRUE(writes[0].second.is_number_float());
    EXPECT_DOUBLE_EQ(writes[0].second.get<double>(), 4.0);
    EXPECT_EQ(writes[1], (std::pair<std::string, Json>{"on", false}));
    EXPECT_EQ(writes[2], (std::pair<std::string, Json>{"mode", "a"}));
    EXPECT_EQ(writes[3], (std::pair<std::string, Json>{"txt", "12x"}));
    EXPECT_EQ(writes[4], (std::pair<std::string, Json>{"txt", "12x"}));

    // A stored value outside the options is shown, and the box stays a choice.
    attrs["mode"] = "zzz";
    // The schema still holds the nameless slider, so this also needs a missing report function to
    // be accepted. The rebuild replaces the widgets, and the old `mode` pointer has to be looked
    // up again.
    build_custom_ui(schema, t, &panel, nullptr);
    mode = panel.findChild<QComboBox*>(QStringLiteral("mode"));
    ASSERT_TRUE(mode);
    EXPECT_FALSE(mode->isEditable());
    EXPECT_EQ(mode->currentIndex(), -1);
    EXPECT_EQ(mode->placeholderText(), QStringLiteral("zzz"));
    // The stored value is only a placeholder and is not added to the options.
    EXPECT_EQ(mode->count(), 3);

    // A second build replaces the first.
    build_custom_ui(Json::array(), t, &panel, nullptr);
    // No events are processed in between, so the old controls must be out of the panel by the time
    // the build returns.
    EXPECT_EQ(panel.findChild<QSlider*>(QStringLiteral("size")), nullptr);
}

// Schema numbers given as text are read as the script wrote them, also under
// a comma-decimal locale: a slider from "0.5" to "1.5" at 1.0 sits half way.
TEST(SchemaWidgets, NumbersAsTextIgnoreTheUsersLocale) {
    lumivane::test::CommaDecimalLocale comma;
    LUMIVANE_REQUIRE_COMMA_LOCALE(comma);
    SchemaTarget t;
    // The current value is text as well, so all three numbers of the slider go through the same
    // reading.
    t.get = [](const std::string&) { return Json("1.0"); };
    t.set = [](const std::string&, const Json&) {};
    QWidget panel;
    build_custom_ui(Json::parse(R"([{"name": "level", "type": "slider", "min": "0.5",
                                     "max": "1.5"}])"),
                    t, &panel, nullptr);
    auto* level = panel.findChild<QSlider*>(QStringLiteral("level"));
    ASSERT_TRUE(level);
    // (1.0 - 0.5) / (1.5 - 0.5) is one half. A reading that follows the comma locale would stop at
    // the dots and get 0, 1 and 1, which puts the slider at its far end.
    EXPECT_EQ(level->value(), kSliderSteps / 2);
}

// Panning moves the drawing, not the controls in the canvas's corners.
TEST(EditorWindow, PanningLeavesTheCornerControlsInTheirCorners) {
    Editor e;
    e.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.window.get()));
    QWidget* vp = e.canvas().viewport();
    QPushButton* clear_all = nullptr;
    for (auto* b : vp->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Clear ALL"))
            clear_all = b;
    ASSERT_TRUE(clear_all);
    std::vector<std::pair<QWidget*, QPoint>> before;
    // Positions are relative to the parent, so only direct children of the viewport can show a
    // shift; anything nested moves along with its parent.
    for (auto* w : vp->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        before.emplace_back(w, w->pos());
    const QPoint start(300, 300);
    QTest::mousePress(vp, Qt::MiddleButton, {}, start);
    QMouseEvent drag(QEvent::MouseMove, QPointF(start + QPoint(-150, -120)),
                     vp->mapToGlobal(QPointF(start + QPoint(-150, -120))), Qt::NoButton,
                     Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drag);
    QTest::mouseRelease(vp, Qt::MiddleButton, {}, start + QPoint(-150, -120));
    QApplication::processEvents();
    // Without an actual pan the position checks below would pass for no reason.
    ASSERT_NE(e.canvas().horizontalScrollBar()->value(), 0) << "the view panned";
    for (const auto& [w, pos] : before)
        EXPECT_EQ(w->pos(), pos) << w->metaObject()->className();
    EXPECT_TRUE(vp->rect().contains(clear_all->geometry()));
}

// After a package load the last node of the package is selected and its
// settings fill the dock.
TEST(EditorWindow, APackageLoadSelectsItsLastNode) {
    // Declared first, so the folder holding the package and the engine's app data outlives the
    // engine and the window.
    test::TempDir dir;
    test::GraphRecorder rec;
    Json settings = Json{{"Qand_Trust_Accepted", true}};
    std::string chosen;
    EngineHooks hooks = engine_hooks(&settings, &chosen);
    hooks.appdata_path = dir.path();
    PipelineEngine engine{rec.hooks(), hooks};
    NodeEditorWindow window(engine, EditorHost{});
    window.add_node(QStringLiteral("Mix Node"));
    window.add_node(QStringLiteral("Mix Node"));
    const std::string file = (dir.path() / "two.qand").string();
    ASSERT_TRUE(engine.save_pipeline(file, true));
    // Leaves only input and output. With the two mix nodes still there the wait below would see
    // four nodes at once and end before the package arrived.
    window.clear_all_nodes();
    window.load_pipeline(file);
    // The package is read off the main thread; the graph follows when it arrives.
    QTest::qWaitFor([&] { return engine.graph().nodes().size() == 4u; }, 10000);
    // The result of the wait is not used; a timeout shows up here.
    ASSERT_EQ(engine.graph().nodes().size(), 4u);
    EXPECT_EQ(window.selected_node(), std::optional<std::string>("group_mix_2"));
}

TEST(EditorWindow, WireCut) {
    Editor e;
    e.window->add_node(QStringLiteral("Standard Filter"));
    // Gives the middle of a wire. A wire that is not drawn gives a point far outside, so the click
    // hits nothing and a later check fails instead of an empty list being indexed.
    auto wire = [&](const char* tag) {
        auto items = e.canvas().items_tagged(QString::fromLatin1(tag));
        return items.empty()
                   ? QPointF(-1e5, -1e5)
                   : static_cast<QGraphicsPathItem*>(items[0])->path().pointAtPercent(0.5);
    };
    const QPointF mid = wire("wire|group_input|group_python_1");
    // Off: nothing is cut.
    e.canvas().on_canvas_click_delete(mid);
    EXPECT_EQ(e.wire_tags().size(), 2u);
    e.window->toggle_wire_delete_mode();
    EXPECT_TRUE(e.canvas().delete_wire_mode);
    // Within 8 units of the wire: that one wire goes, both sides of the link.
    e.canvas().on_canvas_click_delete(mid + QPointF(0, 7));
    EXPECT_EQ(e.wire_tags(), std::vector<std::string>{"wire|group_python_1|group_output"});
    EXPECT_TRUE(e.prev("group_python_1").empty());
    EXPECT_TRUE(e.next("group_input").empty());
    // Farther off, or on a node: nothing.
    const QPointF other = wire("wire|group_python_1|group_output");
    e.canvas().on_canvas_click_delete(other + QPointF(0, 20));
    e.canvas().on_canvas_click_delete(e.centre("group_output"));
    EXPECT_EQ(e.wire_tags().size(), 1u);
    e.window->toggle_wire_delete_mode();
    EXPECT_FALSE(e.canvas().delete_wire_mode);
}

TEST(ErrorWindow, OneAtATime) {
    // A QPointer turns null when its widget is destroyed, which is how a closed window frees the
    // slot for the next error.
    QPointer<QWidget> slot;
    EXPECT_TRUE(show_plugin_error(slot, nullptr, "first"));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->windowTitle(), QStringLiteral("Plugin Crash Report"));
    // While a window is open the second error is turned away and the first text stays.
    EXPECT_FALSE(show_plugin_error(slot, nullptr, "second"));
    auto* text = slot->findChild<QPlainTextEdit*>(QStringLiteral("error_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("first"));
    slot->close();
    QApplication::processEvents();
    // Closing only schedules the deletion. Outside a running event loop processEvents does not
    // carry out deferred deletes, so they are sent explicitly here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(slot);
    EXPECT_TRUE(show_plugin_error(slot, nullptr, "third"));
    EXPECT_EQ(slot->findChild<QPlainTextEdit*>(QStringLiteral("error_text"))->toPlainText(),
              QStringLiteral("third"));
    // The window was made without a parent, so nothing else would delete it.
    delete slot;
}

TEST(EditorWindow, ScriptLoadIntoANodeAndABrokenScript) {
    Editor e;
    test::TempDir dir;
    e.window->add_node(QStringLiteral("Standard Filter"));
    e.chosen_file = test::write_file(dir.path() / "good.py", R"(
class CustomFilter:
    def __init__(self):
        self.name = "Good One"
        self.level = 0.5
    def get_ui_schema(self):
        return [{"name": "level", "label": "Level", "type": "slider"}]
    def apply(self, frame, mask=None, **kw):
        return frame
)")
                        .string();
    e.open_script("group_python_1");
    EXPECT_TRUE(e.errors.empty());
    EXPECT_EQ(e.window->selected_node(), "group_python_1");
    QFrame* dock = e.window->plugin_dock();
    EXPECT_TRUE(label_texts(dock).contains(QStringLiteral("Good One")));
    auto* level = dock->findChild<QSlider*>(QStringLiteral("level"));
    ASSERT_NE(level, nullptr);
    // The schema gives no limits, and a tenth of the steps is expected to be 0.1, so the range
    // defaults to 0 to 1.
    level->setValue(kSliderSteps / 10);
    EXPECT_DOUBLE_EQ(e.graph().find("group_python_1")->instance->get("level").get<double>(), 0.1);
    ASSERT_FALSE(e.rec.published.empty());
    // The published topology holds the loaded filter alone; input and output are not counted.
    EXPECT_EQ(e.rec.published.back()->topology.size(), 1u);

    e.chosen_file =
        test::write_file(dir.path() / "broken.py", "raise ValueError('nope')\n").string();
    e.open_script("group_python_1");
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_NE(e.errors[0].find("nope"), std::string::npos);
    const EditorNode* n = e.graph().find("group_python_1");
    // A failed import takes the earlier filter off the node but leaves the new path on it.
    EXPECT_EQ(n->instance, nullptr);
    EXPECT_EQ(n->filepath, e.chosen_file);
    EXPECT_TRUE(label_texts(dock).contains(QStringLiteral("Empty Node")));
    // A get_ui_schema that raises while the dock is built: the same error
    // window and an empty node, not a half-built dock.
    e.chosen_file = test::write_file(dir.path() / "bad_schema.py", R"(
class CustomFilter:
    name = "Bad Schema"
    def get_ui_schema(self):
        raise RuntimeError("no schema today")
    def apply(self, frame, mask=None, **kw):
        return frame
)")
                        .string();
    e.open_script("group_python_1");
    ASSERT_EQ(e.errors.size(), 2u);
    EXPECT_EQ(e.errors[1].rfind("Initialization Error in bad_schema.py:\n", 0), 0u) << e.errors[1];
    EXPECT_NE(e.errors[1].find("no schema today"), std::string::npos);
    EXPECT_EQ(e.graph().find("group_python_1")->instance, nullptr);
    EXPECT_TRUE(label_texts(dock).contains(QStringLiteral("Empty Node")));
    EXPECT_FALSE(label_texts(dock).contains(QStringLiteral("Bad Schema")));
    // The failed node also has to leave the published pipeline, not just the dock.
    EXPECT_TRUE(e.rec.published.back()->topology.empty());
    // Brings the list back to one error, so the count at the end shows whether the mix node added
    // another.
    e.errors.pop_back();
    // A double click on a mix node opens nothing.
    e.window->add_node(QStringLiteral("Mix Node"));
    e.canvas().on_press_left(e.centre("group_mix_2"));
    e.canvas().on_drag_left(e.centre("group_mix_2") + QPointF(0, 200));
    e.canvas().on_double_click(e.centre("group_mix_2"));
    EXPECT_EQ(e.errors.size(), 1u);
}

// The double click hands the import to a worker and returns: a script that
// takes a second to import never holds the editor up, and the node and its
// dock follow when the filter is made.
TEST(EditorWindow, ADoubleClickReturnsBeforeASlowImportEnds) {
    Editor e;
    test::TempDir dir;
    e.window->add_node(QStringLiteral("Standard Filter"));
    e.chosen_file = test::write_file(dir.path() / "slow_import.py", R"(
import time
time.sleep(1.0)
class CustomFilter:
    name = "Took A While"
    def apply(self, frame, mask=None, **kw):
        return frame
)")
                        .string();
    // Started before the double click, so time spent inside that call counts as a gap too.
    test::GapMeter meter;
    e.canvas().on_double_click(e.centre("group_python_1"));
    // Has to be checked right after the call, before events run: a call that imported on this
    // thread would already be done.
    EXPECT_TRUE(e.engine.importing()) << "the call waited for the import";
    ASSERT_TRUE(meter.spin_until([&] { return !e.engine.importing(); }));
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_TRUE(e.errors.empty());
    EXPECT_EQ(e.window->selected_node(), "group_python_1");
    EXPECT_TRUE(label_texts(e.window->plugin_dock()).contains(QStringLiteral("Took A While")));
}

// The dock gives the instance its variables: "Apply Filter", "Node Alpha" and
// one per schema switch, each new at every build and kept in step with its control.
TEST(EditorWindow, TheDockSetsTheInstancesControlVariables) {
    Editor e;
    test::TempDir dir;
    e.window->add_node(QStringLiteral("Standard Filter"));
    // The `seen` property reads the variables from inside Python, so the checks see exactly what a
    // script would.
    e.chosen_file = test::write_file(dir.path() / "vars.py", R"(
class CustomFilter:
    name = "Vars"
    glow = True
    def get_ui_schema(self):
        return [{"name": "glow", "label": "Glow", "type": "switch"}]
    @property
    def seen(self):
        return [self._ui_apply_var.get(), self._ui_alpha_var.get(), self._ui_var_glow.get()]
    def apply(self, frame, mask=None, **kw):
        return frame
)")
                        .string();
    e.open_script("group_python_1");
    ASSERT_TRUE(e.errors.empty()) << e.errors[0];
    // Held as a copy of the node's pointer, so the same instance is read before and after the
    // controls change.
    const auto inst = e.graph().find("group_python_1")->instance;
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->get("seen"), Json::parse("[true, 1.0, true]"));
    QFrame* dock = e.window->plugin_dock();
    dock->findChild<QCheckBox*>(QStringLiteral("apply_filter"))->setChecked(false);
    dock->findChild<QSlider*>(QStringLiteral("node_alpha"))->setValue(kSliderSteps / 4);
    dock->findChild<QCheckBox*>(QStringLiteral("glow"))->setChecked(false);
    EXPECT_EQ(inst->get("seen"), Json::parse("[false, 0.25, false]"));
    // The switch writes the plain attribute as well as its variable.
    EXPECT_EQ(inst->get("glow"), false);
}

TEST(EditorWindow, SavedGeometryIsAppliedAndEveryMoveRemembered) {
    test::GraphRecorder rec;
    PipelineEngine engine{rec.hooks(), EngineHooks{}};
    // Empty at first, so the editor's own geometry offers nothing and the one from saved_geometry
    // is applied. Both callbacks refer to this variable, which must therefore outlive the window.
    std::optional<std::string> remembered;
    EditorHost host;
    host.node_editor_geometry = [&] { return remembered; };
    host.set_node_editor_geometry = [&](const std::string& g) { remembered = g; };
    host.saved_geometry = [] { return std::string("810x450+40+60"); };
    NodeEditorWindow w(engine, std::move(host));
    QTest::qWait(50);
    EXPECT_EQ(w.pos(), QPoint(40, 60));
    EXPECT_EQ(w.height(), 450);
    w.move(70, 80);
    QApplication::processEvents();
    ASSERT_TRUE(remembered);
    // The move changes only the offsets; the size stays as it was applied.
    EXPECT_EQ(*remembered, "810x450+70+80");
    // Widgets inside the editor resizing do not count.
    const std::string before = *remembered;
    w.canvas()->resize(300, 100);
    QApplication::processEvents();
    EXPECT_EQ(*remembered, before);
}

TEST(EditorCanvasZoom, AboutThePointerRefusedWhileAWireIsDrawn) {
    Editor e;
    const QPointF out = e.centre("group_output");
    ASSERT_TRUE(e.canvas().on_zoom(+1, out));
    EXPECT_NEAR(e.centre("group_output").x(), out.x(), 1e-9); // the point under the pointer stays
    // Distances from the pointer are scaled by kZoomIn. With the pointer at 500 and a factor of
    // 1.1, a node at 100 would go to 500 - 400 * 1.1 = 60.
    EXPECT_NEAR(e.centre("group_input").x(), out.x() + (100 - out.x()) * kZoomIn, 1e-9);
    e.canvas().start_wire(e.centre("group_input"));
    // Refused from start_wire until end_wire, even though this release links nothing.
    EXPECT_FALSE(e.canvas().on_zoom(+1, out));
    e.canvas().end_wire(QPointF(9999, 9999));
    EXPECT_TRUE(e.canvas().on_zoom(-1, out));
    EXPECT_NEAR(e.canvas().zoom_level(), 1.0, 1e-12);
    EXPECT_NEAR(e.centre("group_input").x(), 100, 1e-9);
    // "Clear ALL" at a zoom scales back about the origin.
    e.canvas().on_zoom(+1, QPointF(500, 0));
    e.window->clear_all_nodes();
    // Compared exactly, unlike the step back above, which may be off by rounding.
    EXPECT_EQ(e.canvas().zoom_level(), 1.0);
}

// Names from a package, a script or a file path are shown as they are
// spelled, never taken as markup.
TEST(EditorWindow, OutsideTextIsShownAsPlainText) {
    Editor e;
    const std::string markup = "<b>Odd</b><img src='x.png'>";
    // Counts the labels that show either tag and checks that each is set to plain text. The count
    // matters as well: a label that lost the text would otherwise go unnoticed.
    auto marked_labels = [&] {
        int seen = 0;
        for (QLabel* l : e.window->findChildren<QLabel*>()) {
            if (!l->text().contains(QStringLiteral("<b>")) &&
                !l->text().contains(QStringLiteral("<i>")))
                continue;
            ++seen;
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
        return seen;
    };
    e.window->set_active_path("/tmp/<i>pipe</i>.qand");
    e.graph().create_node(300, 300, "Loading...", markup, "group_odd_1");
    // The node was created in the graph directly, so the window has to be told to draw it.
    e.window->redraw();
    e.window->select_node("group_odd_1"); // a node type only a package brings
    // One label shows the active path with its <i>, the other shows the selected node's <b> text.
    EXPECT_EQ(marked_labels(), 2);
    e.window->add_node(QStringLiteral("Mix Node"));
    // The tag ends in 1 because the node created above with a tag of its own did not use up a
    // number.
    e.graph().find("group_mix_1")->instance->set("name", markup);
    e.window->select_node("group_mix_1");
    // Still two: the path label stays, and the mix node's name takes the place of the odd node's
    // in the dock.
    EXPECT_EQ(marked_labels(), 2);
}
