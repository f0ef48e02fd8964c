#include "render/error_lines.h"

namespace lumivane::render {

void ErrorLines::print(const std::string& text, double now_s) {
    // Bounded: error texts that carry changing numbers must not grow it forever.
    if (lines_.size() > 64 && lines_.find(text) == lines_.end())
        lines_.clear();
    lines_.try_emplace(text, 1.0).first->second.print(text, now_s);
}

} // namespace lumivane::render
