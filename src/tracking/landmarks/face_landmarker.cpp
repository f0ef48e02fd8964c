/*
 * Finds the faces in a picture and turns each one into 478 landmarks normalised to that picture.
 * FaceTracker::process hands its RegionTracker the steps as callbacks: detect faces as regions,
 * read the mesh in one region, and derive the next region from the landmarks just read. The mesh
 * step cuts the region out, runs the model, merges its separate outputs and projects the points
 * back onto the picture. The tracked regions carry over from call to call, so one tracker belongs
 * to one stream of frames.
 */
#include "landmarks/face_landmarker.h"

#include "landmarks/hand_landmarker.h"
#include "landmarks/ssd_detector.h"

#include <cmath>
#include <stdexcept>

namespace lumivane::tracking::landmarks {

namespace {

// Where the refined parts go in the 478-point mesh.
constexpr int kLips[80] = {
    61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0,  267, 269, 270, 409,
    78, 95,  88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312, 311, 310, 415,
    76, 77,  90, 180, 85, 16, 315, 404, 320, 307, 306, 184, 74, 73, 72, 11, 302, 303, 304, 408,
    62, 96,  89, 179, 86, 15, 316, 403, 319, 325, 292, 183, 42, 41, 38, 12, 268, 271, 272, 407};
// Entry i is the mesh index that point i of the eye output replaces: point 8 lands on 133. The
// order must stay that of the model's output, with the 16 contour points in front.
constexpr int kLeftEye[71] = {
    33,  7,   163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173, 130, 25,
    110, 24,  23,  22,  26,  112, 243, 247, 30,  29,  27,  28,  56,  190, 226, 31,  228, 229,
    230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189, 35,  124, 46,  53,  52,  65,
    143, 111, 117, 118, 119, 120, 121, 128, 245, 156, 70,  63,  105, 66,  107, 55,  193};
constexpr int kRightEye[71] = {
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398, 359, 255,
    339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414, 446, 261, 448, 449,
    450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276, 283, 282, 295,
    372, 340, 346, 347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417};
// The eye contours (first 16 of each eye's list) give the irises their depth.
constexpr int kEyeContour = 16;

// Four anchor layers at 128 × 128: stride 8, then three of stride 16 (896
// anchors); six keypoints; input values -1..1.
class OnnxFaceDetector : public FaceDetector {
public:
    OnnxFaceDetector(const std::filesystem::path& file, const ModelSettings& s)
        : ssd_(file, s, {"face detector", 16, 6, -1.f, 1.f, {8, 16, 16, 16}, 0.3f}) {}

    std::vector<Detection> detect(const cv::Mat& rgb, float min_score) override {
        return ssd_.detect(rgb, min_score);
    }

private:
    SsdDetector ssd_;
};

// run() writes its tensors into members that are reused from call to call, so one object can serve
// only one call at a time.
class OnnxFaceMesh : public FaceMeshModel {
public:
    OnnxFaceMesh(const std::filesystem::path& file, const ModelSettings& s) : model_(file, s) {
        // In the model's order: mesh, lips, left eye, right eye, left iris,
        // right iris, face flag; told apart by size, the pairs by order.
        const auto& shapes = model_.output_shapes();
        std::vector<int> eyes, irises;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            // The product of the dimensions is the number of values: 468 × 3 = 1404, 80 × 2 = 160,
            // 71 × 2 = 142, 5 × 2 = 10. A shape without dimensions counts as one value; other
            // sizes are ignored.
            int64_t n = 1;
            for (auto d : shapes[i])
                n *= d;
            if (n == 1404)
                mesh_ = int(i);
            else if (n == 160)
                lips_ = int(i);
            else if (n == 142)
                eyes.push_back(int(i));
            else if (n == 10)
                irises.push_back(int(i));
            else if (n == 1)
                flag_ = int(i);
        }
        // run() indexes the outputs without looking again, so an index still at -1 or an
        // incomplete pair has to stop construction here.
        if (mesh_ < 0 || lips_ < 0 || eyes.size() != 2 || irises.size() != 2 || flag_ < 0)
            throw std::runtime_error(file.filename().string() +
                                     ": outputs are not the attention face mesh's seven");
        eyes_ = {eyes[0], eyes[1]};
        irises_ = {irises[0], irises[1]};
    }

    FaceModelResult run(const cv::Mat& rgb, const NormRect& roi) override {
        const int w = model_.input_width(), h = model_.input_height();
        // pad records the margins added to keep the region's proportions; project_landmarks needs
        // them, with the same roi, to undo the crop.
        const Letterbox pad = crop_to_tensor(rgb, roi, {w, h, true, false, 0.f, 1.f}, input_);
        model_.run(input_, out_);
        FaceModelResult r;
        // The flag is a logit: 0 becomes 0.5, large positive values approach 1. at() throws if the
        // output is empty.
        r.presence = 1.f / (1.f + std::exp(-out_[flag_].data.at(0)));
        const auto& m = out_[mesh_].data;
        std::vector<NormalizedLandmark> mesh(468);
        // The mesh comes in input pixels. Depth is divided by the width, like x, because the two
        // share a scale; with an input 200 wide, an x of 50 becomes 0.25.
        for (int i = 0; i < 468; ++i)
            mesh[i] = {m[3 * i] / w, m[3 * i + 1] / h, m[3 * i + 2] / w};
        auto points = [&](int index) {
            const auto& v = out_[index].data;
            std::vector<cv::Point2f> p(v.size() / 2);
            for (std::size_t i = 0; i < p.size(); ++i)
                p[i] = {v[2 * i] / w, v[2 * i + 1] / h};
            return p;
        };
        // Merging comes before projection because the parts are all normalised to the crop;
        // afterwards one pass moves the 478 points together, including the depths given to the
        // irises.
        r.face.landmarks =
            refine_face_landmarks(mesh, points(lips_), points(eyes_[0]), points(eyes_[1]),
                                  points(irises_[0]), points(irises_[1]));
        project_landmarks(r.face.landmarks, pad, roi, rgb.size());
        return r;
    }

private:
    OnnxModel model_;
    // -1 marks an output the constructor has not found yet.
    int mesh_ = -1, lips_ = -1, flag_ = -1;
    std::array<int, 2> eyes_{}, irises_{};
    cv::Mat input_;
    std::vector<OutputTensor> out_;
};

} // namespace

// Short inputs are tolerated: missing mesh points stay at zero, and missing lip or eye points keep
// the mesh's own position.
std::vector<NormalizedLandmark> refine_face_landmarks(const std::vector<NormalizedLandmark>& mesh,
                                                      const std::vector<cv::Point2f>& lips,
                                                      const std::vector<cv::Point2f>& left_eye,
                                                      const std::vector<cv::Point2f>& right_eye,
                                                      const std::vector<cv::Point2f>& left_iris,
                                                      const std::vector<cv::Point2f>& right_iris) {
    std::vector<NormalizedLandmark> out(478);
    std::copy_n(mesh.begin(), std::min<std::size_t>(468, mesh.size()), out.begin());
    // Only x and y are overwritten, as the refined outputs have no depth; z remains the mesh's,
    // and the iris step below relies on that.
    auto place = [&](const std::vector<cv::Point2f>& pts, const int* where, std::size_t n) {
        for (std::size_t i = 0; i < n && i < pts.size(); ++i) {
            out[where[i]].x = pts[i].x;
            out[where[i]].y = pts[i].y;
        }
    };
    place(lips, kLips, 80);
    place(left_eye, kLeftEye, 71);
    place(right_eye, kRightEye, 71);
    // Irises have no counterpart in the mesh, so their five points share one depth, the mean over
    // the eye's contour: eight points at -0.02 and eight at -0.04 give -0.03. They fill 468 to 472
    // and 473 to 477.
    auto iris = [&](const std::vector<cv::Point2f>& pts, int first, const int* eye) {
        float z = 0;
        for (int i = 0; i < kEyeContour; ++i)
            z += out[eye[i]].z;
        z /= kEyeContour;
        for (std::size_t i = 0; i < 5 && i < pts.size(); ++i)
            out[first + i] = {pts[i].x, pts[i].y, z};
    };
    iris(left_iris, 468, kLeftEye);
    iris(right_iris, 473, kRightEye);
    return out;
}

// The box becomes a square on its longer side in pixels and then grows by half: 100 × 120 pixels
// gives a side of 120, then 180.
NormRect face_detection_to_rect(const Detection& face, cv::Size image) {
    // Keypoints 0 and 1 are the eyes; the line between them turns level.
    return transform_rect(detection_to_rect(face, 0, 1, 0.f, image), {1.5f, 1.5f, 0, 0, true},
                          image);
}

// Uses the same enlargement as for a detection, which leaves room around the face for movement
// before the next frame.
NormRect face_landmarks_to_next_rect(const FaceLandmarks& face, cv::Size image) {
    // 33 and 133: the outer and inner corner of one eye.
    return transform_rect(face_landmarks_rect(face.landmarks, 33, 133, image),
                          {1.5f, 1.5f, 0, 0, true}, image);
}

// Both models must be non-null, since process() calls them directly.
FaceTracker::FaceTracker(std::unique_ptr<FaceDetector> detector,
                         std::unique_ptr<FaceMeshModel> model, const FaceMeshOptions& options)
    : detector_(std::move(detector)), model_(std::move(model)), options_(options) {}

std::vector<FaceLandmarks> FaceTracker::process(const cv::Mat& rgb) {
    // Resetting here keeps regions from before an unusable picture from being followed into the
    // frame after it.
    if (!usable_picture(rgb)) {
        regions_.reset();
        return {};
    }
    const cv::Size size = rgb.size();
    // A negative face limit becomes 0. The callbacks hold rgb and size by reference, so they are
    // valid only during this call. The detection threshold filters the detector's output, while
    // the tracking threshold goes to the region tracker.
    return regions_.track(
        size, std::max(0, options_.max_num_faces), options_.static_image_mode,
        options_.min_tracking_confidence,
        [&] {
            std::vector<NormRect> out;
            for (const auto& d : detector_->detect(rgb, options_.min_detection_confidence))
                out.push_back(face_detection_to_rect(d, size));
            return out;
        },
        [&](const NormRect& roi) { return model_->run(rgb, roi); },
        [](FaceModelResult& r) -> FaceLandmarks& { return r.face; }, face_landmarks_to_next_rect);
}

std::unique_ptr<FaceDetector> make_onnx_face_detector(const std::filesystem::path& file,
                                                      const ModelSettings& settings) {
    return std::make_unique<OnnxFaceDetector>(file, settings);
}

// Throws std::runtime_error when the model's outputs do not have the expected sizes.
std::unique_ptr<FaceMeshModel> make_onnx_face_mesh(const std::filesystem::path& file,
                                                   const ModelSettings& settings) {
    return std::make_unique<OnnxFaceMesh>(file, settings);
}

} // namespace lumivane::tracking::landmarks
