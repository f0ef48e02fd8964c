#include "landmarks/mediapipe_ops.h"
#include "landmarks/model_folder.h"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// The converted attention face mesh on a face crop, run with the program's kernels
// for MediaPipe's operators.
namespace lumivane::tracking::landmarks {
namespace {

constexpr const char* face_picture = "/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg";
// A square around the face of that picture (320 x 320), as a face detection's
// region would give it: the face fills about two thirds of it.
const cv::Rect face_crop(67, 45, 190, 190);
constexpr int mesh_size = 192;

struct Point {
    float x, y;
};

std::vector<Point> points(const Ort::Value& v, int dims) {
    const float* p = v.GetTensorData<float>();
    const size_t n = v.GetTensorTypeAndShapeInfo().GetElementCount() / static_cast<size_t>(dims);
    std::vector<Point> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({p[i * dims], p[i * dims + 1]});
    return out;
}

TEST(MediapipeOpsMesh, AttentionMeshFitsAFace) {
    const auto model = model_folder() / face_landmark_file;
    if (!std::filesystem::exists(model))
        GTEST_SKIP() << "no converted face mesh at " << model;
    const cv::Mat picture = cv::imread(face_picture);
    if (picture.empty())
        GTEST_SKIP() << "no " << face_picture << " (Debian's opencv-doc)";

    static Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "mediapipe_ops_mesh_test");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    add_mediapipe_ops(options);
    Ort::Session session(env, model.c_str(), options);

    // RGB in 0..1, NHWC.
    cv::Mat crop, rgb;
    cv::resize(picture(face_crop), crop, {mesh_size, mesh_size}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 255);
    const std::vector<int64_t> shape{1, mesh_size, mesh_size, 3};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, reinterpret_cast<float*>(rgb.data),
                                                       rgb.total() * 3, shape.data(), shape.size());

    const char* in_name = "input_1";
    const std::vector<const char*> out_names = {
        "output_mesh_identity", "output_left_iris", "output_right_iris", "conv_faceflag",
        "output_lips",          "output_left_eye",  "output_right_eye"};
    auto out = session.Run(Ort::RunOptions{nullptr}, &in_name, &input, 1, out_names.data(),
                           out_names.size());

    const auto mesh = points(out[0], 3);
    const auto left_iris = points(out[1], 2);
    const auto right_iris = points(out[2], 2);
    ASSERT_EQ(mesh.size(), 468u);
    ASSERT_EQ(left_iris.size(), 5u);
    ASSERT_EQ(right_iris.size(), 5u);
    EXPECT_GT(out[3].GetTensorData<float>()[0], 0.0f) << "the face flag is a logit";

    // Every point on the crop; the oval's top, chin and sides in their places.
    for (const auto& p : mesh) {
        EXPECT_GT(p.x, 0.0f);
        EXPECT_LT(p.x, mesh_size);
        EXPECT_GT(p.y, 0.0f);
        EXPECT_LT(p.y, mesh_size);
    }
    EXPECT_LT(mesh[10].y, mesh[1].y);    // forehead above the nose tip
    EXPECT_GT(mesh[152].y, mesh[1].y);   // chin below it
    EXPECT_LT(mesh[234].x, mesh[454].x); // the oval's sides, in picture order

    // The refined lips and eyes come out of the attention branches, in the order of
    // their regions' landmark subsets; they stay close to the mesh's own points (the
    // eyes within 1.6 px here, the lower lip under the moustache within 4.3; an input
    // read with rows and columns swapped moves them by 5 to 7).
    const auto lips = points(out[4], 2);
    const auto left_eye = points(out[5], 2);
    const auto right_eye = points(out[6], 2);
    ASSERT_EQ(lips.size(), 80u);
    ASSERT_EQ(left_eye.size(), 71u);
    ASSERT_EQ(right_eye.size(), 71u);
    struct Refined {
        const std::vector<Point>* points;
        std::array<int, 6> mesh_index; // the first six of the region's subset
        float within;                  // pixels of the 192 x 192 crop
    };
    for (const Refined& r : {Refined{&lips, {61, 146, 91, 181, 84, 17}, 5.5f},
                             Refined{&left_eye, {33, 7, 163, 144, 145, 153}, 2.5f},
                             Refined{&right_eye, {263, 249, 390, 373, 374, 380}, 2.5f}})
        for (size_t i = 0; i < 6; ++i) {
            const Point a = (*r.points)[i], b = mesh[static_cast<size_t>(r.mesh_index[i])];
            EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), r.within)
                << "mesh point " << r.mesh_index[i];
        }

    // For a person to look at: the mesh in green, the refined lips and eyes in blue,
    // the irises in red.
    cv::Mat drawn;
    cv::resize(crop, drawn, {}, 3, 3, cv::INTER_CUBIC);
    auto draw = [&](const std::vector<Point>& pts, int radius, cv::Scalar colour) {
        for (const auto& p : pts)
            cv::circle(drawn, {cvRound(p.x * 3), cvRound(p.y * 3)}, radius, colour, cv::FILLED);
    };
    draw(mesh, 2, {0, 200, 0});
    for (const auto* r : {&lips, &left_eye, &right_eye})
        draw(*r, 2, {255, 120, 0});
    draw(left_iris, 3, {0, 0, 255});
    draw(right_iris, 3, {0, 0, 255});
    cv::imwrite((test::artifact_dir("mediapipe_ops") / "face_mesh.png").string(), drawn);

    // Each iris centre between its eye's corners and near the lids' middle: the
    // attention branches see their eyes only through the sampling kernels.
    struct Eye {
        const std::vector<Point>* iris;
        int corner_a, corner_b, upper, lower;
    };
    // The model's "left" iris (468 of the 478 points) is the eye of landmarks 33 and
    // 133, on the picture's left.
    for (const Eye& e :
         {Eye{&left_iris, 33, 133, 159, 145}, Eye{&right_iris, 362, 263, 386, 374}}) {
        const Point c = (*e.iris)[0];
        const float x0 = std::min(mesh[e.corner_a].x, mesh[e.corner_b].x);
        const float x1 = std::max(mesh[e.corner_a].x, mesh[e.corner_b].x);
        EXPECT_GT(c.x, x0);
        EXPECT_LT(c.x, x1);
        EXPECT_GT(c.y, mesh[e.upper].y - 2);
        EXPECT_LT(c.y, mesh[e.lower].y + 2);
        // The four rim points lie around the centre.
        for (int k = 1; k < 5; ++k) {
            const float d = std::hypot((*e.iris)[k].x - c.x, (*e.iris)[k].y - c.y);
            EXPECT_GT(d, 1.0f);
            EXPECT_LT(d, 0.5f * (x1 - x0));
        }
    }
}

} // namespace
} // namespace lumivane::tracking::landmarks
