/*
 * Builds the widget set of a panel: free helpers for fonts, colours, labels and frames, then
 * custom controls on top of Qt widgets. Frames carry their fill in a dynamic "fg_color" property,
 * which a transparent child copies from its parent so code further down can ask what colour lies
 * behind it. Switch, Slider and CheckBox paint themselves from stored state, while Button, TabView
 * and ScrollFrame turn theirs into style sheets. The input controls keep two paths apart: a set()
 * from code changes the state quietly, and a user's action changes it and emits a signal. Look and
 * colour setters store their values first and then restyle or repaint.
 */
#include "panel/widgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumivane::panel {

QFont ui_font(const QString& family, int pixel_size, bool bold, bool italic) {
    // The theme registers what each layout family maps to on this machine.
    QFont f(QFont::substitute(family));
    // Qt rejects pixel sizes of zero or less, so a computed size that falls to 0 or below becomes
    // 1.
    f.setPixelSize(std::max(1, pixel_size));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// Two greys are matched by hand, ignoring case, before Qt's own table is asked, because Qt's
// "gray" is the darker 128,128,128. A name Qt can't parse gives the default light text colour, so
// callers always get a valid colour.
QColor color_of(const QString& name) {
    if (name.compare(QLatin1String("lightgray"), Qt::CaseInsensitive) == 0)
        return QColor(211, 211, 211);
    if (name.compare(QLatin1String("gray"), Qt::CaseInsensitive) == 0)
        return QColor(190, 190, 190); // the X11 grey the layout means
    QColor c(name);
    return c.isValid() ? c : QColor("#DCE4EE");
}

static QString css_color(const QColor& c) {
    return c.name(QColor::HexRgb);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QColor& color) {
    auto* l = new QLabel(parent);
    // Plain text keeps markup characters in the text literal; otherwise QLabel guesses, and a text
    // such as "<b>x</b>" would be rendered as bold.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(css_color(color)));
    return l;
}

// Falls back in three cases: no widget, no recorded property, or a recorded string that QColor
// can't parse. The string is returned as it was stored, not normalised to hex.
QString frame_color(const QWidget* w, const QString& fallback) {
    if (!w)
        return fallback;
    const QVariant v = w->property("fg_color");
    if (!v.isValid())
        return fallback;
    const QString s = v.toString();
    return QColor(s).isValid() ? s : fallback;
}

// Only records the colour for frame_color() to find; it doesn't repaint or restyle. The widget
// must not be null.
void set_frame_color(QWidget* w, const QString& color) {
    w->setProperty("fg_color", color);
}

// Returns the frame's existing column unchanged, so repeated calls keep adding to the same one.
// The frame must have either a QVBoxLayout or no layout at all, since Qt doesn't install a second
// layout on a widget.
QVBoxLayout* column_layout(QWidget* frame) {
    if (auto* box = qobject_cast<QVBoxLayout*>(frame->layout()))
        return box;
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // Rows gather at the top at their own height instead of being spread over a tall frame.
    box->setAlignment(Qt::AlignTop);
    return box;
}

QWidget* make_frame(QWidget* parent, const QString& fill, int corner_radius) {
    auto* f = new QWidget(parent);
    // A plain QWidget needs this attribute before it paints a style sheet background.
    f->setAttribute(Qt::WA_StyledBackground, true);
    static int serial = 0;
    // The unique name lets the style sheet select by id, so the fill and rounded corners don't
    // spread to child widgets. Renaming the widget later would detach its style.
    f->setObjectName(QStringLiteral("frame_%1").arg(++serial));
    if (fill == QLatin1String("transparent")) {
        f->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(f->objectName()));
        // A transparent frame shows its parent's fill, so that is the colour it records. Nested
        // transparent frames thus pass the nearest real fill down. Without a parent nothing is
        // recorded, and frame_color() returns its fallback.
        if (parent)
            set_frame_color(f, frame_color(parent));
    } else {
        f->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: %3px; }")
                             .arg(f->objectName(), fill)
                             .arg(corner_radius));
        set_frame_color(f, fill);
    }
    return f;
}

// ---------------------------------------------------------------- Switch

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(ui_font(QStringLiteral("Segoe UI"), 13));
    // clicked comes from clicking, not from setChecked(), so state set by code isn't reported as a
    // user's change.
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggled_by_user(get()); });
}

void Switch::set_text_color(const QColor& c) {
    text_color_ = c;
    update();
}

// sizeHint() depends on the track size, so the layout must be told as well as the widget
// repainted.
void Switch::set_switch_size(int w, int h) {
    track_w_ = w;
    track_h_ = h;
    updateGeometry();
    update();
}

// Must agree with the offsets in paintEvent(). With a 40 px track and a 50 px text the hint is 40
// + 4 + 58 = 102; the text is drawn from x = 50 and ends at 100, leaving 2 px.
QSize Switch::sizeHint() const {
    const QFontMetrics fm(font());
    const int text_w = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + 8;
    return {track_w_ + 4 + text_w, std::max(track_h_ + 6, fm.height() + 4)};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int y = (height() - track_h_) / 2;
    const QRectF track(2, y, track_w_, track_h_);
    const bool on = isChecked();
    QColor fill = on ? QColor("#1F6AA5") : QColor("#4A4D50");
    if (!isEnabled())
        fill = fill.darker(140);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track_h_ / 2.0, track_h_ / 2.0);
    const double d = track_h_ - 4;
    // The knob keeps a 2 px gap inside the track at either end. For a 40 by 20 track, d is 16 and
    // the track spans x 2 to 42, so the knob starts at 4 when off and at 24 when on.
    const double kx = on ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(hover_ && isEnabled() ? QColor("#FFFFFF") : QColor("#D5D9DE"));
    p.drawEllipse(QRectF(kx, y + 2, d, d));
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? text_color_ : QColor("#7A7A7A"));
        p.setFont(font());
        p.drawText(QRect(track_w_ + 10, 0, width() - track_w_ - 10, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

void Switch::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void Switch::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// ---------------------------------------------------------------- Slider

static constexpr int kThumbWidth = 7; // length 3 plus two corners of 2

Slider::Slider(double from, double to, QWidget* parent, int number_of_steps)
    : QWidget(parent), from_(from), to_(to), steps_(std::max(0, number_of_steps)) {
    // Starts in the middle of the range. With steps the midpoint is snapped too, so the start may
    // lie off centre: 0 to 10 in 5 steps gives 2.5 steps, rounded to 3, hence 6.
    value_ = normalised((from + to) / 2.0);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(false);
}

// Makes a value storable: NaN and infinity become from_, the rest is clamped, and with steps it
// snaps to the nearest stop. Example: 0 to 10 in 4 steps, v = 3 gives frac 0.3, 1.2 steps, rounded
// to 1, so 2.5. Zero steps means a continuous slider, and the to_ != from_ test avoids dividing by
// zero.
double Slider::normalised(double v) const {
    if (!std::isfinite(v))
        v = from_;
    v = std::clamp(v, lower(), upper());
    if (steps_ > 0 && to_ != from_) {
        const double frac = (v - from_) / (to_ - from_);
        const double k = std::round(frac * steps_);
        v = from_ + k * (to_ - from_) / steps_;
        // Floating-point rounding in the step arithmetic can land a hair outside the range, so the
        // result is clamped again.
        v = std::clamp(v, lower(), upper());
    }
    return v;
}

// Emits nothing, so code can follow an outside value without triggering handlers of moved.
void Slider::set(double v) {
    value_ = normalised(v);
    update();
}

void Slider::configure(double from, double to, int number_of_steps) {
    from_ = from;
    to_ = to;
    steps_ = std::max(0, number_of_steps);
    update();
}

void Slider::apply_user_value(double v) {
    set(v);
    // Sends the stored value after clamping and snapping, not the raw mouse value. It fires for
    // each handled press or move, even when the snapped value stays the same.
    emit moved(value_);
}

QSize Slider::sizeHint() const {
    return {200, 16};
}

// Inverse of the mapping in paintEvent(): the thumb's centre travels from half a thumb width to
// the same distance from the right edge. At width 207 the span is 200, so x = 103.5 gives 0.5, and
// positions beyond either end clamp to it. The max() keeps the divisor positive in a very narrow
// widget.
double Slider::value_at(double x) const {
    const double span = std::max(1, width() - kThumbWidth);
    const double frac = std::clamp((x - kThumbWidth / 2.0) / span, 0.0, 1.0);
    return from_ + frac * (to_ - from_);
}

void Slider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double span = std::max(1, width() - kThumbWidth);
    // An empty range has no meaningful fraction, so the thumb rests at the left instead of
    // dividing by zero.
    const double frac = to_ == from_ ? 0.0 : (value_ - from_) / (to_ - from_);
    const double cx = kThumbWidth / 2.0 + std::clamp(frac, 0.0, 1.0) * span;
    // The track takes 40 percent of the height but at least 4 px: at height 16 it is 6.4 px thick
    // and starts at y = 4.8. The thumb below uses the full height.
    const double th = std::max(4.0, height() * 0.4);
    const QRectF track(kThumbWidth / 2.0, (height() - th) / 2.0, span, th);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A4D50"));
    p.drawRoundedRect(track, th / 2, th / 2);
    QRectF progress = track;
    progress.setRight(cx);
    p.setBrush(isEnabled() ? QColor("#AAB0B5") : QColor("#6A6D70"));
    p.drawRoundedRect(progress, th / 2, th / 2);
    QColor thumb = hover_ ? QColor("#C08267") : QColor("#A5694F");
    if (!isEnabled())
        thumb = QColor("#5E4A42");
    p.setBrush(thumb);
    p.drawRoundedRect(QRectF(cx - kThumbWidth / 2.0, 0, kThumbWidth, height()), 2, 2);
}

void Slider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    apply_user_value(value_at(e->position().x()));
}

void Slider::mouseMoveEvent(QMouseEvent* e) {
    // A drag with another button held is passed on to QWidget. With tracking off, Qt sends moves
    // only while some button is down.
    if (!(e->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(e);
    apply_user_value(value_at(e->position().x()));
}

void Slider::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QWidget::enterEvent(e);
}

void Slider::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QWidget::leaveEvent(e);
}

// ---------------------------------------------------------------- CheckBox

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(ui_font(QStringLiteral("Segoe UI"), 13));
    restyle();
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggled_by_user(get()); });
}

void CheckBox::set_box_size(int w, int h) {
    box_w_ = w;
    box_h_ = h;
    restyle();
    updateGeometry();
}

void CheckBox::set_text_color(const QColor& c) {
    // Kept as a "#rrggbb" string because it goes into the style sheet and is parsed back in
    // paintEvent(); any alpha is dropped.
    text_color_ = c.name();
    restyle();
}

QSize CheckBox::sizeHint() const {
    const QFontMetrics fm(font());
    const int text_w = text().isEmpty() ? 0 : 7 + fm.horizontalAdvance(text()) + 2;
    return {box_w_ + 2 + text_w, std::max(box_h_ + 2, fm.height() + 2)};
}

// paintEvent() draws the box and text itself without calling the base class, yet QCheckBox still
// takes its indicator geometry from this sheet. Both read the same box size, so every change to it
// must come through here.
void CheckBox::restyle() {
    setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 6px; }"
                                 "QCheckBox::indicator { width: %2px; height: %3px; }")
                      .arg(text_color_)
                      .arg(box_w_)
                      .arg(box_h_));
}

void CheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset so that the 2 px pen, centred on its edge, stays inside the widget. A
    // 20 px box runs from x = 1.5 to 20.5 and its stroke from 0.5 to 21.5, within the 22 px that
    // sizeHint() reserves for it.
    const QRectF box(1.5, (height() - box_h_) / 2.0 + 0.5, box_w_ - 1, box_h_ - 1);
    const bool on = isChecked();
    const bool live = isEnabled();
    p.setPen(QPen(on ? QColor("#1F6AA5") : QColor("#565B5E"), 2));
    p.setBrush(on ? QColor(live ? "#1F6AA5" : "#3B5A75") : QColor("#343638"));
    p.drawRoundedRect(box, 4, 4);
    if (on) {
        QPen tick(QColor("#DCE4EE"), std::max(1.5, box_w_ / 9.0), Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
        // The tick's corners are fractions of the box, so it scales with set_box_size(): down from
        // the left to the low point, then up to the right.
        const QPointF pts[] = {{x + w * 0.24, y + h * 0.52},
                               {x + w * 0.43, y + h * 0.72},
                               {x + w * 0.77, y + h * 0.30}};
        p.drawPolyline(pts, 3);
    }
    if (!text().isEmpty()) {
        p.setPen(live ? QColor(text_color_) : QColor("#7A7A7A"));
        p.setFont(font());
        p.drawText(QRect(box_w_ + 7, 0, width() - box_w_ - 7, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

// ---------------------------------------------------------------- Button

static QString literal_ampersands(QString t) {
    // A single "&" in a button text marks a mnemonic and would vanish, so "A & B" is stored as "A
    // && B". caption() reverses this.
    return t.replace(QChar('&'), QStringLiteral("&&"));
}

Button::Button(const QString& text, QWidget* parent)
    : QPushButton(literal_ampersands(text), parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(ui_font(QStringLiteral("Segoe UI"), 13));
    base_font_ = font();
    restyle();
}

void Button::set_caption(const QString& text) {
    setText(literal_ampersands(text));
    fit_caption();
}

void Button::resizeEvent(QResizeEvent* e) {
    QPushButton::resizeEvent(e);
    fit_caption();
}

void Button::changeEvent(QEvent* e) {
    // A font change from outside becomes the new base size. Changes made by fit_caption() itself
    // are skipped, or the shrunken font would become the base and the caption could never grow
    // back.
    if (e->type() == QEvent::FontChange && !fitting_) {
        base_font_ = font();
        fit_caption();
    }
    QPushButton::changeEvent(e);
}

// Shrinks the caption one pixel size at a time until it fits, stopping at 9 px even if it is still
// too wide. It starts from base_font_ each time, so a widened button regains its full size. At
// width 100 with a 1 px border, room is 94. A base font without a pixel size is left alone.
void Button::fit_caption() {
    if (fitting_ || base_font_.pixelSize() <= 0)
        return;
    const int room = width() - 2 * look_.border_width - 4; // 2 px padding each side
    // Measures the caption as it is displayed; doubled ampersands would make it seem wider than it
    // is.
    const QString t = caption();
    QFont f = base_font_;
    while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(t) > room)
        f.setPixelSize(f.pixelSize() - 1);
    if (f != font()) {
        fitting_ = true;
        setFont(f);
        fitting_ = false;
    }
}

QString Button::caption() const {
    return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void Button::set_look(const Look& look) {
    look_ = look;
    restyle();
}

void Button::set_colors(const QString& fill, const QString& hover, const QString& text) {
    look_.fill = fill;
    look_.hover = hover;
    // An empty text colour means keep the current one; fill and hover are always replaced.
    if (!text.isEmpty())
        look_.text = text;
    restyle();
}

void Button::restyle() {
    auto css = [](const QString& c) {
        // "transparent" must bypass color_of(): as a QColor it is black with zero alpha, and the
        // "#rrggbb" form drops the alpha, leaving solid black.
        return c == QLatin1String("transparent") ? c : css_color(color_of(c));
    };
    setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: %3px solid "
                       "%4; border-radius: %5px; padding: 0px 2px; }"
                       "QPushButton:hover { background-color: %6; }"
                       "QPushButton:disabled { color: #8A8A8A; }")
            .arg(css(look_.fill), css(look_.text))
            .arg(look_.border_width)
            .arg(css(look_.border))
            .arg(look_.corner_radius)
            .arg(css(look_.hover)));
}

// ---------------------------------------------------------------- OptionMenu

OptionMenu::OptionMenu(const QStringList& values, QWidget* parent) : QComboBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(ui_font(QStringLiteral("Segoe UI"), 13));
    addItems(values);
    // activated fires when the user picks an entry, even the one already selected, and not when
    // code changes the index.
    connect(this, &QComboBox::activated, this, [this](int i) { emit chosen(itemText(i)); });
}

QString OptionMenu::get() const {
    return currentIndex() >= 0 ? currentText() : placeholderText();
}

// A value outside the list is still shown, as placeholder text with no entry selected, and get()
// returns it from there. The value therefore survives even when the list doesn't offer it.
void OptionMenu::set(const QString& value) {
    const int i = findText(value);
    if (i >= 0) {
        setCurrentIndex(i);
    } else {
        setPlaceholderText(value);
        setCurrentIndex(-1);
    }
}

void OptionMenu::set_values(const QStringList& values) {
    // Must be read before clear(), which drops the selection. If the new list lacks the old value,
    // set() keeps it as the placeholder.
    const QString keep = get();
    clear();
    addItems(values);
    set(keep);
}

// ---------------------------------------------------------------- TabView

QString tab_caption(const QString& name) {
    // The stored names pad each line with blanks to widen the buttons; here
    // the buttons share the strip, so the blanks would only clip the text.
    QStringList lines = name.split(QChar('\n'));
    // Each line is trimmed separately, so "  One  \n  Two  " becomes "One\nTwo" and the line break
    // stays.
    for (QString& l : lines)
        l = l.trimmed();
    QString caption = lines.join(QChar('\n'));
    caption.replace(QChar('&'), QStringLiteral("&&")); // no mnemonics
    return caption;
}

TabView::TabView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("tab_view"));
    look_.font = ui_font(QStringLiteral("Segoe UI"), 12, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("tab_strip"));
    strip_layout_ = new QHBoxLayout(strip_);
    strip_layout_->setSpacing(2);
    outer->addWidget(strip_);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);
    // Needs strip_layout_, so it runs after the strip has been built.
    restyle();
}

void TabView::set_look(const Look& look) {
    look_ = look;
    restyle();
}

void TabView::restyle() {
    setStyleSheet(QStringLiteral("#tab_view { background-color: %1; border-radius: 6px; }"
                                 "#tab_strip { background: transparent; }")
                      .arg(look_.background));
    strip_layout_->setContentsMargins(0, look_.strip_spacing, 0, look_.strip_spacing);
    for (int i = 0; i < buttons_.size(); ++i)
        restyle_button(i);
}

void TabView::restyle_button(int i) {
    QPushButton* b = buttons_[i];
    // Selection exists only as current_ and this colour choice, so whoever changes current_ must
    // restyle the old and the new button; the callers here simply restyle them all.
    const bool sel = i == current_;
    const QColor text = text_colors_.value(names_[i], QColor("#DCE4EE"));
    b->setFont(look_.font);
    b->setFixedHeight(look_.button_height);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                    "border-radius: %3px; padding: 0px 2px; }"
                                    "QPushButton:hover { background-color: %4; }")
                         .arg(sel ? look_.selected : look_.unselected, text.name())
                         .arg(look_.corner_radius)
                         .arg(sel ? look_.selected_hover : look_.unselected_hover));
}

// Adds a tab by appending to names_, buttons_, frames_ and the stack together. The same index must
// mean the same tab in all four, and the click handler captures that index, so removing or
// reordering tabs would break it.
QWidget* TabView::add(const QString& name) {
    auto* frame = new QWidget(stack_);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setObjectName(QStringLiteral("tab_frame_%1").arg(names_.size()));
    frame->setStyleSheet(
        QStringLiteral("#%1 { background: transparent; }").arg(frame->objectName()));
    // Records the background in force now, so call set_look() before adding tabs if their content
    // asks for frame_color().
    set_frame_color(frame, look_.background);
    auto* b = new QPushButton(tab_caption(name), strip_);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lets buttons shrink below the width of their text, so many tabs can share a narrow strip.
    b->setMinimumWidth(10);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    const int index = names_.size();
    names_.append(name);
    buttons_.append(b);
    frames_.append(frame);
    strip_layout_->addWidget(b);
    stack_->addWidget(frame);
    connect(b, &QPushButton::clicked, this, [this, index] {
        current_ = index;
        stack_->setCurrentIndex(index);
        for (int i = 0; i < buttons_.size(); ++i)
            restyle_button(i);
        emit selected_by_user(names_[index]);
    });
    // The first tab added becomes the current one, without emitting selected_by_user.
    if (current_ < 0) {
        current_ = 0;
        stack_->setCurrentIndex(0);
    }
    restyle_button(index);
    return frame;
}

// Looks up by the original name, including any padding blanks, not by the trimmed caption. An
// unknown name gives null, and with duplicate names the first one wins.
QWidget* TabView::tab(const QString& name) const {
    const int i = names_.indexOf(name);
    return i >= 0 ? frames_[i] : nullptr;
}

QString TabView::get() const {
    return current_ >= 0 ? names_[current_] : QString();
}

// Follows the same steps as a click but emits no signal. An unknown name leaves the selection as
// it is.
void TabView::set(const QString& name) {
    const int i = names_.indexOf(name);
    if (i < 0)
        return;
    current_ = i;
    stack_->setCurrentIndex(i);
    for (int k = 0; k < buttons_.size(); ++k)
        restyle_button(k);
}

void TabView::set_tab_text_color(const QString& name, const QColor& color) {
    const int i = names_.indexOf(name);
    if (i < 0)
        return;
    // Stored by name, so the colour outlasts later restyling, such as a set_look(). The tab must
    // already exist, or the call does nothing.
    text_colors_[name] = color;
    restyle_button(i);
}

QColor TabView::tab_text_color(const QString& name) const {
    return text_colors_.value(name, QColor("#DCE4EE"));
}

QPushButton* TabView::tab_button(const QString& name) const {
    const int i = names_.indexOf(name);
    return i >= 0 ? buttons_[i] : nullptr;
}

// ---------------------------------------------------------------- ScrollFrame

ScrollFrame::ScrollFrame(QWidget* parent, const QString& fill) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below makes the scroll area its owner. The
    // layout is installed before that call, as QScrollArea expects.
    frame_ = new QWidget;
    frame_->setObjectName(QStringLiteral("scroll_frame"));
    frame_->setAttribute(Qt::WA_StyledBackground, true);
    frame_->setStyleSheet(QStringLiteral("#scroll_frame { background-color: %1; }").arg(fill));
    set_frame_color(frame_, fill);
    rows_ = new QVBoxLayout(frame_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->setAlignment(Qt::AlignTop);
    setWidget(frame_);
    setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; border: none; }"
                                 "QScrollBar:vertical { background: %1; width: 12px; margin: 0; }"
                                 "QScrollBar::handle:vertical { background: #4A4D50; "
                                 "border-radius: 5px; min-height: 20px; }"
                                 "QScrollBar::handle:vertical:hover { background: #6A6D70; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical "
                                 "{ height: 0; border: none; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
                                 "{ background: none; }")
                      .arg(fill));
}

// ---------------------------------------------------------------- TextBox

TextBox::TextBox(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(this, &QTextEdit::textChanged, this, [this] {
        // textChanged also fires for changes made by code, so insert() and set() raise this
        // counter around their edits. Being a counter and not a flag, it stays raised until the
        // outermost call ends if they nest.
        if (programmatic_ == 0)
            emit edited_by_user();
    });
}

void TextBox::add_tag(const QString& tag, const QFont& font, const QColor& color) {
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(color);
    // Adding a tag again replaces its format for later insert() calls; text already inserted keeps
    // the old one.
    tags_[tag] = f;
}

void TextBox::insert(const QString& text, const QString& tag) {
    ++programmatic_;
    // A cursor of its own makes the text land at the end, wherever the user's cursor is. An
    // unknown tag inserts with a default format.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(text, tags_.value(tag, QTextCharFormat()));
    --programmatic_;
}

void TextBox::set(const QString& text) {
    ++programmatic_;
    setPlainText(text);
    --programmatic_;
}

QTextCharFormat TextBox::format_at(int position) const {
    QTextCursor c(document());
    // charFormat() describes the character before the cursor, hence the + 1. characterCount()
    // includes the final paragraph mark, so the last valid position is one less. For "abc" the
    // count is 4: position 0 reads "a", and position 9 is clamped to 3 and reads "c".
    c.setPosition(std::clamp(position + 1, 0, document()->characterCount() - 1));
    return c.charFormat();
}

// ---------------------------------------------------------------- TextEntry

TextEntry::TextEntry(QWidget* parent) : QLineEdit(parent) {
    setFont(ui_font(QStringLiteral("Segoe UI"), 13));
    // textEdited is emitted for typing but not for setText(), so set() needs no guard like the
    // counter in TextBox.
    connect(this, &QLineEdit::textEdited, this, &TextEntry::edited_by_user);
    connect(this, &QLineEdit::returnPressed, this, [this] { emit submitted(text()); });
}

void TextEntry::set(const QString& value) {
    setText(value);
}

} // namespace lumivane::panel
