#include "shell/creative_bridge.h"

#include "panel/backgrounds_tab.h"
#include "shell/lumivane.h"

#include <QColorDialog>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivane::shell {

using panel::CreativeValue;
using V = CreativeValue;

namespace {

// Whole numbers as the render thread holds them; a stored value far beyond
// any slider still fits.
int whole(double v) {
    if (!std::isfinite(v))
        return 0;
    constexpr double lim = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(v), -lim, lim));
}

std::shared_ptr<const cv::Mat> table_mat(const panel::PosterizeTable& t) {
    cv::Mat m(1, 256, CV_8UC1);
    std::copy(t.begin(), t.end(), m.ptr<std::uint8_t>(0));
    return std::make_shared<const cv::Mat>(std::move(m));
}

class CreativeBridge final : public QObject, public panel::CreativeHost {
public:
    explicit CreativeBridge(Lumivane& w) : QObject(&w), w_(w) {
        setObjectName(QStringLiteral("creative_bridge"));
    }

    bool toggle_filter(common::Effect effect) override { return w_.effects.toggle_filter(effect); }
    void set_filter(common::Effect effect, bool on) override {
        w_.inputs.filters.update([&](auto& f) { f.set(effect, on); });
    }
    bool filter_on(common::Effect effect) const override {
        return w_.inputs.filters.load()->on(effect);
    }

    void set_value(CreativeValue id, double v) override {
        auto& in = w_.inputs;
        switch (id) {
        case V::SoftZoom:
            in.zoom.update([v](auto& z) { z.soft_zoom_val = v; });
            break;
        case V::VhsDamage:
            in.finishing.update([v](auto& f) { f.vhs_damage = whole(v); });
            break;
        case V::PixelAll:
            in.finishing.update([v](auto& f) { f.pixel_all_val = whole(v); });
            break;
        case V::PixelBg:
            in.background.update([v](auto& b) { b.pixel_val = whole(v); });
            break;
        case V::BlurBg:
            in.background.update([v](auto& b) { b.blur_val = whole(v); });
            break;
        case V::PixelSubj:
            in.subject.update([v](auto& s) { s.pixel_subj_val = whole(v); });
            break;
        case V::GapWidth:
            in.subject.update([v](auto& s) { s.gap_width = whole(v); });
            break;
        case V::EdgeAlpha:
            edges([v](auto& e) { e.edge_subj_alpha = v; });
            break;
        case V::EdgeBwAlpha:
            edges([v](auto& e) { e.edge_subj_bw_alpha = v; });
            break;
        case V::EdgeSigma:
            edges([v](auto& e) { e.edge_sigma = v; });
            break;
        case V::EdgeSmooth:
            edges([v](auto& e) { e.edge_smooth = v; });
            break;
        case V::EdgeMin:
            edges([v](auto& e) { e.edge_subj_min = v; });
            break;
        case V::EdgeMax:
            edges([v](auto& e) { e.edge_subj_max = v; });
            break;
        case V::EdgeThick:
            edges([v](auto& e) { e.edge_thick = v; });
            break;
        case V::EdgeBw:
            edges([v](auto& e) { e.edge_subj_bw = v != 0; });
            break;
        case V::EdgeInvert:
            edges([v](auto& e) { e.edge_subj_invert = v != 0; });
            break;
        case V::MeshFrozen:
            mesh([v](auto& m) { m.mesh_frozen = v != 0; });
            break;
        case V::MeshFull:
            mesh([v](auto& m) { m.mesh_rendering_mode_full = v != 0; });
            break;
        case V::MeshAlpha:
            mesh([v](auto& m) { m.mesh_alpha_val = v; });
            break;
        case V::MeshEdgeMin:
            mesh([v](auto& m) { m.edge_min = v; });
            break;
        case V::MeshEdgeMax:
            mesh([v](auto& m) { m.edge_max = v; });
            break;
        }
    }

    double value(CreativeValue id) const override {
        const auto& in = w_.inputs;
        switch (id) {
        case V::SoftZoom:
            return in.zoom.load()->soft_zoom_val;
        case V::VhsDamage:
            return in.finishing.load()->vhs_damage;
        case V::PixelAll:
            return in.finishing.load()->pixel_all_val;
        case V::PixelBg:
            return in.background.load()->pixel_val;
        case V::BlurBg:
            return in.background.load()->blur_val;
        case V::PixelSubj:
            return in.subject.load()->pixel_subj_val;
        case V::GapWidth:
            return in.subject.load()->gap_width;
        case V::EdgeAlpha:
            return in.subject_edges.load()->edge_subj_alpha;
        case V::EdgeBwAlpha:
            return in.subject_edges.load()->edge_subj_bw_alpha;
        case V::EdgeSigma:
            return in.subject_edges.load()->edge_sigma;
        case V::EdgeSmooth:
            return in.subject_edges.load()->edge_smooth;
        case V::EdgeMin:
            return in.subject_edges.load()->edge_subj_min;
        case V::EdgeMax:
            return in.subject_edges.load()->edge_subj_max;
        case V::EdgeThick:
            return in.subject_edges.load()->edge_thick;
        case V::EdgeBw:
            return in.subject_edges.load()->edge_subj_bw;
        case V::EdgeInvert:
            return in.subject_edges.load()->edge_subj_invert;
        case V::MeshFrozen:
            return in.mesh_edges.load()->mesh_frozen;
        case V::MeshFull:
            return in.mesh_edges.load()->mesh_rendering_mode_full;
        case V::MeshAlpha:
            return in.mesh_edges.load()->mesh_alpha_val;
        case V::MeshEdgeMin:
            return in.mesh_edges.load()->edge_min;
        case V::MeshEdgeMax:
            return in.mesh_edges.load()->edge_max;
        }
        return 0;
    }

    void set_posterize(bool subject, const panel::PosterizeTable& table) override {
        auto lut = table_mat(table);
        if (subject)
            w_.inputs.subject.update([&](auto& s) { s.palette_subj_lut = lut; });
        else
            w_.inputs.background.update([&](auto& b) { b.palette_lut = lut; });
    }

    void set_edge_method(const std::string& method) override {
        edges([&](auto& e) { e.edge_method = method; });
    }
    // The three channels go out together, with the text they came from.
    void set_edge_colour(const std::string& hex, const panel::Bgr& bgr) override {
        edges([&](auto& e) {
            e.edge_color_hex = hex;
            e.edge_color_bgr = bgr;
        });
    }
    void set_mesh_colour(const panel::Bgr& bgr) override {
        mesh([&](auto& m) { m.mesh_color_bgr = bgr; });
    }

    std::optional<std::array<int, 3>> choose_colour(const std::string& title,
                                                    const std::string& start_hex) override {
        const QColor c = QColorDialog::getColor(QColor(QString::fromStdString(start_hex)), &w_,
                                                QString::fromStdString(title),
                                                QColorDialog::DontUseNativeDialog);
        if (!c.isValid())
            return std::nullopt;
        return std::array<int, 3>{c.red(), c.green(), c.blue()};
    }

    void set_view(panel::CreativeView view) override { view_ = std::move(view); }
    const panel::CreativeView& view() const { return view_; }

private:
    template <typename F> void edges(F&& change) {
        w_.inputs.subject_edges.update(std::forward<F>(change));
    }
    template <typename F> void mesh(F&& change) {
        w_.inputs.mesh_edges.update(std::forward<F>(change));
    }

    Lumivane& w_;
    panel::CreativeView view_;
};

CreativeBridge* find_bridge(Lumivane& w) {
    return w.findChild<CreativeBridge*>(QStringLiteral("creative_bridge"),
                                        Qt::FindDirectChildrenOnly);
}

} // namespace

panel::CreativeHost& creative_host(Lumivane& w) {
    if (CreativeBridge* b = find_bridge(w))
        return *b;
    return *new CreativeBridge(w);
}

void show_creative_control(Lumivane& w, settings::Control id, const settings::Json& v) {
    CreativeBridge* b = find_bridge(w);
    if (!b)
        return;
    const panel::CreativeView& view = b->view();
    using settings::Control;
    if (id == Control::EdgeColorHex) {
        if (view.show_edge_colour)
            view.show_edge_colour(settings::text_of(v));
        return;
    }
    std::optional<V> which;
    switch (id) {
    case Control::EdgeSigma:
        which = V::EdgeSigma;
        break;
    case Control::EdgeSmooth:
        which = V::EdgeSmooth;
        break;
    case Control::EdgeMin:
        which = V::EdgeMin;
        break;
    case Control::EdgeMax:
        which = V::EdgeMax;
        break;
    case Control::EdgeAlpha:
        which = V::EdgeAlpha;
        break;
    default:
        break;
    }
    if (which && view.show_value)
        view.show_value(*which, settings::number_of(v));
}

void show_soft_pan_look(Lumivane& w, bool on) {
    if (w.panel && w.panel->main_container)
        panel::show_pan_look(
            w.panel->main_container->findChild<panel::Button*>(QStringLiteral("btn_pan")), on);
}

} // namespace lumivane::shell
