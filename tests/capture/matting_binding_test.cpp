// The model writing into our buffers and reading its state back from them
// gives what the runtime's own outputs give, run after run.
#include "capture/matting.h"
#include "capture/matting_session.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <filesystem>

namespace lumivane::capture {
namespace {

struct Chain {
    std::shared_ptr<MattingSession> session;
    RecTensors rec = zero_rec();
    MattingMemory memory;
    // Two stores taking turns, as the matting thread keeps them.
    std::array<std::shared_ptr<RecurrentState>, 2> stores{std::make_shared<RecurrentState>(),
                                                          std::make_shared<RecurrentState>()};
    int turn = 0;
};

TEST(MattingBinding, BoundBuffersGiveTheSameMaskAndStateAsTheRuntimesOutputs) {
    for (const char* file : {"matting_test_fp32.onnx", "matting_test_fp16.onnx"}) {
        SCOPED_TRACE(file);
        const auto model = test::binary_dir() / "test-models" / file;
        if (!std::filesystem::exists(model))
            GTEST_SKIP() << "generated test models are missing";
        Chain bound, plain;
        bound.session = plain.session = create_matting_session(model.string(), SessionSettings{},
                                                               {{"CPUExecutionProvider", {}}});
        plain.memory.bind_outputs = false;
        common::FakeClock clock;
        MaskTuning tuning; // the defaults: temporal smoothing carries the last mask
        cv::Mat frame(36, 64, CV_8UC3), resized, input;
        // A size change half way: the buffers of the old size must not be bound.
        const struct {
            int w, h;
        } sizes[] = {{16, 8}, {16, 8}, {16, 8}, {24, 12}, {24, 12}, {24, 12}};
        int steps_at_size = 0;
        for (std::size_t step = 0; step < std::size(sizes); ++step) {
            SCOPED_TRACE(step);
            const int w = sizes[step].w, h = sizes[step].h;
            steps_at_size = step > 0 && sizes[step - 1].w == w ? steps_at_size + 1 : 1;
            cv::randu(frame, 0, 256);
            frame_to_input(frame, w, h, declared_type(bound.session->inputs(), "src"), resized,
                           input);
            const Tensor src = input_tensor(w, h, input);
            auto& target = bound.stores[bound.turn];
            const auto b = run_matting(*bound.session, src, w, h, 0.5, tuning, {32, 18}, bound.rec,
                                       bound.memory, clock, target);
            const auto p = run_matting(*plain.session, src, w, h, 0.5, tuning, {32, 18}, plain.rec,
                                       plain.memory, clock);
            ASSERT_FALSE(b.failed);
            ASSERT_FALSE(p.failed);
            EXPECT_FALSE(p.state_in_place);
            // The first run at a size shows the layout; every later one is bound.
            EXPECT_EQ(b.state_in_place, steps_at_size > 1);
            if (b.state_in_place) {
                bound.turn = 1 - bound.turn;
                EXPECT_EQ(bound.rec[0].data.data, target->r[0].bytes.data());
            }
            EXPECT_EQ(cv::norm(b.mask, p.mask, cv::NORM_INF), 0.0);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(bound.rec[i].shape, plain.rec[i].shape);
                cv::Mat bv, pv;
                bound.rec[i].data.convertTo(bv, CV_32F);
                plain.rec[i].data.convertTo(pv, CV_32F);
                // rNo = rNi + 1, so the chain counts the runs at this size.
                EXPECT_EQ(cv::norm(bv, pv, cv::NORM_INF), 0.0);
                EXPECT_EQ(bv.at<float>(0, 0), static_cast<float>(steps_at_size));
            }
        }
    }
}

} // namespace
} // namespace lumivane::capture
