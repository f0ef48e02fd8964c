#pragma once

// The panel's themed widget kit. Every widget keeps the same rule: setting it
// from code shows the new state and emits nothing; only a user's action emits
// the widget's signal (after the widget has taken the new state).

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QVector>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;

namespace lumivane::panel {

// Font of the panel's texts. Sizes are pixels; family names are the ones the
// layout was drawn with ("Segoe UI", "Consolas", ...), which the theme maps
// to fonts this machine has.
QFont ui_font(const QString& family, int pixel_size, bool bold = false, bool italic = false);

// A label that never interprets its text as markup.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font,
                   const QColor& color = QColor("#DCE4EE"));

// Colour of a text given the way the layout names them ("lightgray", "#48E400").
QColor color_of(const QString& name);

// Background colour a row takes from its parent frame ("fg_color" property),
// else the fallback.
QString frame_color(const QWidget* w, const QString& fallback = QStringLiteral("#2b2b2b"));
void set_frame_color(QWidget* w, const QString& color);

// The top-aligned vertical box, without margins or spacing, that a tab's or
// frame's rows are packed into; made on first use.
QVBoxLayout* column_layout(QWidget* frame);

// A plain frame with a fill colour ("transparent" lets the parent show).
QWidget* make_frame(QWidget* parent, const QString& fill = QStringLiteral("transparent"),
                    int corner_radius = 0);

// On/off switch: a painted track and knob with the text on its right.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString& text, QWidget* parent = nullptr);

    // 1 when on, 0 when off.
    int get() const { return isChecked() ? 1 : 0; }
    void select() { setChecked(true); }
    void deselect() { setChecked(false); }
    void set_text_color(const QColor& c);
    QColor text_color() const { return text_color_; }
    void set_switch_size(int w, int h);

    QSize sizeHint() const override;

signals:
    // The user flipped the switch; the new state is already shown.
    void toggled_by_user(int state);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor text_color_{"#DCE4EE"};
    int track_w_ = 36;
    int track_h_ = 18;
    bool hover_ = false;
};

// Horizontal slider holding a real value. The range may run either way
// (from_ > to_ puts the larger value on the left); with steps the value
// snaps to one of number_of_steps + 1 points.
class Slider : public QWidget {
    Q_OBJECT
public:
    Slider(double from, double to, QWidget* parent = nullptr, int number_of_steps = 0);

    double get() const { return value_; }
    // Clamped to the range and snapped to a step; emits nothing.
    void set(double v);
    double from() const { return from_; }
    double to() const { return to_; }
    int number_of_steps() const { return steps_; }
    // New range and step count; the knob is left where it is.
    void configure(double from, double to, int number_of_steps);
    double lower() const { return from_ < to_ ? from_ : to_; }
    double upper() const { return from_ < to_ ? to_ : from_; }
    // Clamp and snap as set() does, without storing.
    double normalised(double v) const;

    // Runs the user's path for a value (the wheel uses it): set, then moved.
    void apply_user_value(double v);

    QSize sizeHint() const override;

signals:
    // The user moved the knob (every motion).
    void moved(double value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    double value_at(double x) const;
    double from_;
    double to_;
    int steps_;
    double value_;
    bool hover_ = false;
};

// Check box; get() is 1 when ticked.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);
    int get() const { return isChecked() ? 1 : 0; }
    void select() { setChecked(true); }
    void deselect() { setChecked(false); }
    void set_box_size(int w, int h);
    void set_text_color(const QColor& c);
    QColor text_color() const { return QColor(text_color_); }
    // The box and the text as painted, nothing more.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void toggled_by_user(int state);

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void restyle();
    int box_w_ = 18;
    int box_h_ = 18;
    QString text_color_ = QStringLiteral("#DCE4EE");
};

// Push button with its own fill, hover and text colours.
class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(const QString& text, QWidget* parent = nullptr);

    struct Look {
        QString fill = QStringLiteral("#1F6AA5");
        QString hover = QStringLiteral("#144870");
        QString text = QStringLiteral("#DCE4EE");
        QString border = QStringLiteral("#3E454A");
        int border_width = 0;
        int corner_radius = 6;
    };
    // Text as shown ("&" is a plain character, not a shortcut mark).
    void set_caption(const QString& text);
    QString caption() const;
    void set_look(const Look& look);
    const Look& look() const { return look_; }
    void set_colors(const QString& fill, const QString& hover, const QString& text = QString());

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void restyle();
    // A caption wider than the button is drawn a little smaller, not clipped
    // (the fixed widths were made for a narrower face than some machines have).
    void fit_caption();
    Look look_;
    QFont base_font_;
    bool fitting_ = false;
};

// Option menu. set() may show a text that is not among the entries.
class OptionMenu : public QComboBox {
    Q_OBJECT
public:
    explicit OptionMenu(const QStringList& values, QWidget* parent = nullptr);
    QString get() const;
    void set(const QString& value);
    void set_values(const QStringList& values);

signals:
    void chosen(const QString& value);
};

// Text shown on a tab button for a stored tab name.
QString tab_caption(const QString& name);

// Tab view: a segmented strip of tab buttons over a stack of frames. Names
// may hold line breaks and blanks; they are stored and compared as given.
class TabView : public QWidget {
    Q_OBJECT
public:
    explicit TabView(QWidget* parent = nullptr);

    struct Look {
        QString background = QStringLiteral("#242221");
        QString unselected = QStringLiteral("#505050");
        QString unselected_hover = QStringLiteral("#5A6A5A");
        QString selected = QStringLiteral("#2C4A63");
        QString selected_hover = QStringLiteral("#365B7A");
        int button_height = 55;
        QFont font;
        int corner_radius = 8;
        int strip_spacing = 8;
    };
    void set_look(const Look& look);

    // Adds a tab and returns its frame; the first tab added is selected.
    QWidget* add(const QString& name);
    QWidget* tab(const QString& name) const;
    QStringList names() const { return names_; }
    QString get() const;
    // Shows a tab; emits nothing.
    void set(const QString& name);
    void set_tab_text_color(const QString& name, const QColor& color);
    QColor tab_text_color(const QString& name) const;
    QPushButton* tab_button(const QString& name) const;

signals:
    // The user selected a tab (also when it was already selected).
    void selected_by_user(const QString& name);

private:
    void restyle();
    void restyle_button(int index);
    Look look_;
    QStringList names_;
    QVector<QPushButton*> buttons_;
    QVector<QWidget*> frames_;
    QMap<QString, QColor> text_colors_;
    QHBoxLayout* strip_layout_ = nullptr;
    QWidget* strip_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    int current_ = -1;
};

// Scrollable frame: rows go into frame(), a vertical box.
class ScrollFrame : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollFrame(QWidget* parent = nullptr,
                         const QString& fill = QStringLiteral("#242221"));
    QWidget* frame() const { return frame_; }
    QVBoxLayout* rows() const { return rows_; }

private:
    QWidget* frame_;
    QVBoxLayout* rows_;
};

// Multi-line text box with named styles (tags). Text goes in as plain text.
class TextBox : public QTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);
    void add_tag(const QString& tag, const QFont& font, const QColor& color);
    // Appends text in a tag's style; emits nothing.
    void insert(const QString& text, const QString& tag = QString());
    // Replaces the whole text; emits nothing.
    void set(const QString& text);
    QString get() const { return toPlainText(); }
    // "disabled": the user can neither type nor delete.
    void set_editable(bool editable) { setReadOnly(!editable); }
    // Style of the character at a position (for checks of the tags).
    QTextCharFormat format_at(int position) const;

signals:
    void edited_by_user();

private:
    QMap<QString, QTextCharFormat> tags_;
    int programmatic_ = 0;
};

// One-line text input.
class TextEntry : public QLineEdit {
    Q_OBJECT
public:
    explicit TextEntry(QWidget* parent = nullptr);
    QString get() const { return text(); }
    void set(const QString& value);

signals:
    void edited_by_user(const QString& text);
    void submitted(const QString& text);
};

} // namespace lumivane::panel
