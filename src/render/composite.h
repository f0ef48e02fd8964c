#pragma once

#include "render/freeze_state.h"
#include "render/render_inputs.h"

#include <opencv2/core.hpp>

#include <functional>
#include <utility>

namespace lumivane::render {

// What the subject effects read: the tick's subject group and effect
// switches, as they are (the tick keeps both alive while it composes).
struct SubjectSettings {
    const inputs::SubjectGrade& subject;
    const inputs::EffectSwitches& filters;

    // The posterisation table; empty: none.
    const cv::Mat& palette_subj_lut() const {
        static const cv::Mat none;
        return subject.palette_subj_lut ? *subject.palette_subj_lut : none;
    }
};

// Effects of the image-effects subsystem the composition calls.
struct SubjectHooks {
    // `apply_creative_layer`: returns its argument when neutral. Empty: neutral.
    std::function<cv::Mat(const cv::Mat& image, const cv::Mat& mask)> creative_layer;
    // `apply_cubic_divide`, called only while Effect::Cubic is on: returns its
    // arguments when the gap is 0, otherwise new images. Empty: no split.
    std::function<std::pair<cv::Mat, cv::Mat>(const cv::Mat& subject, const cv::Mat& alpha)>
        cubic_divide;
    // The creative layer as a cv::LUT table (256 entries, one or three
    // channels) when it is nothing more, so that it can ride in the blend;
    // empty when it is more, or neutral. Empty function: never a table.
    std::function<cv::Mat()> creative_table;
};

// The composite buffers: written by the render thread only, reallocated
// together when the working size changes.
struct CompositeBuffers {
    cv::Mat alpha_3c, inv_alpha_3c, fg_b, bg_b, std_final, plugin_scratch, custom_final, bg_mix;
    cv::Mat fg_16, bg_16;
    // True when the buffers were (re)allocated.
    bool ensure(int w, int h);
};

enum class SubjectBlur { HalfResolution, FullResolution };

// Grade, blur, posterisation and pixelation of the subject. Never writes its
// inputs: the results are new images, or the inputs themselves where nothing
// applies. Returns (subject, alpha).
// With `table`, the steps at the end of the chain that are tables (the
// posterisation, and the grade when nothing spatial follows it) are not run
// but composed into *table (empty: none), which the caller applies to the
// subject: LUT(subject, *table) is the chain's subject.
std::pair<cv::Mat, cv::Mat> subject_effect_chain(const cv::Mat& subject, const cv::Mat& mask,
                                                 SubjectBlur blur, const SubjectSettings& s,
                                                 const SubjectHooks& hooks,
                                                 cv::Mat* table = nullptr);

// The table of LUT(LUT(x, first), second) in three channels (1 x 256).
cv::Mat compose_tables(const cv::Mat& first, const cv::Mat& second);

// min(255, round(F*a/255) + round(B*(255-a)/255)) per channel, in one pass.
// The optional outputs receive the intermediate images of the same formula:
// the alpha in three channels, and (all three or none) its complement and the
// two products. A non-empty `subject_table` (a cv::LUT table) makes F the
// subject looked up in it, as if cv::LUT had run on the whole subject first.
void composite_one_pass(const cv::Mat& subject, const cv::Mat& alpha, const cv::Mat& background,
                        cv::Mat& dst, cv::Mat* alpha_3c = nullptr, cv::Mat* inv_alpha_3c = nullptr,
                        cv::Mat* fg_b = nullptr, cv::Mat* bg_b = nullptr,
                        const cv::Mat& subject_table = cv::Mat());

// The standard 8-bit composite into b.std_final. `keep_layers` also leaves the
// intermediate buffers filled, for the filter scripts that read them. `cubic`
// (live mode) splits the premultiplied subject and its alpha after the product.
// `subject_table` as for composite_one_pass.
void standard_composite(const cv::Mat& subject, const cv::Mat& alpha, const cv::Mat& background,
                        CompositeBuffers& b, bool keep_layers, const SubjectHooks* cubic = nullptr,
                        const cv::Mat& subject_table = cv::Mat());

// Sway of the flowing and fading frozen subject.
struct SwayParams {
    double zoom_gain;
    double amplitude_deg;
    bool advances_scale;
};
inline constexpr SwayParams kFlowSway{0.007, 0.62, true};
inline constexpr SwayParams kFadeSway{0.009, 0.63, false};

// The 2 x 3 matrix for the counters' current values; `t` is the wall clock in seconds.
cv::Mat sway_matrix(int w, int h, double t, int intro_step, int max_intro_steps,
                    int flow_scale_step, int max_scale_steps, const SwayParams& params);

// What runs after the composition.
enum class AfterCompose { Nothing, CustomGraph, FrozenChain };

struct ComposeInputs {
    cv::Mat proc_frame;
    cv::Mat live_mask;
    cv::Mat bg_live;
    cv::Mat bg_frozen;
    const ModeFlags* flags = nullptr;
    bool hold_background = false;
    double wall_time = 0.0;   // phase of the sway
    bool keep_layers = false; // live mode: the filter graph reads the layers
};

struct ComposeResult {
    cv::Mat final;
    AfterCompose next = AfterCompose::Nothing;
};

// First half of the composition: the held background, or the live composite.
// False (nothing done) in the other modes.
bool compose_hold_or_live(const ComposeInputs& in, const SubjectSettings& s,
                          const SubjectHooks& hooks, CompositeBuffers& b, ComposeResult& out);
// Second half: the fade-out, or the frozen and flowing composite.
void compose_fade_or_frozen(const ComposeInputs& in, const SubjectSettings& s,
                            const SubjectHooks& hooks, CompositeBuffers& b, FreezeState& state,
                            ComposeResult& out);

// The composition by mode: hold, live, fade-out, or frozen and flowing. Writes
// the composite buffers; advances the flow counters and ends the fade-out in
// `state`. Never writes into its input images.
ComposeResult compose_frame(const ComposeInputs& in, const SubjectSettings& s,
                            const SubjectHooks& hooks, CompositeBuffers& b, FreezeState& state);

} // namespace lumivane::render
