#include "platform/virtual_camera.h"
#include "platform/yuyv.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace lumivane;

namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

TEST(VirtualCameraSink, CountsEveryFrameAndKeepsOneInThirty) {
    test::TempDir dir;
    ::setenv("LUMIVANE_VCAM_SINK", dir.path().c_str(), 1);
    auto cam = platform::open_virtual_camera(64, 36, 30.0);
    ::unsetenv("LUMIVANE_VCAM_SINK");
    EXPECT_EQ(cam->device(), "sink:" + dir.path().string());
    EXPECT_NE(read_text(dir.path() / "frames.txt").find("frames=0\n"), std::string::npos);

    cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    for (int i = 0; i < 61; ++i)
        cam->send(frame);
    // A frame of another size is scaled to the opened size.
    cam->send(cv::Mat(72, 128, CV_8UC3, cv::Scalar(1, 2, 3)));
    const std::string text = read_text(dir.path() / "frames.txt");
    EXPECT_NE(text.find("frames=62\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width=64\nheight=36\n"), std::string::npos);
    cam->close(); // the pictures are written by then
    EXPECT_NE(read_text(dir.path() / "frames.txt").find("closed=1"), std::string::npos);
    EXPECT_THROW(cam->send(frame), std::runtime_error);
    for (const char* name : {"frame_000001.png", "frame_000031.png", "frame_000061.png"}) {
        const cv::Mat png = cv::imread((dir.path() / name).string());
        ASSERT_FALSE(png.empty()) << name;
        EXPECT_EQ(png.size(), cv::Size(64, 36));
        EXPECT_EQ(png.at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "frame_000002.png"));
}

TEST(VirtualCameraSink, UnusableFolderIsAnError) {
    test::TempDir dir;
    const auto file = dir.path() / "a-file";
    std::ofstream(file) << "x";
    EXPECT_THROW(platform::open_sink_camera(file.string(), 8, 8), std::runtime_error);
}

TEST(VirtualCamera, NoLoopbackDeviceSaysHowToLoadIt) {
    ::unsetenv("LUMIVANE_VCAM_SINK");
    try {
        auto cam = platform::open_virtual_camera(64, 36, 30.0);
        GTEST_SKIP() << "this machine has a loopback device: " << cam->device();
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("v4l2loopback"), std::string::npos) << msg;
    }
}

// Studio-range BT.601 values; chroma is shared by each pixel pair.
TEST(YuyvPacking, KnownColours) {
    struct Case {
        cv::Vec3b bgr;
        int y, u, v;
    };
    for (const Case& c : {Case{{0, 0, 0}, 16, 128, 128}, Case{{255, 255, 255}, 235, 128, 128},
                          Case{{0, 0, 255}, 82, 90, 240}, Case{{255, 0, 0}, 41, 240, 110},
                          Case{{0, 255, 0}, 145, 54, 34}}) {
        cv::Mat px(1, 2, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2]));
        std::uint8_t out[4];
        platform::bgr_to_yuyv(px, out, 4);
        EXPECT_NEAR(out[0], c.y, 1);
        EXPECT_NEAR(out[1], c.u, 1);
        EXPECT_NEAR(out[2], c.y, 1);
        EXPECT_NEAR(out[3], c.v, 1);
    }
    // Row stride is honoured.
    cv::Mat two(2, 2, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<std::uint8_t> buf(2 * 8, 0);
    platform::bgr_to_yuyv(two, buf.data(), 8);
    EXPECT_EQ(buf[8], buf[0]);
    EXPECT_EQ(buf[4], 0);
}

namespace {

constexpr std::uint32_t kYuyv = 0x56595559; // 'YUYV'

struct FakeOutput final : platform::V4l2OutputIo {
    explicit FakeOutput(platform::OutputFormat reported) : reported_(reported) {}
    platform::OutputFormat set_format(const platform::OutputFormat& w) override {
        wanted = w;
        return reported_;
    }
    void write_all(const std::uint8_t* data, size_t size) override {
        written.assign(data, data + size);
        ++writes;
    }
    void close() override { ++closes; }
    platform::OutputFormat wanted{};
    std::vector<std::uint8_t> written;
    int writes = 0, closes = 0;
    platform::OutputFormat reported_;
};

} // namespace

// A device that keeps the size an earlier writer gave it: frames are scaled to
// that size and packed with its row stride.
TEST(LoopbackOutput, NegotiatesYuyvAndScalesToTheDeviceSize) {
    auto io = std::make_unique<FakeOutput>(platform::OutputFormat{64, 32, 160, 160 * 32, kYuyv});
    FakeOutput* dev = io.get();
    auto cam = platform::open_loopback_camera(std::move(io), "/dev/video9", 32, 18);
    EXPECT_EQ(dev->wanted.width, 32);
    EXPECT_EQ(dev->wanted.height, 18);
    EXPECT_EQ(dev->wanted.bytesperline, 64);
    EXPECT_EQ(dev->wanted.sizeimage, 64 * 18);
    EXPECT_EQ(dev->wanted.pixelformat, kYuyv);
    EXPECT_EQ(cam->width(), 64);
    EXPECT_EQ(cam->height(), 32);

    cam->send(cv::Mat(18, 32, CV_8UC3, cv::Scalar(255, 255, 255)));
    ASSERT_EQ(dev->written.size(), 160u * 32u);
    EXPECT_EQ(dev->written[0], 235);   // Y of white
    EXPECT_EQ(dev->written[1], 128);   // U
    EXPECT_EQ(dev->written[127], 128); // last V of the row
    EXPECT_EQ(dev->written[128], 0);   // row padding left alone
    EXPECT_EQ(dev->written[160], 235); // next row starts at the stride

    cam->close();
    cam->close();
    EXPECT_EQ(dev->closes, 1);
    EXPECT_THROW(cam->send(cv::Mat(18, 32, CV_8UC3)), std::runtime_error);
}

TEST(LoopbackOutput, RefusesADeviceThatKeepsAnotherFormat) {
    auto io = std::make_unique<FakeOutput>(platform::OutputFormat{32, 18, 96, 96 * 18, 0x33424752});
    EXPECT_THROW(platform::open_loopback_camera(std::move(io), "/dev/video9", 32, 18),
                 std::runtime_error);
}
