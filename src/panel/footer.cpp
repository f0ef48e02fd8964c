// Footer, window geometry, the start-up shield and the wake.
#include "panel/control_panel.h"

#include "common/command_ids.h"
#include "common/console.h"
#include "common/guarded.h"
#include "common/numtext.h"
#include "panel/startup_rules.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace lumivane::panel {

// Fills the footer strip, adds the adapter label to the status bar above it, then sizes the window
// and starts the wake sequence. main_container, status_bar and status_text must exist by now, and
// the status bar's layout must be a QHBoxLayout.
void ControlPanel::build_chunk_4_footer() {
    QVBoxLayout* container = container_layout();

    // Below the status bar: the bottom-most strip of the panel.
    footer_frame = make_frame(main_container);
    footer_frame->setObjectName(QStringLiteral("footer_frame"));
    footer_frame->setStyleSheet(QStringLiteral("#footer_frame { background: transparent; }"));
    auto* footer = new QVBoxLayout(footer_frame);
    footer->setContentsMargins(20, 5, 20, 5);
    container->addWidget(footer_frame);

    QWidget* perf_frame = make_frame(footer_frame);
    auto* row = new QHBoxLayout(perf_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    footer->addWidget(perf_frame);

    // The adapter tool may hang on a broken driver: it runs on a worker, and
    // the label shows the fallback text until it answers.
    const bool gpu_session = ctx_.session_provider && is_gpu_provider(*ctx_.session_provider);
    // Without a GPU session or a query there is nothing slow to wait for, so the name is settled
    // at once, with no query passed. A cached name is kept and not asked for again.
    if (!cached_gpu_str && (!gpu_session || !ctx_.gpu_query))
        cached_gpu_str = gpu_adapter_name(ctx_.session_provider, nullptr);
    // Still empty here means a real query is needed. The busy test keeps a second call from
    // starting another while one is running.
    if (!cached_gpu_str && !gpu_query_runner.busy()) {
        // The job takes copies of the provider and the query, so the worker reads no member of the
        // panel.
        gpu_query_runner.run<std::string>(
            [provider = ctx_.session_provider, query = ctx_.gpu_query] {
                return gpu_adapter_name(provider, query);
            },
            [this](std::string name) {
                // Cached even when the label does not exist, so that a label made later starts
                // with the real name.
                cached_gpu_str = name;
                if (gpu_status_label)
                    gpu_status_label->setText(QStringLiteral(" ") + QString::fromStdString(name));
            });
    }

    if (!gpu_status_label) {
        const std::string shown = cached_gpu_str.value_or("GPU mode");
        gpu_status_label =
            make_label(status_bar, QStringLiteral(" ") + QString::fromStdString(shown),
                       ui_font(QStringLiteral("Segoe UI"), 10, true), QColor("#00CC00"));
        auto* bar = qobject_cast<QHBoxLayout*>(status_bar->layout());
        // Placed directly after the mode text: with that at index 2, the label goes in at 3.
        bar->insertWidget(bar->indexOf(status_text) + 1, gpu_status_label);
        // The panel sees the label's mouse events through its event filter.
        gpu_status_label->installEventFilter(this);
        gpu_status_label->setCursor(Qt::SizeHorCursor);
    }

    perf_switch = new Switch(QStringLiteral("Turbo Mode (640p)"), perf_frame);
    perf_switch->setFont(ui_font(QStringLiteral("Segoe UI"), 11, true));
    connect(perf_switch, &Switch::toggled_by_user, this,
            [this] { common::guarded("Turbo Mode", [this] { toggle_perf(); }); });
    // Turbo is the starting mode. The switch is set in code, so toggle_perf() is called explicitly
    // below to bring the texts, colours and matting size into line with it.
    perf_switch->select();
    row->addWidget(perf_switch);
    toggle_perf();
    row->addStretch(1);

    main_fps_label =
        make_label(perf_frame, QStringLiteral("FPS --.-"),
                   ui_font(QStringLiteral("Segoe UI"), 12, false, true), QColor("#888888"));
    main_fps_label->setContentsMargins(0, 3, 0, 0);
    row->addWidget(main_fps_label);
    row->addSpacing(10);

    // The panel and the host each hold this flag, so both are reset together.
    show_fps_plot_flag = false;
    ctx_.host->set_show_fps_plot_flag(false);
    plot_switch = new Switch(QStringLiteral("Plot"), perf_frame);
    plot_switch->setFont(ui_font(QStringLiteral("Segoe UI"), 10));
    plot_switch->set_text_color(QColor("#FFFFFF"));
    plot_switch->set_switch_size(28, 14);
    plot_switch->setMinimumWidth(40);
    plot_switch->setContentsMargins(0, 3, 0, 0);
    connect(plot_switch, &Switch::toggled_by_user, this,
            [this] { common::guarded("Plot", [this] { force_toggle_plot(); }); });
    row->addWidget(plot_switch);
    row->addSpacing(20);

    QLabel* hint = make_label(perf_frame, QStringLiteral("[Toggle for Quality]"),
                              ui_font(QStringLiteral("Segoe UI"), 9), QColor("#8C8C8C"));
    row->addWidget(hint);

    update_main_fps();

    // The order matters: lay_shield() copies the window's rectangle to the splash, so the size
    // must be settled first.
    apply_window_geometry();
    lay_shield();
}

// Takes the mode from the switch and derives the rest from it: 640 by 360 when on, 960 by 540 when
// off, both 16:9. It can be called at any time to bring the display and the host back in step with
// the switch.
void ControlPanel::toggle_perf() {
    performance_mode = perf_switch->get();
    if (performance_mode) {
        ai_w = 640;
        ai_h = 360;
        status_text->setText(QStringLiteral("MODE: PERFORMANCE (640x360):"));
        status_text->setStyleSheet(
            QStringLiteral("QLabel { color: #00FF00; background: transparent; }"));
        if (gpu_status_label)
            gpu_status_label->setStyleSheet(
                QStringLiteral("QLabel { color: #00CC00; background: transparent; }"));
    } else {
        ai_w = 960;
        ai_h = 540;
        status_text->setText(QStringLiteral("MODE: QUALITY (960x540):"));
        status_text->setStyleSheet(
            QStringLiteral("QLabel { color: #FFCC00; background: transparent; }"));
        if (gpu_status_label)
            gpu_status_label->setStyleSheet(
                QStringLiteral("QLabel { color: #FFCC00; background: transparent; }"));
    }
    ctx_.host->set_matting_size(ai_w, ai_h);
}

static const char* py_bool(bool b) {
    return b ? "True" : "False";
}

// Handler for a click on the switch. The widget has already changed, so its state is read and
// passed on, not flipped.
void ControlPanel::force_toggle_plot() {
    show_fps_plot_flag = plot_switch->get() != 0;
    ctx_.host->set_show_fps_plot_flag(show_fps_plot_flag);
    common::console_line(std::string(">>> PLOT SWITCH FIRED: Flag is now ") +
                         py_bool(show_fps_plot_flag) + " <<<");
}

// Publishes the switch's present state without changing it. plot_key_pressed() flips the switch
// first and then calls this.
void ControlPanel::toggle_fps_plot_state() {
    try {
        // Thrown to the handler below, so a missing switch ends as a console line and does not
        // leave this method.
        if (!plot_switch)
            throw std::runtime_error("the Plot switch does not exist");
        const bool on = plot_switch->get() != 0;
        show_fps_plot_flag = on;
        ctx_.host->set_show_fps_plot_flag(on);
        common::console_line("");
        common::console_line(std::string(">>> FPS PLOT SWITCH CLICKED: State is now ") +
                             py_bool(on) + " <<<");
        common::console_line("");
    } catch (const std::exception& e) {
        common::console_line("");
        common::console_line(std::string(">>> FPS PLOT SWITCH ERROR: ") + e.what() + " <<<");
        common::console_line("");
    }
}

void ControlPanel::plot_key_pressed() {
    if (plot_switch) {
        if (plot_switch->get())
            plot_switch->deselect();
        else
            plot_switch->select();
    }
    // Called even without a switch, which then reports the error on the console.
    toggle_fps_plot_state();
}

// Each call schedules the next one 1000 ms later, so a single call keeps the read-out running and
// another call from outside would add a second chain. While the host has no reading, the label
// keeps its last text, at first "FPS --.-".
void ControlPanel::update_main_fps() {
    if (main_fps_label) {
        if (auto fps = ctx_.host->current_fps()) {
            main_fps_label->setText(QString::fromStdString("FPS " + common::fixed_text(*fps, 1)));
        }
    }
    ctx_.scheduler->after(1000, [this] { update_main_fps(); });
}

// Restores the saved size and position. Without saved settings, restore_geometry() receives an
// empty object.
void ControlPanel::apply_window_geometry() {
    QWidget* win = ctx_.window;
    double scale = 1.0;
    if (QScreen* s = win->screen())
        scale = s->devicePixelRatio();
    static const nlohmann::ordered_json no_settings = nlohmann::ordered_json::object();
    const WindowGeometry g =
        restore_geometry(ctx_.saved_settings ? *ctx_.saved_settings : no_settings, scale);
    // The limits are set before resize(), which Qt then keeps within them.
    win->setMinimumSize(kMinWidth, kMinHeight);
    win->setMaximumSize(kMaxWidth, kMaxHeight);
    win->resize(g.width, g.height);
    // Saved positions are screen pixels; Qt places windows in logical ones.
    win->move(static_cast<int>(g.x / scale), static_cast<int>(g.y / scale));
    // Lets the new geometry take effect before the splash is fitted to it.
    QCoreApplication::processEvents();
}

// Puts the finished panel into the window underneath the splash, so that its first layout and
// painting stay hidden. Uncovering follows 850 ms later.
void ControlPanel::lay_shield() {
    if (tab_view)
        tab_view->set(kTabCam);
    ctx_.window_layout->addWidget(main_container, 1);
    main_container->show();
    if (ctx_.splash_frame) {
        QWidget* splash = ctx_.splash_frame.data();
        // The selector names the splash itself, so its child widgets do not inherit the
        // background.
        splash->setStyleSheet(
            QStringLiteral("#%1 { background-color: #1A1A1A; }").arg(splash->objectName()));
        splash->setAttribute(Qt::WA_StyledBackground, true);
        splash->setGeometry(ctx_.window->rect());
        // The panel was added after the splash and could cover it, hence the raise.
        splash->raise();
    }
    QCoreApplication::processEvents();
    ctx_.scheduler->after(850, [this] { drop_shield_and_wake(); });
}

// Uncovers the panel, lets matting run and spreads the remaining start-up work over timers. The
// intro popup comes after 500 ms and the 3D tab after 1500 ms, which is 1350 and 2350 ms after the
// shield was laid. The two logging commands run at once, the logger's setup first.
void ControlPanel::drop_shield_and_wake() {
    if (ctx_.splash_frame) {
        ctx_.splash_frame->hide();
        ctx_.splash_frame->deleteLater();
    }
    ctx_.host->set_matting_paused(false);
    ctx_.scheduler->after(1500, [this] { build_3d_tab_deferred(); });
    ctx_.scheduler->after(500, [this] { run_command(lumivane::commands::show_intro_popup); });
    run_command(lumivane::commands::setup_diagnostic_logger);
    run_command(lumivane::commands::log_boot_telemetry);
}

} // namespace lumivane::panel
