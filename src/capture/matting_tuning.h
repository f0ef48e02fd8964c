#pragma once

#include "common/shared_value.h"

// How the matting runs turn the model's alpha into the mask, as the panel's
// tuning rows set it.
namespace lumivane::capture {

struct MaskTuning {
    int anti_alias = 0;  // box-blur radius
    int choke = 2;       // erosion kernel side
    int dilate = 0;      // dilation kernel side
    double boost = 1.3;  // contrast gain
    double clip = 0.0;   // black clip level, fraction of full scale
    int feather = 0;     // Gaussian radius
    double smooth = 0.1; // weight of the previous mask
};

// Every tuning value of one camera object, replaced whole: a matting run reads
// it once (so all its stages use one set), the render thread reads the shift
// once a frame.
struct MattingTuning {
    double ai_downsample = 0.65; // the model's downsample ratio
    MaskTuning mask;
    int mask_shift_x = 0; // columns the mask is rolled by, towards larger x
};

// Shared by the camera objects and whoever sets the tuning, so a camera made to
// replace another runs with the values already set.
using TuningChannel = common::SharedValue<MattingTuning>;

} // namespace lumivane::capture
