#pragma once

#include <string>

// Timing figures of a completed tick.
namespace lumivane::render {

struct TickTimes {
    double loop_start, t1, t2, t3, t4, t5; // seconds
};

// The rate a read-out shows at `now`: the measured rate while frames keep
// coming, at most one frame over the time since the last one once they stop,
// so a stalled render thread reads as a stall.
double delivered_fps(double measured_fps, double last_frame_time, double now);

// "AI: 14.2ms (ONNX 11.0ms) | BG Prep: 1.3ms | ... | Total: 12.6ms"
std::string telemetry_string(double ai_ms, double ai_onnx_ms, const TickTimes& t);
// The seven-line console breakdown (one text with line breaks).
std::string telemetry_breakdown(double ai_ms, double ai_onnx_ms, const TickTimes& t);

} // namespace lumivane::render
