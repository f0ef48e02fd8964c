#include "render/custom_graph.h"

#include "render/intake.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace lumivane::render {

namespace {

constexpr double kInv255 = 1.0 / 255.0;

std::string origin_of(const std::map<std::string, std::string>& origins, const std::string& tag) {
    auto it = origins.find(tag);
    return it == origins.end() ? "Standard" : it->second;
}

// A copy of `input` for a script to draw on, in `spare` unless someone (a
// script keeping its last frame) still holds that.
cv::Mat& script_copy(const cv::Mat& input, cv::Mat& spare) {
    cv::Mat& copy = reusable(spare, input.size(), input.type());
    copy_in_bands(input, copy);
    return copy;
}

// The node's opacity applied to a script's result over its input. A script
// gets the input itself only at full opacity and when `own_input` (the
// composite, or another node's result); otherwise a copy, so that neither the
// blend below nor a base layer sees what it draws.
void script_node(scripting::Filter& f, double alpha, const cv::Mat& input, bool own_input,
                 cv::Mat& out, scripting::ScriptFrame& frame, cv::Mat& spare) {
    if (alpha >= 0.99) {
        if (own_input) {
            f.apply(input, out, frame);
        } else {
            const cv::Mat& copy = script_copy(input, spare);
            f.apply(copy, out, frame);
        }
    } else {
        cv::Mat& script_in = script_copy(input, spare);
        f.apply(script_in, script_in, frame);
        cv::addWeighted(script_in, alpha, input, 1.0 - alpha, 0.0, out);
    }
}

cv::Mat master_blend(const cv::Mat& result, const cv::Mat& standard, cv::Mat& scratch,
                     double master_alpha) {
    if (master_alpha >= 0.99)
        return result;
    if (master_alpha <= 0.01)
        return standard;
    cv::addWeighted(result, master_alpha, standard, 1.0 - master_alpha, 0.0, scratch);
    return scratch;
}

} // namespace

std::map<std::string, std::string> graph_origins(const scripting::Pipeline& p) {
    std::map<std::string, std::string> origins;
    for (const auto& node : p.topology) {
        std::string origin;
        if (node.type == "AI_BG" || node.type == "AI_SUB") {
            origin = node.type;
        } else if (node.type == "Mix") {
            const std::string a =
                node.inputs.empty() ? "Standard" : origin_of(origins, node.inputs[0]);
            const std::string b = node.inputs.size() < 2 ? a : origin_of(origins, node.inputs[1]);
            origin = a == b ? a : "Composite";
        } else {
            origin = node.inputs.empty() ? "Standard" : origin_of(origins, node.inputs[0]);
        }
        origins[node.tag] = origin;
    }
    return origins;
}

cv::Mat run_graph(const scripting::Pipeline& p, GraphLayers& L, GraphBuffers& buffers,
                  scripting::ScriptFrame& frame, double master_alpha) {
    if (p.topology.empty())
        return L.standard_final;
    const auto origins = graph_origins(p);
    auto root_of = [&](const std::string& origin) -> const cv::Mat& {
        if (origin == "AI_BG")
            return L.bg_live;
        if (origin == "AI_SUB")
            return L.fg_b;
        return L.standard_final;
    };

    auto& dag = buffers.dag;
    auto input_it = dag.find("group_input");
    if (input_it != dag.end() && (input_it->second.size() != L.standard_final.size() ||
                                  input_it->second.type() != L.standard_final.type()))
        dag.clear();
    // A node that left the list (a failed reload, a removal) leaves no buffer
    // behind: a node still naming it reads its branch root, not a still frame.
    for (auto it = dag.begin(); it != dag.end();) {
        const bool listed = std::any_of(p.topology.begin(), p.topology.end(),
                                        [&](const auto& n) { return n.tag == it->first; });
        it = listed ? std::next(it) : dag.erase(it);
    }
    dag["group_input"] = L.standard_final;

    for (const auto& node : p.topology) {
        if (!node.instance)
            throw std::runtime_error("pipeline node '" + node.tag + "' has no filter");
        const cv::Mat& branch_root = root_of(origin_of(origins, node.tag));
        cv::Mat& out = dag[node.tag];
        if (out.size() != branch_root.size() || out.type() != branch_root.type())
            out.create(branch_root.size(), branch_root.type());
        // A tag with no buffer reads the branch root; a base layer other than
        // the composite goes to a script as a copy, so none is drawn into.
        auto input = [&](const std::string& tag) -> cv::Mat {
            auto it = dag.find(tag);
            if (it != dag.end())
                return it->second;
            return branch_root;
        };
        const std::string first = node.inputs.empty() ? "group_input" : node.inputs[0];
        const scripting::NodeParams params = node.instance->params();

        if (!params.apply || params.alpha <= 0.01) {
            cv::Mat in = input(first);
            if (in.data != out.data)
                in.copyTo(out);
            continue;
        }
        if (node.type == "Mix") {
            const cv::Mat buf_a = input(first);
            const cv::Mat buf_b = node.inputs.size() < 2 ? buf_a : input(node.inputs[1]);
            const std::string orig_a =
                node.inputs.empty() ? "Standard" : origin_of(origins, node.inputs[0]);
            const std::string orig_b =
                node.inputs.size() < 2 ? orig_a : origin_of(origins, node.inputs[1]);
            auto cut = [&](const cv::Mat& buf, const std::string& origin, cv::Mat& dst) {
                if (origin == "AI_BG") {
                    cv::multiply(buf, L.inv_alpha_3c, dst, kInv255, CV_8U);
                    return dst;
                }
                if (origin == "AI_SUB") {
                    cv::multiply(buf, L.alpha_3c, dst, kInv255, CV_8U);
                    return dst;
                }
                return buf;
            };
            const cv::Mat mix_a = cut(buf_a, orig_a, L.plugin_scratch);
            const cv::Mat mix_b = cut(buf_b, orig_b, out);
            cv::addWeighted(mix_a, params.channel_a, mix_b, params.channel_b, 0.0, out);
            continue;
        }
        const cv::Mat in = input(first);
        const bool base_layer =
            in.data == branch_root.data && branch_root.data != L.standard_final.data;
        script_node(*node.instance, params.alpha, in, !base_layer, out, frame, buffers.script_in);
    }

    // The last result stays in its node's buffer (a later node may read it on
    // the next frame); the frame leaving the graph is another buffer, copied
    // only where it is the result itself.
    const std::string& last = p.topology.back().tag;
    const cv::Mat result = dag[last];
    const std::string final_origin = origin_of(origins, last);
    if (final_origin == "AI_BG") {
        cv::multiply(result, L.inv_alpha_3c, L.plugin_scratch, kInv255, CV_8U);
        cv::add(L.fg_b, L.plugin_scratch, L.custom_final);
    } else if (final_origin == "AI_SUB") {
        cv::multiply(result, L.alpha_3c, L.plugin_scratch, kInv255, CV_8U);
        cv::add(L.plugin_scratch, L.bg_b, L.custom_final);
    } else if (master_alpha >= 0.99) {
        copy_in_bands(result, L.custom_final);
    } else {
        return master_blend(result, L.standard_final, L.plugin_scratch, master_alpha);
    }
    return master_blend(L.custom_final, L.standard_final, L.plugin_scratch, master_alpha);
}

cv::Mat run_chain(const scripting::Pipeline& p, const cv::Mat& standard_frozen_final,
                  cv::Mat& custom_final, cv::Mat& plugin_scratch, scripting::ScriptFrame& frame,
                  double master_alpha) {
    if (p.active_custom_scripts.empty())
        return standard_frozen_final;
    standard_frozen_final.copyTo(custom_final);
    for (const auto& f : p.active_custom_scripts) {
        if (!f)
            continue;
        const scripting::NodeParams params = f->params();
        if (!params.apply || params.alpha <= 0.01 || f->is_mix())
            continue;
        if (params.alpha >= 0.99) {
            f->apply(custom_final, custom_final, frame);
        } else {
            cv::Mat script_in = custom_final.clone();
            f->apply(script_in, script_in, frame);
            cv::addWeighted(script_in, params.alpha, custom_final, 1.0 - params.alpha, 0.0,
                            plugin_scratch);
            plugin_scratch.copyTo(custom_final);
        }
    }
    return master_blend(custom_final, standard_frozen_final, plugin_scratch, master_alpha);
}

} // namespace lumivane::render
