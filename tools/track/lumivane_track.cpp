// Runs the hand and face landmarkers over a picture or a clip the way the
// tracking worker does (the frame shrunk to 320 × 180, RGB to the models) and
// prints one JSON line per frame with the points in pixels of the input.

#include "landmarks/landmark_models.h"
#include "landmarks/model_folder.h"
#include "platform/image_decoder.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace lt = lumivane::tracking;
namespace lm = lumivane::tracking::landmarks;

namespace {

// Goes to standard output when help is asked for and to standard error when the arguments are
// wrong, so JSON lines on standard output never mix with a complaint.
const char* kUsage =
    "usage: lumivane_track [--size WxH] [--draw DIR] [--frames N] PICTURE_OR_CLIP\n"
    "  --size WxH   picture size given to the models (default 320x180, as the worker)\n"
    "  --draw DIR   writes every frame with the points drawn as DIR/frame_NNNNN.png\n"
    "  --frames N   stops after N frames of a clip\n"
    "Models are read from $LUMIVANE_TRACKING_MODELS or the set-up cache.\n";

// All three conversions must succeed: "640X360" gives 640, 'X' and 360, while "640x" stops after
// two and is refused. Each side must lie within 1 to 8192. On failure out keeps its old value.
bool parse_size(const std::string& s, cv::Size& out) {
    int w = 0, h = 0;
    char x = 0;
    if (std::sscanf(s.c_str(), "%d%c%d", &w, &x, &h) != 3 || (x != 'x' && x != 'X') || w < 1 ||
        h < 1 || w > 8192 || h > 8192)
        return false;
    out = {w, h};
    return true;
}

// Decides by the extension alone, without opening the file; whatever it turns down is handed to
// the video reader.
bool is_picture(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    for (auto& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".gif";
}

// Landmarks are fractions of the picture, so they can be scaled by the full input size although
// the models saw a smaller one: x = 0.25 in a 1280-wide frame gives 320. Nothing is clamped, so a
// point outside 0 to 1 lands outside the picture.
nlohmann::ordered_json point(const lt::NormalizedLandmark& p, cv::Size in) {
    const auto round2 = [](double v) { return std::round(v * 100) / 100; };
    return nlohmann::ordered_json::array({round2(p.x * in.width), round2(p.y * in.height)});
}

// Paints straight into bgr, so the caller hands over a copy if it still needs the plain frame.
void draw(cv::Mat& bgr, const std::vector<lt::HandLandmarks>& hands,
          const std::vector<lt::FaceLandmarks>& faces) {
    const cv::Size in = bgr.size();
    // Unit for line widths, dot radii and text size, so that marks grow with the picture: 1280
    // wide gives 4, and anything under 640 gives 1.
    const int r = std::max(1, in.width / 320);
    auto at = [&](const lt::NormalizedLandmark& p) {
        return cv::Point(cvRound(p.x * in.width), cvRound(p.y * in.height));
    };
    // Index pairs into the 21 hand points; the last pair joins 0 and 17 and closes the outline of
    // the palm.
    static const int bones[][2] = {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {0, 5},   {5, 6},
                                   {6, 7},   {7, 8},   {5, 9},   {9, 10},  {10, 11}, {11, 12},
                                   {9, 13},  {13, 14}, {14, 15}, {15, 16}, {13, 17}, {17, 18},
                                   {18, 19}, {19, 20}, {0, 17}};
    for (const auto& h : hands) {
        for (const auto& b : bones)
            cv::line(bgr, at(h.landmarks[b[0]]), at(h.landmarks[b[1]]), {0, 200, 0}, r,
                     cv::LINE_AA);
        for (int i = 0; i < 21; ++i) {
            // The last point of each finger chain in the table above, drawn larger and in red.
            const bool tip = i == 4 || i == 8 || i == 12 || i == 16 || i == 20;
            cv::circle(bgr, at(h.landmarks[i]), tip ? 3 * r : 2 * r,
                       tip ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0), cv::FILLED,
                       cv::LINE_AA);
        }
        // The label beside the wrist, kept inside the picture.
        const std::string label = h.handedness + cv::format(" %.2f", h.handedness_score);
        int base = 0;
        const cv::Size t = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.5 * r, r, &base);
        cv::Point at_label = at(h.landmarks[0]) + cv::Point(4 * r, 0);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow, when the text is wider than the picture. With a width of 320 and text
        // 100 wide, x stops at 220.
        at_label.x = std::clamp(at_label.x, 0, std::max(0, in.width - t.width));
        // putText takes the bottom left corner of the text, so y needs at least the text height
        // above it and base below it for descenders.
        at_label.y = std::clamp(at_label.y, t.height, std::max(t.height, in.height - base));
        cv::putText(bgr, label, at_label, cv::FONT_HERSHEY_SIMPLEX, 0.5 * r, {0, 255, 255}, r,
                    cv::LINE_AA);
    }
    for (const auto& f : faces)
        for (std::size_t i = 0; i < f.landmarks.size(); ++i)
            cv::circle(bgr, at(f.landmarks[i]), i >= 468 ? 2 * r : std::max(1, r / 2),
                       i >= 468 ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 255, 0), cv::FILLED);
}

} // namespace

// Returns 2 for bad arguments, 1 when models, input, processing or output fail, and 0 otherwise.
int main(int argc, char** argv) {
    cv::Size size(320, 180);
    std::filesystem::path draw_dir, input;
    // A negative value means no limit.
    long max_frames = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails this test and falls through to the usage
        // message, as does a second input path.
        if (a == "--size" && i + 1 < argc) {
            if (!parse_size(argv[++i], size)) {
                std::cerr << "lumivane_track: --size wants WxH, e.g. 320x180\n";
                return 2;
            }
        } else if (a == "--draw" && i + 1 < argc) {
            draw_dir = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            max_frames = std::atol(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (input.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (!draw_dir.empty()) {
        std::error_code ec;
        // A folder that already exists is not an error here.
        std::filesystem::create_directories(draw_dir, ec);
        if (ec) {
            std::cerr << "lumivane_track: cannot make " << draw_dir << ": " << ec.message() << "\n";
            return 1;
        }
    }

    std::unique_ptr<lm::HandTracker> hands;
    std::unique_ptr<lm::FaceTracker> face;
    try {
        // The worker's settings: two hands, one refined face, video mode.
        hands = lm::make_hand_tracker(lm::model_folder(), lt::HandsOptions{});
        face = lm::make_face_tracker(lm::model_folder(), lt::FaceMeshOptions{});
    } catch (const std::exception& e) {
        std::cerr << "lumivane_track: models not available: " << e.what() << "\n";
        return 1;
    }

    cv::VideoCapture clip;
    // Stays empty for a clip; the loop uses that to tell the two kinds of input apart.
    cv::Mat still;
    if (is_picture(input)) {
        try {
            cv::cvtColor(lumivane::platform::decode_image_bgra(input.string()), still,
                         cv::COLOR_BGRA2BGR);
        } catch (const std::exception& e) {
            std::cerr << "lumivane_track: " << e.what() << "\n";
            return 1;
        }
    } else if (!clip.open(input.string())) {
        std::cerr << "lumivane_track: cannot open " << input << " as a picture or a clip\n";
        return 1;
    }

    cv::Mat frame, small, rgb;
    for (long n = 0; max_frames < 0 || n < max_frames; ++n) {
        if (!still.empty()) {
            if (n > 0)
                break;
            // Shares pixels with still instead of copying them.
            frame = still;
        } else if (!clip.read(frame) || frame.empty()) {
            break;
        }
        // Stretches to the exact size without keeping the aspect ratio; the points still fit
        // because x and y are scaled back separately.
        cv::resize(frame, small, size);
        cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
        std::vector<lt::HandLandmarks> found_hands;
        std::vector<lt::FaceLandmarks> found_faces;
        try {
            found_hands = hands->process(rgb);
            found_faces = face->process(rgb);
        } catch (const std::exception& e) {
            std::cerr << "lumivane_track: frame " << n << ": " << e.what() << "\n";
            return 1;
        }
        // Size of the input frame, not of the shrunk one, so the printed points are in input
        // pixels.
        const cv::Size in = frame.size();
        nlohmann::ordered_json line;
        line["frame"] = n;
        line["hands"] = nlohmann::ordered_json::array();
        for (const auto& h : found_hands) {
            nlohmann::ordered_json j;
            j["handedness"] = h.handedness;
            j["score"] = std::round(h.handedness_score * 1000) / 1000;
            j["points"] = nlohmann::ordered_json::array();
            for (const auto& p : h.landmarks)
                j["points"].push_back(point(p, in));
            line["hands"].push_back(j);
        }
        // The key is present in every line: null without a face, otherwise the points of the first
        // face only.
        line["face"] = nullptr;
        if (!found_faces.empty()) {
            line["face"] = nlohmann::ordered_json::array();
            for (const auto& p : found_faces.front().landmarks)
                line["face"].push_back(point(p, in));
        }
        std::cout << line.dump() << "\n";
        if (!draw_dir.empty()) {
            // Keeps the drawing off frame, whose pixels may belong to still or to the video
            // reader.
            cv::Mat out = frame.clone();
            draw(out, found_hands, found_faces);
            // Numbering starts at 0 and is padded so names sort in order: frame 12 becomes
            // frame_00012.png.
            const auto file = draw_dir / cv::format("frame_%05ld.png", n);
            if (!cv::imwrite(file.string(), out)) {
                std::cerr << "lumivane_track: cannot write " << file << "\n";
                return 1;
            }
        }
    }
    return 0;
}
