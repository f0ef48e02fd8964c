// Panel width drag and the wheel pause.
#include "panel/control_panel.h"

#include "common/guarded.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace lumivane::panel {

void ControlPanel::on_drag_start(double x_root) {
    ctx_.host->pause_work();
    if (tab_view) {
        if (QVBoxLayout* box = container_layout()) {
            const int index = box->indexOf(tab_view);
            box->removeWidget(tab_view);
            // Keeps the header at the top and the bars at the bottom meanwhile.
            if (index >= 0 && !drag_gap_) {
                drag_gap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
                box->insertItem(index, drag_gap_);
            }
        }
        tab_view->hide();
    }
    drag_start_x_ = x_root;
    start_width_ = ctx_.window->width();
    fixed_height_ = ctx_.window->height();
}

void ControlPanel::on_drag_motion(double x_root) {
    const double delta = x_root - drag_start_x_;
    const int width = static_cast<int>(std::clamp(start_width_ + delta, 433.0, 650.0));
    ctx_.window->resize(width, fixed_height_);
}

void ControlPanel::on_drag_stop() {
    if (QVBoxLayout* box = container_layout(); box && drag_gap_) {
        box->removeItem(drag_gap_);
        delete drag_gap_;
        drag_gap_ = nullptr;
    }
    if (tab_view) {
        if (QVBoxLayout* box = container_layout()) {
            // Back between the header and the status bar (the footer lies below
            // the status bar in this layout).
            QWidget* before = status_bar ? status_bar.data() : footer_frame.data();
            int index = before ? box->indexOf(before) : -1;
            if (index < 0)
                index = box->count();
            box->insertWidget(index, tab_view, 1);
        }
        tab_view->setContentsMargins(2, 2, 2, 2);
        tab_view->show();
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ctx_.host->resume_work();
}

// The first slider at or above a widget, or null.
static Slider* slider_at(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* s = qobject_cast<Slider*>(w))
            return s;
    return nullptr;
}

bool ControlPanel::on_mousewheel_pause(QWidget* under_pointer, int delta) {
    bool handled = false;
    common::guarded("wheel step", [&] {
        Slider* slider = slider_at(under_pointer);
        if (!slider || !slider->isEnabled())
            return;
        const int direction = delta > 0 ? 1 : (delta < 0 ? -1 : 0);
        if (direction == 0)
            return;
        const double from = slider->from(), to = slider->to();
        const double step = slider->number_of_steps() > 0 ? (to - from) / slider->number_of_steps()
                                                          : (to - from) / 100.0;
        const double next =
            std::clamp(slider->get() + direction * step, slider->lower(), slider->upper());
        slider->apply_user_value(next);
        handled = true;
    });
    ctx_.host->pause_work();
    if (scroll_resume_timer_)
        ctx_.scheduler->cancel(*scroll_resume_timer_);
    scroll_resume_timer_ = ctx_.scheduler->after(150, [this] { resume_after_scroll(); });
    return handled;
}

void ControlPanel::resume_after_scroll() {
    ctx_.host->resume_work();
    scroll_resume_timer_.reset();
}

// Sees each wheel event once, where it enters a window, before any widget.
// Touchpads and fine wheels send fractions of a notch (120); they add up to
// one step per notch instead of a step per event.
namespace {
class WheelFilter : public QObject {
public:
    explicit WheelFilter(ControlPanel* panel) : QObject(panel), panel_(panel) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !watched->isWindowType())
            return false;
        auto* we = static_cast<QWheelEvent*>(event);
        QWidget* under = QApplication::widgetAt(we->globalPosition().toPoint());
        int delta = we->angleDelta().y();
        if (delta == 0)
            delta = we->angleDelta().x();
        return panel_->on_wheel_event(under, delta);
    }

private:
    ControlPanel* panel_;
};
} // namespace

bool ControlPanel::on_wheel_event(QWidget* under_pointer, int angle_delta) {
    if (angle_delta == 0)
        return on_mousewheel_pause(under_pointer, 0);
    if ((angle_delta > 0) != (wheel_rest_ > 0))
        wheel_rest_ = 0; // a turn the other way starts afresh
    wheel_rest_ += angle_delta;
    if (std::abs(wheel_rest_) >= 120) {
        const int direction = wheel_rest_ > 0 ? 1 : -1;
        wheel_rest_ = (wheel_rest_ - direction * 120) % 120; // at most one step an event
        return on_mousewheel_pause(under_pointer, direction * 120);
    }
    // Part of a notch: the work pauses; over a slider the event is used up
    // so the frame around it does not scroll instead.
    Slider* slider = slider_at(under_pointer);
    const bool over_slider = slider && slider->isEnabled();
    on_mousewheel_pause(over_slider ? nullptr : under_pointer, 0);
    return over_slider;
}

ControlPanel::~ControlPanel() = default;

void ControlPanel::install_wheel_filter() {
    if (!wheel_filter_) {
        wheel_filter_ = new WheelFilter(this);
        qApp->installEventFilter(wheel_filter_);
    }
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        common::guarded("width drag", [&] { on_drag_start(me->globalPosition().x()); });
        return true;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->buttons() & Qt::LeftButton))
            return false;
        common::guarded("width drag", [&] { on_drag_motion(me->globalPosition().x()); });
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        common::guarded("width drag", [&] { on_drag_stop(); });
        return true;
    }
    default:
        return false;
    }
}

} // namespace lumivane::panel
