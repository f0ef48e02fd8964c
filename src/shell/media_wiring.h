#pragma once

#include "panel/backgrounds_tab.h"

namespace lumivane::shell {

class Lumivane;

// The background tab's link to the media layers: which pictures are decoded
// and the prepared background's rebuild. Its rows' values go through the
// panel's control sink.
class BackgroundsTabBridge final : public panel::BackgroundsTabHost {
public:
    explicit BackgroundsTabBridge(Lumivane& w) : w_(w) {}

    panel::LoadedLayers loaded_layers() const override;
    void rebuild_background() override;

private:
    Lumivane& w_;
};

} // namespace lumivane::shell
