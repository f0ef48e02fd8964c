// Stage 13: the glow over both irises ("Eye color"), then the pixelated face
// ("Face Blur"), from the tracked eyes and face box.
#include "common/console.h"
#include "render/face_stage.h"
#include "render/stages.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumivane::render {

ScriptedTracking parse_scripted_tracking(const std::string& text) {
    ScriptedTracking s;
    tracking::TrackingResult current;
    bool any = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto flush = [&] {
        s.results.push_back(std::make_shared<const tracking::TrackingResult>(current));
        current = {};
        any = false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        auto fail = [&] {
            throw std::runtime_error("line " + std::to_string(number) + ": cannot read \"" + line +
                                     "\"");
        };
        std::vector<int> v;
        for (int x; in >> x;)
            v.push_back(x);
        if (!in.eof())
            fail();
        if (word == "eyes" && v.size() == 5) {
            current.eyes = tracking::Eyes{{v[0], v[1]}, {v[2], v[3]}, v[4]};
        } else if (word == "face" && v.size() == 4) {
            current.face_box = tracking::FaceBox{v[0], v[1], v[2], v[3]};
        } else if (word == "pose" && v.size() == 12) {
            current.pose_pts.clear();
            for (int i = 0; i < 12; i += 2)
                current.pose_pts.emplace_back(v[i], v[i + 1]);
        } else if (word == "hold" && v.size() == 1 && v[0] > 0) {
            s.hold = v[0];
            continue;
        } else if (word == "next" && v.empty()) {
            flush();
            continue;
        } else {
            fail();
        }
        any = true;
    }
    if (any || s.results.empty())
        flush();
    return s;
}

namespace {

// The test hook: while LUMIVANE_SCRIPTED_TRACKING names a readable file, its
// results stand in for the tracking coordinator's, published like its own.
void apply_scripted_tracking(RenderContext& ctx) {
    auto& f = ctx.face;
    if (!f.scripted_checked) {
        f.scripted_checked = true;
        const char* path = std::getenv("LUMIVANE_SCRIPTED_TRACKING");
        if (!path || !*path)
            return;
        try {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw std::runtime_error("not a readable file");
            std::ostringstream text;
            text << in.rdbuf();
            f.scripted = parse_scripted_tracking(text.str());
            common::console_line(std::string("> Scripted tracking from ") + path);
        } catch (const std::exception& e) {
            common::console_line(std::string("Scripted tracking error: ") + e.what());
        }
    }
    if (!f.scripted)
        return;
    auto& s = *f.scripted;
    const auto& r = s.results[static_cast<std::size_t>((s.ticks++ / s.hold) %
                                                       static_cast<long long>(s.results.size()))];
    if (!ctx.in.tracking || *ctx.in.tracking != *r)
        ctx.state.inputs.tracking.publish(*r);
    ctx.in.tracking = r;
}

} // namespace

namespace stages {

Flow eye_colour_and_face_blur(Tick& tick, RenderContext& ctx) {
    apply_scripted_tracking(ctx);
    auto& f = ctx.face;
    const auto* t = ctx.in.tracking.get();
    if (!t || tick.final.empty())
        return Flow::Continue;
    if (ctx.in.filters->on("Eye color") && t->eyes) {
        const auto& e = *t->eyes;
        effects::ease_eyes(f.smooth_eyes,
                           {double(e.right_eye.x), double(e.right_eye.y), double(e.left_eye.x),
                            double(e.left_eye.y), double(e.glow_size)});
        const auto& s = *f.smooth_eyes;
        const auto& look = *ctx.in.eye_colour;
        const double radius = s[4] * look.eye_color_scale;
        const auto& c = look.eye_color_bgr;
        const cv::Scalar bgr(c[0], c[1], c[2]);
        effects::draw_fast_eye(tick.final, int(s[0]), int(s[1]), radius, bgr, look.eye_color_alpha);
        effects::draw_fast_eye(tick.final, int(s[2]), int(s[3]), radius, bgr, look.eye_color_alpha);
    }
    if (ctx.in.filters->on("Face Blur") && t->face_box) {
        const auto& b = *t->face_box;
        effects::ease_face_box(f.smooth_face_box,
                               {double(b.x1), double(b.y1), double(b.x2), double(b.y2)});
        const auto& blur = *ctx.in.face_blur;
        const cv::Rect region =
            effects::face_blur_region(*f.smooth_face_box, blur.face_blur_scale, tick.final.size());
        effects::pixelate_face(tick.final, region, blur.face_blur_res, f.blur);
    }
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
