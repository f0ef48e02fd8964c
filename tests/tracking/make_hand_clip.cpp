// Writes the hand clip for a stand-in camera: make_hand_clip OUT.avi [SECONDS]
// (1280 x 720, 30 fps, MJPG), the hand moving right and growing.
#include "hand_clip.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>

// Loads the picture once, asks hand_clip_frame for each frame by its index, then asks again for
// frame 0 to print where the index tip starts. Exits with 2 when the output path is not given, and
// with 1 when the picture cannot be read or the writer does not open.
int main(int argc, char** argv) {
    using namespace lumivane::tracking::fixtures;
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_hand_clip OUT.avi [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
    const cv::Mat picture = cv::imread(hand_picture);
    if (picture.empty()) {
        std::fprintf(stderr, "make_hand_clip: cannot read %s\n", hand_picture);
        return 1;
    }
    const cv::Size size(1280, 720);
    cv::VideoWriter out(argv[1], cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, size);
    if (!out.isOpened()) {
        std::fprintf(stderr, "make_hand_clip: cannot write %s\n", argv[1]);
        return 1;
    }
    // At least two frames, also for SECONDS of 0, below 0 or not a number, which atof reads as 0.
    // 0.05 gives int(1.5) = 1, raised to 2; the default gives 120.
    const int n = std::max(2, int(seconds * 30));
    for (int i = 0; i < n; ++i)
        out.write(hand_clip_frame(picture, i, n, size, 0.9, 1.3, {520, 340}, {760, 380}).bgr);
    std::printf("%s: %d frames; index tip from (%.0f, %.0f)\n", argv[1], n,
                hand_clip_frame(picture, 0, n, size, 0.9, 1.3, {520, 340}, {760, 380}).tip.x,
                hand_clip_frame(picture, 0, n, size, 0.9, 1.3, {520, 340}, {760, 380}).tip.y);
    return 0;
}
