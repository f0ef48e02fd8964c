#pragma once

#include "panel/creative_host.h"
#include "settings/controls.h"

// The creative tab's host: what its rows need beyond their declared controls
// (the effect switches, the colour dialog), and a profile load showing its
// edge values on the tab.
namespace lumivane::shell {

class Lumivane;

// The window's host of the creative tab, made on first use and owned by the
// window.
panel::CreativeHost& creative_host(Lumivane& w);

// A value a profile load gave an edge control, shown on the tab (its slider,
// read-out or swatch); nothing before the tab is built.
void show_creative_control(Lumivane& w, settings::Control id, const settings::Json& v);

// The PAN button's look for the soft-zoom pan mode.
void show_soft_pan_look(Lumivane& w, bool on);

} // namespace lumivane::shell
