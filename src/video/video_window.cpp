/*
 * Turns clicks, slider moves and keys into calls on the player model, the recorder and the render
 * thread's shared inputs, and keeps the window's geometry, paths and flip switch in the settings.
 * Opening a file, seeking and finishing a recording run on workers, and their answers come back to
 * the main thread, where the widgets are changed. The model and the recorder are shared with the
 * render thread through slots in host_.render, which the destructor empties. Once the window is
 * built, code that moves a slider blocks its signals first, so that showing a state does not count
 * as the user changing it.
 */
#include "video/video_window.h"

#include "common/console.h"
#include "common/guarded.h"
#include "common/main_thread.h"
#include "common/numtext.h"
#include "platform/window_geometry.h"
#include "settings/controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <regex>

namespace lumivane::video {

namespace {

using settings::Control;
// These keys serve the writes through settings()[key]; reads go through stored_value() with the
// Control id instead.
const char* const kGeometryKey = settings::key_of(Control::VideoGuiGeometry);
const char* const kFlipKey = settings::key_of(Control::VideoFlip);
const char* const kPathKey = settings::key_of(Control::LoadedVideoPath);
const char* const kRecPathKey = settings::key_of(Control::RecPath);

// A stored value of the window's, read like every other settings value.
settings::Json stored_value(const settings::Json& s, Control id) {
    return settings::read_control(s, id, settings::console_report());
}
// The size apply_geometry() gives the window when no usable geometry is stored.
constexpr int kWidth = 470, kHeight = 420;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// `px` is a nominal size, drawn a quarter larger with the fraction dropped: 10 gives 12, 11 gives
// 13 and 16 gives 20 pixels.
QFont ui_font(int px, bool bold = false) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(px + px / 4);
    f.setBold(bold);
    return f;
}

QLabel* label(QWidget* parent, const QString& text, int px, const QString& colour = {},
              bool bold = false) {
    auto* l = new QLabel(text, parent);
    // File names, folders and error lines are shown through these labels; as plain text,
    // characters that look like markup appear as they are.
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui_font(px, bold));
    if (!colour.isEmpty())
        l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return l;
}

void set_text_colour(QLabel* l, const QString& colour) {
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

// `fg` fills the button and `hover` fills it under the pointer; `text` is the caption colour,
// light grey when left empty. The whole style sheet is replaced, so a call must give each colour
// again, not just the one that changes.
void look(QPushButton* b, const QString& fg, const QString& hover, const QString& text = {}) {
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none;"
                                    " border-radius: 6px; padding: 3px 6px; }"
                                    " QPushButton:hover { background: %2; }"
                                    " QPushButton:disabled { color: #9a9a9a; }")
                         .arg(fg, hover, text.isEmpty() ? QStringLiteral("#DCE4EE") : text));
}

QPushButton* button(QWidget* parent, const QString& text, int width = 0) {
    auto* b = new QPushButton(text, parent);
    // A button that took the focus would swallow Space and the arrow keys, which keyPressEvent()
    // needs for playback and stepping. The sliders and switches refuse the focus for the same
    // reason.
    b->setFocusPolicy(Qt::NoFocus);
    if (width > 0)
        b->setFixedWidth(width);
    look(b, QStringLiteral("#1F6AA5"), QStringLiteral("#144870"));
    return b;
}

// At least `width`, and wide enough for the longest of the captions the
// button takes ("REC" / "RECORDING...") in its font.
void fit_captions(QPushButton* b, int width, std::initializer_list<QString> captions) {
    // Measured with the font the button has now, so setFont() must come before this call. The
    // extra 16 pixels hold the 6 pixels of padding look() sets on either side, with 4 to spare: a
    // caption 90 pixels wide needs a button of 106.
    const QFontMetrics fm(b->font());
    for (const QString& c : captions)
        width = std::max(width, fm.horizontalAdvance(c) + 16);
    b->setFixedWidth(width);
}

// A switch: a check box drawn as a track.
QCheckBox* switch_box(QWidget* parent, const QString& text, int px, bool bold = false) {
    auto* s = new QCheckBox(text, parent);
    s->setFocusPolicy(Qt::NoFocus);
    s->setFont(ui_font(px, bold));
    s->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 34px; height: 16px; border-radius: 8px;"
        " background: #4A4D50; } QCheckBox::indicator:checked { background: #1F6AA5; }"));
    return s;
}

QSlider* slider(QWidget* parent, int lo, int hi, int value, int height) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setFocusPolicy(Qt::NoFocus);
    s->setRange(lo, hi);
    s->setValue(value);
    s->setFixedHeight(height + 8);
    return s;
}

QHBoxLayout* row(QVBoxLayout* outer, QWidget* parent, int pad_top, int pad_bottom) {
    // The row is a widget of its own inside `outer`. Controls are created with the window as
    // parent and move under this widget when they are added to the returned layout.
    auto* frame = new QWidget(parent);
    auto* h = new QHBoxLayout(frame);
    h->setContentsMargins(10, pad_top, 10, pad_bottom);
    h->setSpacing(5);
    outer->addWidget(frame);
    return h;
}

std::string two_decimals(double v) {
    return common::fixed_text(v, 2);
}

} // namespace

// --- free rules ---------------------------------------------------------------

std::optional<QRect> parse_geometry(const std::string& text, bool* has_position) {
    return platform::parse_window_geometry(text, has_position);
}

// Writes the form that apply_geometry() and deiconify() read back, such as "470x420+1210+400". The
// plus signs are fixed separators, so a window left of the origin gives "470x420+-8+400".
std::string geometry_text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
           std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// Cuts the folders off at the last slash of either kind, then shortens long names for the file
// label. A name of 24 characters is kept whole; one of 25 or more becomes its first 22 and three
// dots, so the result is at most 25 characters long.
std::string video_display_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // Counted and cut in whole code points: cutting UTF-8 bytes or UTF-16 units could split a
    // character in the middle.
    const QList<uint> points = QString::fromStdString(name).toUcs4();
    if (points.size() < 25)
        return name;
    QString first;
    for (int i = 0; i < 22; ++i)
        first += QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[i]), 1);
    return first.toStdString() + "...";
}

// Maps a key to an action without touching any state; keyPressEvent() carries it out. Shift is
// tested before the placement mode, so shift with left or right steps 20 frames even while the
// video is being placed. Up and down always give a nudge, and it is nudge_video() that ignores it
// outside the placement mode.
KeyRoute route_key(int key, bool shift, bool placement_mode, bool text_focus) {
    // While a text field has the focus no key is routed, so typing a space or an "r" into the base
    // name neither starts playback nor resets the placement.
    if (text_focus)
        return {};
    switch (key) {
    case Qt::Key_Left:
        if (shift)
            return {KeyAction::StepFrame, -20};
        return placement_mode ? KeyRoute{KeyAction::Nudge, -8, 0}
                              : KeyRoute{KeyAction::StepFrame, -2};
    case Qt::Key_Right:
        if (shift)
            return {KeyAction::StepFrame, 20};
        return placement_mode ? KeyRoute{KeyAction::Nudge, 8, 0}
                              : KeyRoute{KeyAction::StepFrame, 1};
    case Qt::Key_Space:
        return {KeyAction::TogglePlay};
    case Qt::Key_Up:
        return {KeyAction::Nudge, 0, -8};
    case Qt::Key_Down:
        return {KeyAction::Nudge, 0, 8};
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return {KeyAction::Resize, 8};
    case Qt::Key_Minus:
        return {KeyAction::Resize, -8};
    case Qt::Key_Comma:
    case Qt::Key_Less:
        // The fourth value asks for a horizontal stretch only; the plus and minus keys above
        // change the scale instead.
        return {KeyAction::Resize, -8, 0, true};
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return {KeyAction::Resize, 8, 0, true};
    case Qt::Key_R:
        return {KeyAction::ResetPlacement};
    default:
        return {};
    }
}

// Moves the video layer by `dx`, `dy`, and does nothing unless the placement mode is on.
void nudge_video(render::RenderInputs& inputs, int dx, int dy) {
    if (!inputs.modes.load()->video_adjust_mode)
        return;
    // On a mirrored output the layer's x axis runs against the screen's. Turning the sign round
    // lets the right arrow move the picture to the right as seen: a dx of 8 changes the pan by -8.
    if (inputs.finishing.load()->is_mirrored)
        dx = -dx;
    inputs.video.update([&](render::inputs::VideoLayer& v) {
        v.video_pan = {v.video_pan.x + dx, v.video_pan.y + dy};
    });
}

void resize_video(render::RenderInputs& inputs, int ds, bool stretch_horiz) {
    if (!inputs.modes.load()->video_adjust_mode)
        return;
    inputs.video.update([&](render::inputs::VideoLayer& v) {
        // One key press brings ds = 8 and changes the factor by 0.08, so 1.00 becomes 1.08. The
        // floor of 0.1 keeps the factor from reaching zero or turning negative; there is no upper
        // bound here.
        double& f = stretch_horiz ? v.video_stretch_x : v.video_scale;
        f = std::max(0.1, f + ds * 0.01);
    });
}

// --- the window ---------------------------------------------------------------

VideoControlWindow::VideoControlWindow(VideoHost host, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(std::move(host)) {
    setWindowTitle(QStringLiteral("Lumivane Video Control"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The notices below can arrive after the window has been destroyed. The pointer is captured in
    // place of `this` and is tested inside the posted call, on the main thread, where the window
    // lives; a test on the worker could be out of date by the time the call runs.
    QPointer<VideoControlWindow> self(this);
    model_ = std::make_shared<VideoModel>(
        [self, outbox = outbox_.state()](Notice n) {
            // The player's worker: the window hears of it on the main thread, if it still exists.
            common::Outbox::post(outbox, [self, n] {
                if (self)
                    self->on_notice(n);
            });
        },
        common::SystemClock::instance(),
        host_.open_video ? host_.open_video : VideoModel::Opener(open_video_file));
    recorder_ = std::make_shared<Recorder>();
    // rec_path: the stored folder; an empty or missing one (every save writes
    // "" until a folder is chosen) is the user's videos folder, never the
    // folder the program was started from.
    if (std::string stored = settings::text_of(stored_value(settings(), Control::RecPath));
        !stored.empty())
        rec_path = std::move(stored);
    else
        rec_path = host_.videos_folder.string();
    // The widgets take the flip switch from the settings and write it to model_, and the path
    // label shows rec_path, so both must exist before this call.
    build_ui();
    publish_window_switches();
    // The render thread gets shared ownership, so a tick that still holds the model keeps it alive
    // after the destructor has emptied this slot.
    if (host_.render)
        host_.render->video_feed.store(std::shared_ptr<render::VideoFeed>(model_));
    // The stored geometry is applied a quarter of a second after construction. With the window as
    // the timer's context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(250, this,
                       [this] { common::guarded("apply_geometry", [this] { apply_geometry(); }); });
}

namespace {
// How long a stop waits for the writer before it reports "still finishing".
constexpr double kRecStopWaitS = 5.0;
} // namespace

// Takes the recorder away from the render thread before closing it, then withdraws the video feed
// and the background switches, so the renderer no longer counts on a video window.
VideoControlWindow::~VideoControlWindow() {
    if (host_.render)
        host_.render->output_recorder.reset();
    // No window to answer to: the outcome goes to the console from the worker.
    if (const auto closing = recorder_ ? recorder_->close() : nullptr)
        rec_stop_runner_.run([closing] {
            common::console_line(
                stopped_console_line(Recorder::wait_closed(closing, kRecStopWaitS)));
        });
    if (host_.render) {
        host_.render->video_feed.reset();
        host_.render->inputs.background.update([](auto& b) {
            b.video_window_open = false;
            b.is_video_bg = false;
            b.is_video_enabled = false;
        });
    }
}

// The size frames are prepared at, read anew for each request because the render inputs can change
// between two calls. Without a renderer 1280 x 720 stands in.
cv::Size VideoControlWindow::work_size() const {
    return host_.render ? host_.render->inputs.sizes.load()->work : cv::Size(1280, 720);
}

// Copies the two switches the renderer needs from the model into its background inputs. Whoever
// changes is_video_bg or is_video_enabled must call this afterwards, or the renderer keeps the old
// values.
void VideoControlWindow::publish_window_switches() {
    if (!host_.render)
        return;
    // Read once before the update, so that the function passed to it works on fixed values.
    const bool bg = model_->is_video_bg, enabled = model_->is_video_enabled;
    host_.render->inputs.background.update([&](render::inputs::Background& b) {
        b.video_window_open = true;
        b.is_video_bg = bg;
        b.is_video_enabled = enabled;
    });
}

// Builds the rows from top to bottom and connects the signals last. The starting values set on the
// way, such as the flip box's state, therefore reach no handler.
void VideoControlWindow::build_ui() {
    setStyleSheet(QStringLiteral("QWidget { background: #242424; color: #DCE4EE; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // r1
    auto* r1 = row(outer, this, 5, 5);
    btn_load = button(this, QStringLiteral("📁 Load Video"), 120);
    r1->addWidget(btn_load);
    switch_bg = switch_box(this, QStringLiteral("As background"), 11);
    r1->addWidget(switch_bg);
    r1->addSpacing(5);
    lbl_file = label(this, QStringLiteral("Loaded: None"), 11, QStringLiteral("gray"));
    r1->addWidget(lbl_file, 1);

    // r1_5
    auto* r15 = row(outer, this, 0, 0);
    switch_video = switch_box(this, QStringLiteral("Video Overlay"), 11, true);
    r15->addWidget(switch_video);
    r15->addStretch(1);
    r15->addWidget(label(this, QStringLiteral("Alpha:"), 10));
    // Whole steps from 0 to 100 stand for an alpha from 0.00 to 1.00; the handler divides by 100.
    slider_valpha = slider(this, 0, 100, 100, 8);
    slider_valpha->setFixedWidth(100);
    r15->addWidget(slider_valpha);

    // r1_6
    auto* r16 = row(outer, this, 2, 2);
    switch_apply_filters = switch_box(this, QStringLiteral("Apply all filters"), 11);
    r16->addWidget(switch_apply_filters);
    r16->addSpacing(10);
    switch_apply_track_seg = switch_box(this, QStringLiteral("Apply track/seg"), 11);
    r16->addWidget(switch_apply_track_seg);
    r16->addStretch(1);

    // r2
    auto* r2 = row(outer, this, 5, 5);
    // The range of 0 to 100 is a placeholder until take_video() sets it to the frame count;
    // remove_video() puts it back.
    scrub_slider = slider(this, 0, 100, 0, 12);
    r2->addWidget(scrub_slider, 1);
    btn_loop = button(this, QStringLiteral("🔁"), 30);
    btn_loop->setFixedHeight(24);
    btn_loop->setFont(ui_font(16));
    look(btn_loop, QStringLiteral("#27AE60"), QStringLiteral("#1E8449"));
    r2->addWidget(btn_loop);
    lbl_frame = label(this, QStringLiteral("0 / 0"), 11, QStringLiteral("#FFFF00"), true);
    lbl_frame->setFixedWidth(70);
    lbl_frame->setAlignment(Qt::AlignCenter);
    r2->addWidget(lbl_frame);

    // r3
    auto* r3 = row(outer, this, 5, 5);
    play_pause_btn = button(this, QStringLiteral("▶ Play"));
    play_pause_btn->setFont(ui_font(12, true));
    // Sized for both faces, so the buttons beside it do not shift when play and pause swap.
    fit_captions(play_pause_btn, 0, {QStringLiteral("▶ Play"), QStringLiteral("⏸ Pause")});
    show_play_face(false);
    r3->addWidget(play_pause_btn);
    r3->addSpacing(5);
    btn_remove_video = button(this, QStringLiteral("✖ Remove"), 80);
    btn_remove_video->setFont(ui_font(11, true));
    look(btn_remove_video, QStringLiteral("#E74C3C"), QStringLiteral("#C0392B"),
         QStringLiteral("white"));
    r3->addWidget(btn_remove_video);
    btn_adjust_video = button(this, QStringLiteral("Adjust Size"), 100);
    btn_adjust_video->setFont(ui_font(11, true));
    fit_captions(btn_adjust_video, 100,
                 {QStringLiteral("Adjust Size/Pos"), QStringLiteral("Pin Video")});
    look(btn_adjust_video, QStringLiteral("#F39C12"), QStringLiteral("#D68910"),
         QStringLiteral("white"));
    r3->addWidget(btn_adjust_video);
    btn_reset_video = button(this, QStringLiteral("Reset"), 50);
    btn_reset_video->setFont(ui_font(11, true));
    look(btn_reset_video, QStringLiteral("#3498DB"), QStringLiteral("#2980B9"),
         QStringLiteral("white"));
    r3->addWidget(btn_reset_video);
    cb_vid_flip = new QCheckBox(QStringLiteral("Flip"), this);
    cb_vid_flip->setFocusPolicy(Qt::NoFocus);
    cb_vid_flip->setFont(ui_font(11, true));
    const bool flipped = settings::flag_of(stored_value(settings(), Control::VideoFlip));
    // Set by hand, because the box's handler is not connected yet when setChecked() runs.
    model_->is_video_flipped = flipped;
    cb_vid_flip->setChecked(flipped);
    r3->addWidget(cb_vid_flip);
    r3->addStretch(1);

    lbl_jog_inst = label(this,
                         QStringLiteral("< Use the left-right arrow keys to jog 1 frame, "
                                        "shift-arrow for 20."),
                         10, QStringLiteral("#7F8C8D"));
    lbl_jog_inst->setAlignment(Qt::AlignCenter);
    outer->addWidget(lbl_jog_inst);
    outer->addSpacing(5);

    // r4
    auto* r4 = row(outer, this, 5, 5);
    btn_path = button(this, QStringLiteral("Set Path"), 80);
    look(btn_path, QStringLiteral("#34495E"), QStringLiteral("#2C3E50"));
    r4->addWidget(btn_path);
    lbl_path = label(this, qs(path_label_text(rec_path)), 10, QStringLiteral("#AAB7B8"));
    r4->addWidget(lbl_path, 1);

    // r5
    auto* r5 = row(outer, this, 5, 10);
    r5->addWidget(label(this, QStringLiteral("Base file name:"), 11));
    entry_base = new QLineEdit(QString::fromLatin1(kDefaultRecordingBase), this);
    entry_base->setFixedWidth(110);
    entry_base->setFont(ui_font(11));
    entry_base->setStyleSheet(QStringLiteral("background: #343638; border: 1px solid #565B5E;"));
    r5->addWidget(entry_base);
    btn_rec = button(this, QStringLiteral("REC"), 60);
    btn_rec->setFont(ui_font(11, true));
    fit_captions(btn_rec, 60, {QStringLiteral("RECORDING...")});
    look(btn_rec, QStringLiteral("#E74C3C"), QStringLiteral("#C0392B"), QStringLiteral("white"));
    r5->addWidget(btn_rec);
    btn_stop_rec = button(this, QStringLiteral("STOP"), 60);
    btn_stop_rec->setFont(ui_font(11, true));
    look(btn_stop_rec, QStringLiteral("#555555"), QStringLiteral("#555555"));
    btn_stop_rec->setEnabled(false);
    r5->addWidget(btn_stop_rec);
    r5->addStretch(1);
    lbl_status = label(this, QString(), 10, QStringLiteral("#E74C3C"));
    lbl_status->setWordWrap(true);
    lbl_status->setContentsMargins(15, 0, 15, 0);
    // Takes no room in the layout until show_error() has a line to show.
    lbl_status->hide();
    outer->addWidget(lbl_status);

    auto* title =
        label(this, QStringLiteral("Video Color Adjustments"), 11, QStringLiteral("#AAB7B8"), true);
    title->setContentsMargins(15, 10, 0, 0);
    outer->addWidget(title);

    // r6..r9: title, (Auto), value label, slider.
    auto adjust_row = [&](const QString& name, QPointer<QLabel>& value_label, QPointer<QSlider>& s,
                          int lo, int hi, int initial, const QString& text, int label_width,
                          bool with_auto) {
        // The label and slider members are passed by reference and filled here, which is why the
        // signals can only be connected after the four calls below. Just the colour balance row
        // asks for the Auto button.
        auto* r = row(outer, this, 2, 2);
        auto* t = label(this, name, 11);
        t->setFixedWidth(96);
        r->addWidget(t);
        s = slider(this, lo, hi, initial, 10);
        r->addWidget(s, 1);
        value_label = label(this, text, 10);
        value_label->setFixedWidth(label_width);
        r->addWidget(value_label);
        if (with_auto) {
            btn_v_auto_wb = button(this, QStringLiteral("Auto"), 40);
            btn_v_auto_wb->setFixedHeight(20);
            btn_v_auto_wb->setFont(ui_font(10, true));
            look(btn_v_auto_wb, QStringLiteral("#2980B9"), QStringLiteral("#1F618D"));
            r->addWidget(btn_v_auto_wb);
        }
    };
    // Brightness, contrast and saturation run from 0 to 300 and stand for factors from 0.00 to
    // 3.00, so 100 is the neutral 1.00. The colour balance is used as the whole number it is, from
    // -100 to 100.
    adjust_row(QStringLiteral("Bright:"), lbl_vid_bright, slider_v_bright, 0, 300, 100,
               QStringLiteral("1.00"), 35, false);
    adjust_row(QStringLiteral("Contrast:"), lbl_vid_contrast, slider_v_contrast, 0, 300, 100,
               QStringLiteral("1.00"), 35, false);
    adjust_row(QStringLiteral("Color balance:"), lbl_vid_balance, slider_v_balance, -100, 100, 0,
               QStringLiteral("0"), 25, true);
    adjust_row(QStringLiteral("Saturation:"), lbl_vid_sat, slider_v_sat, 0, 300, 100,
               QStringLiteral("1.00"), 35, false);
    outer->addStretch(1);

    // --- callbacks ----------------------------------------------------------------
    auto on = [this](auto* sender, auto signal, auto fn) {
        // Each handler runs inside common::guarded under one name. Passing the window as context
        // ends the connection with it, so `this` in the handlers stays valid.
        connect(sender, signal, this, [this, fn](auto... args) {
            common::guarded("video window", [&] { fn(args...); });
        });
    };
    on(btn_load.data(), &QPushButton::clicked, [this](bool) { load_video(); });
    on(switch_bg.data(), &QCheckBox::toggled, [this](bool v) {
        model_->is_video_bg = v;
        publish_window_switches();
    });
    on(switch_video.data(), &QCheckBox::toggled, [this](bool v) {
        model_->is_video_enabled = v;
        publish_window_switches();
    });
    on(switch_apply_filters.data(), &QCheckBox::toggled,
       [this](bool v) { model_->is_video_filtered = v; });
    on(switch_apply_track_seg.data(), &QCheckBox::toggled,
       [this](bool v) { model_->is_video_tracked = v; });
    on(slider_valpha.data(), &QSlider::valueChanged, [this](int v) { model_->alpha = v / 100.0; });
    on(scrub_slider.data(), &QSlider::sliderPressed, [this] { model_->scrub_start(); });
    on(scrub_slider.data(), &QSlider::sliderReleased, [this] { model_->request_scrub_end(); });
    // actionTriggered comes with user actions and not with setValue(), so the slider following
    // playback asks for no seeks. When it fires, sliderPosition() already holds the new place
    // while value() may still hold the old one, which is why the position is read.
    on(scrub_slider.data(), &QSlider::actionTriggered, [this](int) {
        // Only a drag holds a scrub frame until the release; a click on the
        // track, the wheel or a key jumps and lets playback go on.
        const double pos = scrub_slider->sliderPosition();
        // The seek runs on the player's worker: the window never waits for it.
        const auto idx = model_->request_seek(scrub_slider->isSliderDown() ? VideoModel::Seek::Scrub
                                                                           : VideoModel::Seek::Jump,
                                              pos, work_size());
        if (idx)
            show_frame_label(*idx);
    });
    on(btn_loop.data(), &QPushButton::clicked, [this](bool) { toggle_loop(); });
    on(play_pause_btn.data(), &QPushButton::clicked, [this](bool) { toggle_play_pause(); });
    on(btn_remove_video.data(), &QPushButton::clicked, [this](bool) { remove_video(); });
    on(btn_adjust_video.data(), &QPushButton::clicked, [this](bool) { toggle_video_adjust(); });
    on(btn_reset_video.data(), &QPushButton::clicked, [this](bool) { reset_video_adjust(); });
    on(cb_vid_flip.data(), &QCheckBox::toggled, [this](bool v) {
        model_->is_video_flipped = v;
        // Changes the value in the settings without calling save_settings(); a later save, such as
        // the one in on_close(), takes it along.
        settings()[kFlipKey] = v;
    });
    on(btn_path.data(), &QPushButton::clicked, [this](bool) { set_path(); });
    on(btn_rec.data(), &QPushButton::clicked, [this](bool) { start_rec(); });
    on(btn_stop_rec.data(), &QPushButton::clicked, [this](bool) { stop_rec(); });
    on(btn_v_auto_wb.data(), &QPushButton::clicked, [this](bool) { auto_correct_vid_wb(); });
    // `field` is an atomic inside the model. The handler keeps a reference to it, which holds
    // because model_ lives at least as long as the window and its connections.
    auto real_row = [&](QSlider* s, QLabel* l, std::atomic<double>& field) {
        on(s, &QSlider::valueChanged, [l, &field](int v) {
            field = v / 100.0;
            l->setText(qs(two_decimals(v / 100.0)));
        });
    };
    real_row(slider_v_bright, lbl_vid_bright, model_->vid_bright);
    real_row(slider_v_contrast, lbl_vid_contrast, model_->vid_contrast);
    real_row(slider_v_sat, lbl_vid_sat, model_->vid_sat);
    on(slider_v_balance.data(), &QSlider::valueChanged, [this](int v) {
        model_->vid_balance = v;
        lbl_vid_balance->setText(QString::number(v));
    });
}

// --- geometry, showing, closing ----------------------------------------------------

void VideoControlWindow::place(const QRect& stored, bool with_position) {
    // However large a stored size, the window is no larger than the screens.
    const QRect r = platform::fit_to_area(stored, platform::screens_area());
    resize(r.size());
    if (with_position)
        move(r.topLeft());
}

// Uses the stored geometry if it can be read. If not, the window goes beside the main window and
// that place is written to the settings, replacing a text that could not be read.
void VideoControlWindow::apply_geometry() {
    auto& s = settings();
    const std::string stored = settings::text_of(stored_value(s, Control::VideoGuiGeometry));
    if (!stored.empty()) {
        bool has_pos = false;
        if (const auto r = parse_geometry(stored, &has_pos)) {
            place(*r, has_pos);
            return;
        }
        common::console_line(std::string(kGeometryKey) +
                             ": not a window geometry, the default is used.");
    }
    QRect main(0, 0, 0, 0);
    if (host_.main)
        main = QRect(host_.main->pos(), host_.main->size());
    // Ten pixels to the right of the main window, starting at half its height: a main window at 0,
    // 0 of 1200 x 800 gives x = 1210 and y = 400. Without a main window the rectangle is empty and
    // this gives 10, 0.
    const QRect r(main.x() + main.width() + 10, main.y() + main.height() / 2, kWidth, kHeight);
    resize(r.size());
    move(r.topLeft());
    s[kGeometryKey] = geometry_text(r);
}

void VideoControlWindow::deiconify() {
    const std::string saved =
        settings::text_of(stored_value(settings(), Control::VideoGuiGeometry));
    // A missing or unreadable geometry leaves the window as it is; unlike apply_geometry(),
    // nothing is reported and no default is used.
    auto apply = [this](const std::string& g) {
        bool has_pos = false;
        if (const auto r = parse_geometry(g, &has_pos))
            place(*r, has_pos);
    };
    apply(saved);
    show();
    raise();
    // Placed once more after showing, in case the window system moved the window when it appeared.
    // The text was read once at the start, so both placements aim at the same spot.
    QTimer::singleShot(50, this, [apply, saved] { apply(saved); });
}

void VideoControlWindow::on_close() {
    // pos() counts the window frame and size() does not, just as move() and resize() do, so
    // storing and applying a geometry again does not make the window creep.
    settings()[kGeometryKey] = geometry_text(QRect(pos(), size()));
    if (host_.save_settings)
        host_.save_settings();
    // The window is only hidden: the model, its playback and a running recording go on.
    hide();
}

void VideoControlWindow::closeEvent(QCloseEvent* event) {
    // Refusing the event leaves hiding to on_close(), which stores the geometry first.
    event->ignore();
    common::guarded("video window close", [this] { on_close(); });
}

void VideoControlWindow::keyPressEvent(QKeyEvent* event) {
    // A line edit passes on keys it has no use for, and they end up here; this test keeps them
    // from acting as shortcuts.
    const bool text_focus = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    const bool placement = host_.render && host_.render->inputs.modes.load()->video_adjust_mode;
    const KeyRoute r =
        route_key(event->key(), event->modifiers() & Qt::ShiftModifier, placement, text_focus);
    // Keys with no route go to Qt's own handling, so they can still reach a parent or a default
    // action.
    if (r.action == KeyAction::None) {
        QWidget::keyPressEvent(event);
        return;
    }
    common::guarded("video window key", [&] {
        switch (r.action) {
        case KeyAction::StepFrame:
            step_frame(r.a);
            break;
        case KeyAction::Nudge:
            if (host_.nudge_items)
                host_.nudge_items(r.a, r.b);
            break;
        case KeyAction::Resize:
            if (host_.resize_items)
                host_.resize_items(r.a, r.stretch);
            break;
        case KeyAction::TogglePlay:
            toggle_play_pause();
            break;
        case KeyAction::ResetPlacement:
            reset_video_adjust();
            break;
        case KeyAction::None:
            break;
        }
    });
    event->accept();
}

// --- loading and removal ------------------------------------------------------------

void VideoControlWindow::load_video(const std::optional<std::string>& silent_path) {
    // Playback stops before the choice is made, so it stays paused even if the user cancels the
    // dialog.
    model_->pause();
    std::string path;
    std::error_code ec;
    // A path given by the caller is used without asking, but only if the file is still there;
    // otherwise the user is asked. With the error code, a failing lookup counts as "not there" and
    // does not throw.
    if (silent_path && !silent_path->empty() && std::filesystem::exists(*silent_path, ec)) {
        path = *silent_path;
    } else {
        const auto chosen = host_.ask_video_path ? host_.ask_video_path() : std::nullopt;
        if (!chosen || chosen->empty())
            return;
        path = *chosen;
    }
    // Opening a file and reading its first frame can take long (a network
    // folder, a large file): on a worker, the window follows when it is done.
    video_open_runner_.run<VideoModel::Opened>(
        [model = model_, path] { return model->open_file(path); },
        [this, path](VideoModel::Opened opened) { take_video(path, std::move(opened)); });
}

// Second half of load_video(), back on the main thread: the model takes the opened file, and only
// when that succeeds do the labels, the slider and the stored path follow.
void VideoControlWindow::take_video(const std::string& path, VideoModel::Opened opened) {
    LoadInfo info;
    if (const auto error = model_->take(std::move(opened), work_size(), info)) {
        // Not shown or remembered as loaded; what was loaded stays, and its
        // name stays in the file label.
        show_error("Video load error: " + path + ": " + *error);
        return;
    }
    show_error({});
    lbl_file->setText(qs("Loaded: " + video_display_name(path)));
    set_text_colour(lbl_file, QStringLiteral("#00FF00"));
    lbl_frame->setText(qs("0 / " + std::to_string(info.total_frames)));
    {
        const QSignalBlocker block(scrub_slider);
        // The end of the range is the frame count itself, so 250 frames give 0 to 250. A negative
        // count is treated as 0.
        scrub_slider->setRange(0, std::max(0, info.total_frames));
        scrub_slider->setValue(0);
    }
    // A file that reports no frame count has nothing to scrub.
    scrub_slider->setEnabled(info.total_frames > 0);
    // Stored only now, so a file that failed to open never replaces the remembered path.
    settings()[kPathKey] = path;
    if (host_.save_settings)
        host_.save_settings();
}

void VideoControlWindow::remove_video() {
    model_->remove();
    lbl_file->setText(QStringLiteral("Loaded: None"));
    set_text_colour(lbl_file, QStringLiteral("gray"));
    lbl_frame->setText(QStringLiteral("0 / 0"));
    {
        const QSignalBlocker block(scrub_slider);
        scrub_slider->setRange(0, 100);
        scrub_slider->setValue(0);
    }
    // take_video() switches the slider off for a file without a frame count; this undoes it.
    scrub_slider->setEnabled(true);
    show_play_face(false);
    settings()[kPathKey] = "";
    if (host_.save_settings)
        host_.save_settings();
}

// --- playback -------------------------------------------------------------------------

void VideoControlWindow::show_play_face(bool playing) {
    if (playing) {
        play_pause_btn->setText(QStringLiteral("⏸ Pause"));
        look(play_pause_btn, QStringLiteral("#F1A90F"), QStringLiteral("#D4AC0D"),
             QStringLiteral("black"));
    } else {
        play_pause_btn->setText(QStringLiteral("▶ Play"));
        look(play_pause_btn, QStringLiteral("#2ECC71"), QStringLiteral("#27AE60"),
             QStringLiteral("black"));
    }
}

void VideoControlWindow::show_frame_label(int idx) {
    lbl_frame->setText(qs(std::to_string(idx) + " / " + std::to_string(model_->total_frames())));
}

void VideoControlWindow::toggle_play_pause() {
    if (!model_->is_playing()) {
        show_play_face(true);
        model_->play();
    } else {
        show_play_face(false);
        model_->pause();
    }
}

void VideoControlWindow::toggle_loop() {
    // Read and written back in two steps, which relies on no other thread changing the switch in
    // between.
    model_->loop_enabled = !model_->loop_enabled;
    if (model_->loop_enabled)
        look(btn_loop, QStringLiteral("#27AE60"), QStringLiteral("#1E8449"));
    else
        look(btn_loop, QStringLiteral("#555555"), QStringLiteral("#333333"));
}

void VideoControlWindow::step_frame(int delta) {
    // The seek and its reads run on the player's worker: the slider shows the
    // frame aimed at now, and the frame the file gave when the step is done.
    // Only the newest step's answer moves the slider back to the file's frame.
    QPointer<VideoControlWindow> self(this);
    // The number of this step, written to steps_asked_ only if the model accepts it. If steps 5
    // and 6 are asked quickly, the answer to 5 finds steps_asked_ at 6 and is dropped, so the
    // slider does not jump back.
    const unsigned long long asked = steps_asked_ + 1;
    const auto target = model_->request_step(
        delta, scrub_slider->value(), work_size(),
        [self, asked, outbox = outbox_.state()](std::optional<int> shown) {
            // Runs on the player's worker, so it only posts. Without a shown frame nothing is
            // posted and the slider stays at the frame aimed at.
            if (shown)
                common::Outbox::post(outbox, [self, asked, idx = *shown] {
                    if (self && self->steps_asked_ == asked)
                        self->show_step(idx);
                });
        });
    if (target) {
        // Setting the number after the request is early enough: the answer is handled on the main
        // thread, which is still busy here. Showing the target at once also gives the next key
        // press the new slider value to start from, so quick presses add up.
        steps_asked_ = asked;
        show_step(*target);
    }
}

void VideoControlWindow::show_step(int idx) {
    const QSignalBlocker block(scrub_slider);
    scrub_slider->setValue(idx);
    show_frame_label(idx);
}

void VideoControlWindow::update_scrub_ui() {
    if (!scrub_slider)
        return;
    // None while the user is scrubbing, so playback does not pull the handle out of a drag.
    if (const auto idx = model_->scrub_position()) {
        const QSignalBlocker block(scrub_slider);
        scrub_slider->setValue(*idx);
        show_frame_label(*idx);
    }
}

void VideoControlWindow::on_notice(Notice n) {
    // The end-of-file notice takes a while to get here from the worker. If the user has pressed
    // play again meanwhile, the model is playing and the face must stay as it is.
    if (n == Notice::PositionAdvanced)
        update_scrub_ui();
    else if (!model_->is_playing())
        show_play_face(false); // a non-looping file ended
}

// --- placement ----------------------------------------------------------------------

void VideoControlWindow::toggle_video_adjust() {
    if (!host_.render)
        return;
    bool now_on = false;
    // The three modes change in one update, so a reader does not see the video placement on
    // together with one of the other two. Switching it off leaves the others off; they are not
    // restored.
    host_.render->inputs.modes.update([&](render::inputs::Modes& m) {
        m.video_adjust_mode = !m.video_adjust_mode;
        now_on = m.video_adjust_mode;
        if (now_on) {
            m.bg_interactive_mode = false;
            m.logo_adjust_mode = false;
        }
    });
    if (now_on) {
        btn_adjust_video->setText(QStringLiteral("Pin Video"));
        look(btn_adjust_video, QStringLiteral("#D35400"), QStringLiteral("#E67E22"),
             QStringLiteral("white"));
    } else {
        btn_adjust_video->setText(QStringLiteral("Adjust Size/Pos"));
        look(btn_adjust_video, QStringLiteral("#F39C12"), QStringLiteral("#D68910"),
             QStringLiteral("white"));
    }
}

void VideoControlWindow::reset_video_adjust() {
    if (!host_.render)
        return;
    host_.render->inputs.video.update([](render::inputs::VideoLayer& v) {
        v.video_scale = 1.0;
        v.video_stretch_x = 1.0;
        v.video_pan = {0, 0};
    });
    // A reset also ends the placement mode. The test matters, because the call is a toggle and
    // would switch the mode on if it were off.
    if (host_.render->inputs.modes.load()->video_adjust_mode)
        toggle_video_adjust();
}

// Sets the model and the box together. With its signals blocked the box's handler does not run, so
// the stored flip setting is left alone.
void VideoControlWindow::set_flip(bool on) {
    model_->is_video_flipped = on;
    const QSignalBlocker block(cb_vid_flip);
    cb_vid_flip->setChecked(on);
}

// --- automatic colour balance ------------------------------------------------------------

void VideoControlWindow::auto_correct_vid_wb() {
    btn_v_auto_wb->setText(QStringLiteral("..."));
    btn_v_auto_wb->setEnabled(false);
    QTimer::singleShot(50, this, [this] { iterate_wb(0); });
}

// One round of the search: takes the newest frame and the present balance, applies the result and
// books the next round. It ends when there is no frame, when auto_balance_step() says it is done,
// or when the guarded part fails; each of these leads to the lines that give the button back.
void VideoControlWindow::iterate_wb(int step) {
    bool again = false;
    // Whatever happens in a step, the button comes back when the search ends.
    const bool ok = common::guarded("auto colour balance", [&] {
        const auto frame = model_->last_video_frame();
        if (!frame || frame->empty())
            return;
        const BalanceStep s = auto_balance_step(*frame, model_->vid_balance, step);
        if (s.done)
            return;
        {
            // The slider's place and the balance are two separate results. Unblocked, the slider's
            // handler would run here and write the rounded slider value to the model as the
            // balance.
            const QSignalBlocker block(slider_v_balance);
            slider_v_balance->setValue(static_cast<int>(std::lround(s.slider)));
        }
        model_->vid_balance = s.balance;
        lbl_vid_balance->setText(QString::number(s.balance));
        again = true;
    });
    if (ok && again) {
        QTimer::singleShot(50, this, [this, step] { iterate_wb(step + 1); });
        return;
    }
    btn_v_auto_wb->setText(QStringLiteral("Auto"));
    btn_v_auto_wb->setEnabled(true);
}

// --- recording --------------------------------------------------------------------------

void VideoControlWindow::set_path() {
    // The present folder is passed to the dialog. Cancelling it, or having no dialog, leaves the
    // path and the settings as they were.
    const auto chosen = host_.ask_folder ? host_.ask_folder(rec_path) : std::nullopt;
    if (!chosen || chosen->empty())
        return;
    rec_path = *chosen;
    lbl_path->setText(qs(path_label_text(rec_path)));
    settings()[kRecPathKey] = rec_path;
    if (host_.save_settings)
        host_.save_settings();
}

// Checks the base name, picks the output path and starts the recorder; the buttons change only
// after the start has succeeded, so a failure leaves REC ready for another try.
void VideoControlWindow::start_rec() {
    if (is_recording())
        return;
    const auto base = recording_base_name(entry_base->text().toStdString());
    if (!base) {
        show_error("Recording error: the base name \"" + entry_base->text().toStdString() +
                   "\" cannot be a file name (no folder separators).");
        return;
    }
    // Only the default videos folder is created on demand, and nothing happens if it already
    // exists. A folder the user chose is taken as it stands.
    if (!host_.videos_folder.empty() && rec_path == host_.videos_folder.string()) {
        std::error_code ec;
        std::filesystem::create_directories(host_.videos_folder, ec);
    }
    current_out_path = next_recording_path(rec_path, *base);
    // The size of the finished output, not the work size used for decoding. It is read once, so
    // the recorder is started with the size in force at this moment.
    const cv::Size size =
        host_.render ? host_.render->inputs.sizes.load()->out : cv::Size(1280, 720);
    if (const auto error =
            recorder_->start(current_out_path, size, common::SystemClock::instance().now())) {
        show_error("Recording error: " + current_out_path.string() + ": " + *error);
        return;
    }
    show_error({});
    // Offered to the render thread only once it has started, so no frame reaches a recorder that
    // failed to open its file.
    if (host_.render)
        host_.render->output_recorder.store(std::shared_ptr<render::OutputRecorder>(recorder_));
    btn_rec->setEnabled(false);
    btn_rec->setText(QStringLiteral("RECORDING..."));
    look(btn_rec, QStringLiteral("#C0392B"), QStringLiteral("#C0392B"), QStringLiteral("white"));
    btn_stop_rec->setEnabled(true);
    look(btn_stop_rec, QStringLiteral("#F39C12"), QStringLiteral("#D68910"),
         QStringLiteral("white"));
    entry_base->setEnabled(false);
}

void VideoControlWindow::release_recording() {
    // Emptied before the recorder is closed, so that new ticks no longer find it.
    if (host_.render)
        host_.render->output_recorder.reset();
    if (!recorder_)
        return;
    const auto closing = recorder_->close();
    // No closing state means there was no recording to end, so there is no outcome to wait for.
    if (!closing)
        return;
    // The writer may still have a queue of frames to write: STOP REC returns
    // at once and the outcome is shown when the file is written.
    rec_stop_runner_.run<std::string>(
        [closing] { return stopped_console_line(Recorder::wait_closed(closing, kRecStopWaitS)); },
        [this](std::string line) {
            // Tests whether the line begins with "Recording error", looking at position 0 only.
            // show_error() also writes to the console, so an error appears in both places and
            // other outcomes on the console alone.
            if (line.rfind("Recording error", 0) == 0)
                show_error(line);
            else if (!line.empty())
                common::console_line(line);
        });
}

// Shows a line below the recording row and on the console. An empty line clears the label and
// hides it, which is how a successful load or start removes an older error.
void VideoControlWindow::show_error(const std::string& line) {
    if (!line.empty())
        common::console_line(line);
    if (!lbl_status)
        return;
    lbl_status->setText(qs(line));
    lbl_status->setVisible(!line.empty());
}

void VideoControlWindow::stop_rec() {
    // Returns before the file is written, so the buttons below go back to their idle look at once.
    // An error found while finishing is shown later by the callback in release_recording().
    release_recording();
    btn_rec->setEnabled(true);
    btn_rec->setText(QStringLiteral("REC"));
    look(btn_rec, QStringLiteral("#E74C3C"), QStringLiteral("#C0392B"), QStringLiteral("white"));
    btn_stop_rec->setEnabled(false);
    look(btn_stop_rec, QStringLiteral("#555555"), QStringLiteral("#555555"),
         QStringLiteral("white"));
    entry_base->setEnabled(true);
}

} // namespace lumivane::video
