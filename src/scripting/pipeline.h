#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The evaluated filter graph as the render thread runs it. No interpreter
// types here: the render loop sees filters through this interface only.
namespace lumivane::scripting {

// Values a node's settings set, read once per node and frame.
struct NodeParams {
    bool apply = true;      // `_node_apply`
    double alpha = 1.0;     // `_node_alpha`
    double channel_a = 0.5; // Mix weights
    double channel_b = 0.5;
};

// What every script of one frame shares: the live mask itself (no copy), the
// tracked pointers and eyes, and the mirror flag. The interpreter's lists are
// made on first use and shared by all scripts of the frame.
struct ScriptFrame {
    cv::Mat mask;
    std::vector<std::array<double, 3>> hands; // (x, y, pinch distance)
    struct Eyes {
        cv::Point2d right, left;
        double glow_radius = 0;
    };
    std::optional<Eyes> eyes;
    bool mirrored = true;
    std::shared_ptr<void> host_cache; // the host's own per-frame objects
};

// A script's failure while it runs: the interpreter's traceback text.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One filter object of the graph: a script's `CustomFilter`, or a Mix node's
// built-in instance.
class Filter {
public:
    virtual ~Filter() = default;
    // A Mix node's instance: blended by the render loop, never applied.
    virtual bool is_mix() const = 0;
    // Settings as they are now. A released filter reads as switched off.
    virtual NodeParams params() const = 0;
    // Calls the script on `frame` (the very buffer, no copy) and writes its
    // result, checked and normalised, into `dst` (allocated to frame's size
    // and type when it differs). A released filter copies `frame` instead.
    // Throws ScriptError (or std::exception) on any failure.
    virtual void apply(const cv::Mat& frame, cv::Mat& dst, ScriptFrame& shared) = 0;
    virtual std::string name() const = 0;
};

struct PipelineNode {
    std::string tag;
    std::shared_ptr<Filter> instance; // never null
    std::vector<std::string> inputs;  // input tags at evaluation time
    std::string type;                 // "Python", "AI_BG", "AI_SUB", "Mix"
};

// `pipeline_topology`, `active_custom_scripts` and the two routing flags,
// published together and never changed afterwards.
struct Pipeline {
    std::vector<PipelineNode> topology;
    std::vector<std::shared_ptr<Filter>> active_custom_scripts;
    bool route_ai_bg = false;
    bool route_ai_sub = false;
};

} // namespace lumivane::scripting
