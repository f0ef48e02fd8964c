/*
 * Turns a JSON list of control descriptions into Qt widgets inside a given parent, replacing
 * whatever the parent held. Each item takes its starting value from the target's getter, or from
 * its own default when that gives null, and the widget's signal or event handler later writes the
 * user's changes back through the target's setter. The small conversion helpers let loosely typed
 * JSON stand in for text, numbers and truth values, throwing where no number can be had. Widgets
 * get their starting value before their handlers are attached, so building a panel writes nothing
 * through the setter. An item that throws is reported and the loop goes on with the next one.
 */
#include "node_editor/schema_widgets.h"

#include "common/numtext.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <functional>

#include <cmath>
#include <stdexcept>

namespace lumivane::node_editor {

namespace {

// Calls `fn` on every key release in the watched widget.
class KeyReleaseWriter final : public QObject {
public:
    // The parent owns the filter, so a callback that holds a pointer to that same widget goes away
    // together with it.
    KeyReleaseWriter(QObject* parent, std::function<void()> fn)
        : QObject(parent), fn_(std::move(fn)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease)
            fn_();
        // The base class returns false, so the key event still reaches the widget; the filter only
        // listens.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fn_;
};

QFont ui_font(int size, bool bold) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}

// Python's str() of a JSON value: texts bare, numbers and the rest as written.
std::string as_text(const Json& v) {
    // Strings are taken out before dump(), which would put them in quotes and escape them.
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    if (v.is_null())
        return "None";
    return v.dump();
}

// Booleans count as 1 and 0, and strings go through the number parser, so "0.5" gives 0.5. Null,
// lists, objects and unreadable strings throw, which makes the item in hand fail rather than start
// from an invented number.
double as_number(const Json& v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        // Read as float() reads it, whatever the user's locale.
        if (const auto d = common::parse_number(v.get<std::string>()))
            return *d;
        throw std::invalid_argument("could not convert string to float: " + v.dump());
    }
    throw std::invalid_argument("could not convert to float: " + v.dump());
}

// Follows Python's truth rules: zero, null and empty strings, lists or objects are false. A string
// counts by its length and not its meaning, so "False" and "0" are both true.
bool truth(const Json& v) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string())
        return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object())
        return !v.empty();
    return false;
}

// Empties the parent at once, without deleteLater, because a widget can hold only one layout and
// the caller installs a new one right after.
void clear_children(QWidget* parent) {
    if (QLayout* old = parent->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            // A layout item does not own its widget, so the two are deleted separately, the widget
            // first while the item can still name it.
            if (QWidget* w = item->widget())
                delete w;
            delete item;
        }
        delete old;
    }
    // Catches direct children that were never put in the layout. Deeper ones go with their
    // parents.
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete w;
}

// The fallback is used only when "label" is missing. An empty label stays empty, and one that is
// not a string throws.
QLabel* caption(QWidget* row, const Json& item, const char* fallback) {
    auto* l = new QLabel(QString::fromStdString(item.value("label", std::string(fallback))), row);
    l->setFont(ui_font(12, true));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

void colour_button_look(QPushButton* b, const QString& hex) {
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;border-radius:4px;}").arg(hex));
    // The click handler reads this property to open the dialog on the colour now shown, so style
    // and property must change together.
    b->setProperty("hex", hex);
}

} // namespace

void build_custom_ui(const Json& schema, const SchemaTarget& target, QWidget* parent,
                     const std::function<void(const std::string&)>& report_crash) {
    clear_children(parent);
    auto* outer = new QVBoxLayout(parent);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* controls = new QWidget(parent);
    controls->setObjectName(QStringLiteral("controls"));
    outer->addWidget(controls);
    // The stretch takes up the spare height and keeps the controls at the top.
    outer->addStretch(1);
    auto* grid = new QGridLayout(controls);
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    // Thrown outside the per-item catch, so it reaches the caller, and by then the old children
    // are already gone.
    if (!schema.is_array())
        throw std::invalid_argument("the UI schema is not a list");

    int current_row = 0;
    for (const Json& item : schema) {
        try {
            if (!item.is_object())
                throw std::invalid_argument("a UI schema item is not a dictionary");
            // Only items without "row" advance the counter. Three items with no row, row 5 and no
            // row land in rows 0, 5 and 1.
            const int row = item.contains("row") ? item["row"].get<int>() : current_row;
            const int column = item.value("column", 0);
            const int span = item.value("columnspan", 4);
            if (!item.contains("row"))
                ++current_row;
            const bool has_name = item.contains("name");
            const std::string name =
                has_name ? as_text(item["name"])
                         : "_dummy_" + std::to_string(current_row) + "_" + std::to_string(column);
            // Called by the types that write a value back. Labels and gaps never call it, so they
            // work without a name.
            auto need_name = [&] {
                if (!has_name)
                    throw std::invalid_argument("KeyError: 'name'");
            };
            // Null means "no value yet" and gives way to the schema's default, which may itself be
            // null; each type below then picks its own fallback.
            Json current = target.get ? target.get(name) : Json();
            if (current.is_null())
                current = item.value("default", Json());
            const std::string type = item.value("type", std::string("slider"));

            auto row_frame = [&](int padx, int pady) {
                auto* f = new QWidget(controls);
                auto* h = new QHBoxLayout(f);
                h->setContentsMargins(padx, pady, padx, pady);
                grid->addWidget(f, row, column, 1, span);
                return std::pair{f, h};
            };

            if (type == "slider") {
                auto [f, h] = row_frame(8, 2);
                h->addWidget(caption(f, item, "Value"));
                const double v = current.is_null() ? 0.0 : as_number(current);
                auto* value = new QLabel(QString::number(v, 'f', 2), f);
                value->setFont(ui_font(11, false));
                value->setFixedWidth(40);
                value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                need_name();
                const double lo = item.contains("min") ? as_number(item["min"]) : 0.0;
                const double hi = item.contains("max") ? as_number(item["max"]) : 1.0;
                auto* s = new QSlider(Qt::Horizontal, f);
                s->setObjectName(QString::fromStdString(name));
                s->setRange(0, kSliderSteps);
                s->setFixedHeight(16);
                const double span_v = hi - lo;
                // Maps the value to a handle position: with min 0, max 2 and value 0.5 the handle
                // sits at a quarter of kSliderSteps. Equal limits would divide by zero, so they
                // give position 0. QSlider clamps a position beyond its range, while the label
                // goes on showing the value as it was given.
                s->setValue(span_v != 0 ? int(std::lround((v - lo) / span_v * kSliderSteps)) : 0);
                QObject::connect(s, &QSlider::valueChanged, s,
                                 [target, name, value, lo, span_v](int p) {
                                     // The inverse of the mapping above: a quarter of the steps
                                     // over 0 to 2 gives 0.5. The product is taken first and in
                                     // double, so no integer division drops the fraction. The
                                     // target gets the full value, the label two decimals.
                                     const double val = lo + span_v * p / kSliderSteps;
                                     value->setText(QString::number(val, 'f', 2));
                                     if (target.set)
                                         target.set(name, val);
                                 });
                h->addWidget(s, 1);
                h->addWidget(value);
            } else if (type == "switch") {
                need_name();
                auto* sw = new QCheckBox(
                    QString::fromStdString(item.value("label", std::string("Toggle"))), controls);
                sw->setObjectName(QString::fromStdString(name));
                sw->setFont(ui_font(12, true));
                const bool on_at_build = !current.is_null() && truth(current);
                sw->setChecked(on_at_build);
                // The third argument is true for this first announcement and false for later
                // toggles, so the receiver can tell them apart.
                if (target.variable)
                    target.variable("_ui_var_" + name, on_at_build, true);
                QObject::connect(sw, &QCheckBox::toggled, sw, [target, name](bool on) {
                    if (target.variable)
                        target.variable("_ui_var_" + name, on, false);
                    if (target.set)
                        target.set(name, on);
                });
                grid->addWidget(sw, row, column, 1, span, Qt::AlignLeft);
            } else if (type == "dropdown") {
                const Json options =
                    item.contains("options") ? item["options"] : Json::array({"None"});
                if (!options.is_array())
                    throw std::invalid_argument("'options' is not iterable");
                auto [f, h] = row_frame(10, 5);
                h->addWidget(caption(f, item, "Select"));
                h->addSpacing(10);
                need_name();
                const std::string shown = current.is_null()
                                              ? (options.empty() ? "None" : as_text(options[0]))
                                              : as_text(current);
                auto* box = new QComboBox(f);
                box->setObjectName(QString::fromStdString(name));
                for (const Json& o : options)
                    box->addItem(QString::fromStdString(as_text(o)));
                // The match is on the shown text, exact and case-sensitive, so a stored number 3
                // finds the option 3 or "3".
                const int at = box->findText(QString::fromStdString(shown));
                if (at >= 0) {
                    box->setCurrentIndex(at);
                } else {
                    // A value outside the list is shown, but is no entry to pick or edit.
                    box->setPlaceholderText(QString::fromStdString(shown));
                    box->setCurrentIndex(-1);
                }
                // activated fires only on a user's choice, also when the same entry is picked
                // again. What is written is the entry's text, so a numeric option 3 comes back as
                // the string "3".
                QObject::connect(box, &QComboBox::activated, box, [target, name, box](int i) {
                    if (target.set)
                        target.set(name, box->itemText(i).toStdString());
                });
                h->addWidget(box, 1);
            } else if (type == "text") {
                auto [f, h] = row_frame(10, 5);
                h->addWidget(caption(f, item, "Input"));
                h->addSpacing(10);
                // Null gives an empty field here, where as_text would have put "None" in it.
                auto* edit = new QLineEdit(
                    QString::fromStdString(current.is_null() ? std::string() : as_text(current)),
                    f);
                edit->setMinimumWidth(item.value("width", 140));
                h->addWidget(edit, 1);
                need_name();
                edit->setObjectName(QString::fromStdString(name));
                // The whole text on every key release, as the field always wrote it.
                edit->installEventFilter(new KeyReleaseWriter(edit, [target, name, edit] {
                    if (target.set)
                        target.set(name, edit->text().toStdString());
                }));
            } else if (type == "color") {
                if (current.is_null())
                    current = item.value("default", Json("#FFFFFF"));
                std::string hex = as_text(current);
                // Anything without a leading "#" falls back to white: a colour name such as "red",
                // and also the "None" that an explicit null default turns into.
                if (hex.empty() || hex[0] != '#')
                    hex = "#FFFFFF";
                auto [f, h] = row_frame(10, 5);
                h->addWidget(caption(f, item, "Color"));
                h->addSpacing(10);
                auto* b = new QPushButton(f);
                b->setFixedSize(24, 20);
                colour_button_look(b, QString::fromStdString(hex));
                auto* text = new QLabel(QString::fromStdString(hex), f);
                text->setFont(ui_font(11, false));
                text->setFixedWidth(60);
                h->addWidget(b);
                h->addSpacing(10);
                h->addWidget(text);
                h->addStretch(1);
                need_name();
                b->setObjectName(QString::fromStdString(name));
                QObject::connect(b, &QPushButton::clicked, b, [target, name, b, text] {
                    const QColor c = QColorDialog::getColor(QColor(b->property("hex").toString()),
                                                            nullptr, QStringLiteral("Pick Color"));
                    // A cancelled dialog returns an invalid colour; button, text and target then
                    // keep what they had.
                    if (!c.isValid())
                        return;
                    const QString hex = c.name(QColor::HexRgb);
                    colour_button_look(b, hex);
                    text->setText(hex);
                    if (target.set)
                        target.set(name, hex.toStdString());
                });
            } else if (type == "label") {
                auto [f, h] = row_frame(10, item.value("pady", 5));
                auto* l = new QLabel(QString::fromStdString(item.value("label", std::string())), f);
                l->setFont(ui_font(item.value("font_size", 12), true));
                l->setStyleSheet(QStringLiteral("color:%1;")
                                     .arg(QString::fromStdString(
                                         item.value("text_color", std::string("#FFFFFF")))));
                l->setAlignment(Qt::AlignCenter);
                h->addWidget(l, 1);
            } else if (type == "gap") {
                // No widget is added; the row only gets a minimum height. An item whose type
                // matches none of these branches adds nothing and raises no error.
                grid->setRowMinimumHeight(row, item.value("size", 10));
            }
        } catch (const std::exception& e) {
            // The item may be the very thing that is not an object, so that is checked before its
            // name is looked up.
            const std::string shown =
                item.is_object() && item.contains("name") ? as_text(item["name"]) : "Unknown";
            const std::string text = "Error building '" + shown + "' UI element: " + e.what();
            if (report_crash)
                report_crash(text);
            else
                std::printf("%s\n", text.c_str());
        }
    }
}

} // namespace lumivane::node_editor
