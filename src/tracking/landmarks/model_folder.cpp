/*
 * Picks the folder that models are loaded from by trying environment variables in a fixed order;
 * it neither creates the folder nor checks that it exists.
 */
#include "landmarks/model_folder.h"

#include <cstdlib>

namespace lumivane::tracking::landmarks {

namespace {
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the next choice is tried.
    return v && *v ? v : nullptr;
}
} // namespace

std::filesystem::path model_folder() {
    if (const char* dir = non_empty_env("LUMIVANE_TRACKING_MODELS"))
        return dir;
    std::filesystem::path cache;
    if (const char* c = non_empty_env("LUMIVANE_CACHE"))
        cache = c;
    else if (const char* x = non_empty_env("XDG_CACHE_HOME"))
        cache = std::filesystem::path(x) / "lumivane";
    else if (const char* h = non_empty_env("HOME"))
        cache = std::filesystem::path(h) / ".cache" / "lumivane";
    else
        cache = ".cache/lumivane";
    return cache / "tracking";
}

} // namespace lumivane::tracking::landmarks
