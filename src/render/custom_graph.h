#pragma once

#include "scripting/pipeline.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>

// The custom filter graph over image buffers (live mode) and the plain chain
// of the freeze and flow modes. Pure functions of their inputs and buffers;
// any failure (a script's error, a result that is no image of the frame's
// size) is thrown to the caller.
namespace lumivane::render {

// The composite's layers and buffers the graph reads and writes.
struct GraphLayers {
    cv::Mat standard_final; // the standard composite ("group_input")
    cv::Mat bg_live;        // the live background layer ("AI_BG" branch root)
    cv::Mat fg_b;           // the subject weighted by the mask ("AI_SUB" branch root)
    cv::Mat bg_b;           // the live background weighted by the inverse mask
    cv::Mat alpha_3c, inv_alpha_3c;
    cv::Mat plugin_scratch; // written
    cv::Mat custom_final;   // written
};

// Each node's output buffer by tag, kept across frames; emptied when the
// frame size changes; a node no longer in the list loses its buffer.
struct GraphBuffers {
    std::map<std::string, cv::Mat> dag;
    cv::Mat script_in; // a script's copy of its input, reused while nobody keeps it
};

// The origin of every node of the list: "AI_BG", "AI_SUB", "Standard" or
// "Composite".
std::map<std::string, std::string> graph_origins(const scripting::Pipeline& p);

// Runs the graph; returns the frame that becomes `final`: standard_final,
// custom_final or plugin_scratch (the buffer itself).
cv::Mat run_graph(const scripting::Pipeline& p, GraphLayers& layers, GraphBuffers& buffers,
                  scripting::ScriptFrame& frame, double master_alpha);

// Runs active_custom_scripts one after the other over a copy of the frozen
// composite in `custom_final`; returns the frame that becomes `final`.
cv::Mat run_chain(const scripting::Pipeline& p, const cv::Mat& standard_frozen_final,
                  cv::Mat& custom_final, cv::Mat& plugin_scratch, scripting::ScriptFrame& frame,
                  double master_alpha);

} // namespace lumivane::render
