#pragma once

#include "effects/colour_grade.h"
#include "effects/fps_plot.h"
#include "effects/histogram_panel.h"
#include "render/background.h"
#include "render/composite.h"
#include "render/finishing.h"
#include "render/freeze_state.h"
#include "scripting/pipeline.h"

#include <opencv2/core.hpp>

// The composition stages' own state on the render thread: background caches,
// composite buffers, the grades' tables, and what this tick decided.
namespace lumivane::render {

struct RenderState;
struct TickInputs;

struct CompositionContext {
    BackgroundStage background;
    CompositeBuffers buffers;
    effects::SubjectGrade subject_grade;
    cv::Mat subject_grade_dst[2]; // the fade-out grades two subjects in one tick
    cv::Mat subject_grade_table;  // the grade as a table, for the blend to apply
    int subject_grade_turn = 0;
    effects::BackgroundGrade bg_grade;
    cv::Mat bg_grade_live_dst, bg_grade_frozen_dst;
    cv::Mat cubic_fg, cubic_alpha;
    effects::FpsPlot fps_plot;
    effects::HistogramScratch histogram;
    cv::Mat finish_spare; // the live text's copy of a frame held elsewhere

    // This tick.
    ModeFlags flags;
    bool hold = false;
    bool composed_first = false; // held or live: the second half has nothing to do
    // The composite buffers hold this tick's alpha, complement and products
    // (decided once per tick, as the filter switch may flip meanwhile): live
    // ticks whose filter graph reads them, and the cubic split's.
    bool layers_kept = false;
    ComposeResult composed;
};

// The background stage's inputs from the tick's inputs; the snapshot is the
// render state's own (a snapshot taken in this tick shows at once).
BackgroundInputs read_background_inputs(const TickInputs& in, const RenderState& state);

// The subject grade as a cv::LUT table (1 x 256, three channels) when it is
// one: LUT(img, table) is the graded img. Empty when the grade also changes
// the saturation, or is neutral. `dst` is the grade's scratch.
cv::Mat subject_grade_table(effects::SubjectGrade& grade, const effects::SubjectGradeSettings& s,
                            cv::Mat& dst);

// Whether the filter graph reads the composite's alpha, complement and
// products: only a branch on the subject or the background does, and writing
// them costs four whole-frame passes.
bool graph_reads_layers(const scripting::Pipeline& p);

} // namespace lumivane::render
