#pragma once

// How the program's capture properties reach the controls of OpenCV's V4L2
// back end.
namespace lumivane::platform {

// The property OpenCV's V4L2 back end knows for one the program writes: the
// white balance is a colour temperature there (the V4L2 control
// white_balance_temperature); every other property is its own.
int v4l2_property(int prop);

// A reading of the V4L2 back end as the program reads it. -1 (the back end's
// "no such control") stays -1; exposure comes in 100 us units and leaves as
// log2 seconds.
double from_v4l2_reading(int prop, double reading);
// A value the program writes, in the back end's units.
double to_v4l2_value(int prop, double value);

} // namespace lumivane::platform
