// Construction steps from the data folders to the started camera.
#include "shell/lumivane.h"

namespace lumivane::shell {

void Lumivane::init_tracking_results() {}
void Lumivane::init_data_folders() {}
void Lumivane::init_example_filter() {}
void Lumivane::reload_settings() {}
void Lumivane::start_tracking_channel() {}
void Lumivane::init_media_state() {}
bool Lumivane::start_camera() { return true; }
void Lumivane::init_runtime_state() {}

} // namespace lumivane::shell
