#pragma once

#include "panel/backgrounds_tab.h"

namespace lumivane::shell {

class Lumivane;

// The background tab's rows over the window's render inputs and controllers.
class BackgroundsTabBridge final : public panel::BackgroundsTabHost {
public:
    explicit BackgroundsTabBridge(Lumivane& w) : w_(w) {}

    bool background_loaded() const override;
    bool bg_flip_h() const override;
    bool custom_bg_active() const override;
    bool logo_loaded() const override;
    bool custom_logo_active() const override;
    double custom_logo_alpha() const override;
    bool overlay_loaded() const override;
    bool overlay_active() const override;
    double custom_overlay_alpha() const override;
    bool filter_on(common::Effect effect) const override;
    int blur_val() const override;

    void set_bg_blend(double v) override;
    void set_bg_bright(double v) override;
    void set_custom_bg_alpha(double v) override;
    void set_bg_additive_bright(int v) override;
    void set_bg_flip_h(bool on) override;
    void set_custom_bg_active(bool on) override;
    void toggle_filter(common::Effect effect) override;
    void set_blur_val(int v) override;
    void set_blur_subj_val(double v) override;
    void set_custom_logo_active(bool on) override;
    void set_custom_logo_alpha(double v) override;
    void set_overlay_active(bool on) override;
    void set_custom_overlay_alpha(double v) override;

private:
    Lumivane& w_;
};

} // namespace lumivane::shell
