/*
 * Checks that stills, GIFs and multi-page TIFFs decode to 8-bit BGRA matrices, and that files
 * declaring too much are refused. Inputs are a GIF fixture, pictures OpenCV writes to a temporary
 * directory, and files crafted byte by byte. Failures must arrive as std::runtime_error, and where
 * several checks could fire the message text shows which one did. The crafted oversized files go
 * through both the all-frames and the single-image call, with the process's peak memory compared
 * before and after.
 */
#include "platform/image_decoder.h"

#include "platform/crafted_images.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <sys/resource.h>

using namespace lumivane::platform;
using lumivane::test::TempDir;

namespace {
// Two frames of 4 x 2, so 8 pixels a frame and 16 in all; the limit tests choose their numbers
// just around these.
const std::string fixture_gif =
    (lumivane::test::source_dir() / "tests/shell/fixtures/threshold_sprite.gif").string();
}

TEST(ImageDecoder, GifFramesComeInOrderAsBgra) {
    auto frames = decode_frames_bgra(fixture_gif);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.type(), CV_8UC4);
        EXPECT_EQ(f.size(), cv::Size(4, 2));
    }
    // Frame 1: grey on the left, dark red (R = 20) on the right; frame 2 swapped.
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0), cv::Vec4b(19, 19, 19, 255));
    // at() takes row then column, and Vec4b holds blue, green, red, alpha, so R = 20 stands third.
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 3), cv::Vec4b(0, 0, 20, 255));
    EXPECT_EQ(frames[1].at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 20, 255));
}

TEST(ImageDecoder, StillImageKeepsChannelOrderAndAlpha) {
    TempDir dir;
    // Rows come first here, so 3 x 5 reads back as cv::Size(5, 3). Four different values expose
    // any channel swap, and alpha 128 would roughly halve the colours if they came back
    // premultiplied.
    cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 128));
    const std::string path = (dir.path() / "still.png").string();
    ASSERT_TRUE(cv::imwrite(path, bgra));
    cv::Mat got = decode_image_bgra(path);
    ASSERT_EQ(got.size(), cv::Size(5, 3));
    EXPECT_EQ(got.at<cv::Vec4b>(1, 1), cv::Vec4b(10, 20, 30, 128));
    EXPECT_EQ(decode_frames_bgra(path).size(), 1u);
}

// The file dialogs offer TIFF and a multi-page TIFF animates: every page
// comes out, in order, with its own colours (needs the toolkit's TIFF plugin).
TEST(ImageDecoder, MultiPageTiffGivesEveryPageInOrder) {
    TempDir dir;
    const std::string path = (dir.path() / "pages.tiff").string();
    const std::vector<cv::Mat> pages = {cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)),
                                        cv::Mat(4, 6, CV_8UC3, cv::Scalar(200, 100, 50)),
                                        cv::Mat(4, 6, CV_8UC3, cv::Scalar(0, 0, 255))};
    ASSERT_TRUE(cv::imwritemulti(path, pages));
    // One capture spans both decodes. It is read back before the first ASSERT, which could
    // otherwise leave the test with stderr still captured.
    testing::internal::CaptureStderr();
    const auto frames = decode_frames_bgra(path);
    const cv::Mat still = decode_image_bgra(path);
    // Nothing on the console: a background is decoded at every start and profile load.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].type(), CV_8UC4);
        EXPECT_EQ(frames[i].size(), cv::Size(6, 4));
        const cv::Vec3b c = pages[i].at<cv::Vec3b>(0, 0);
        // The pages were written without alpha, so each must come out fully opaque.
        EXPECT_EQ(frames[i].at<cv::Vec4b>(2, 3), cv::Vec4b(c[0], c[1], c[2], 255));
    }
    EXPECT_EQ(still.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));
}

// Tiled pages too, of their own sizes; a still picture is the first page. The toolkit
// decodes no tiled RGB page: a page it cannot decode fails the file, saying which,
// rather than ending the animation early.
TEST(ImageDecoder, TiledMultiPageTiffGivesEveryPageOrSaysWhichFails) {
    using lumivane::test::TiffPage;
    using lumivane::test::tiled_tiff;
    using lumivane::test::write_file;
    TempDir dir;
    // With 16-pixel tiles these pages take 3 x 2, 1 and 4 x 3 tiles. The single-tile page stores
    // its offset and byte count directly in the entry; the others point to arrays.
    const std::vector<TiffPage> pages = {
        {40, 24, {30, 20, 10, 255}}, {16, 16, {50, 100, 200, 255}}, {64, 48, {255, 0, 0, 255}}};
    const std::string path = write_file(dir.path() / "tiled.tif", tiled_tiff(16, pages));
    testing::internal::CaptureStderr();
    const auto frames = decode_frames_bgra(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(frames.size(), pages.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = pages[i];
        EXPECT_EQ(frames[i].size(), cv::Size(p.w, p.h));
        // The last pixel lies in the last tile. On the first page only 8 x 8 of that tile belongs
        // to the picture, as 40 = 2 * 16 + 8 and 24 = 16 + 8. TiffPage keeps red first, so {30,
        // 20, 10, 255} is expected as (10, 20, 30, 255).
        EXPECT_EQ(frames[i].at<cv::Vec4b>(p.h - 1, p.w - 1),
                  cv::Vec4b(p.pixel[2], p.pixel[1], p.pixel[0], p.pixel[3]));
    }
    EXPECT_EQ(decode_image_bgra(path).size(), cv::Size(40, 24));

    auto rgb_page = pages;
    // Three samples make this page RGB. Index 1 is page 2 in the message, which counts from one,
    // and good pages stand on both sides of it.
    rgb_page[1].pixel = {50, 100, 200};
    const std::string broken = write_file(dir.path() / "rgb_page.tif", tiled_tiff(16, rgb_page));
    try {
        decode_frames_bgra(broken);
        ADD_FAILURE() << "a page that cannot be decoded was skipped";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("page 2 of 3"), std::string::npos) << e.what();
    }
}

TEST(ImageDecoder, UnreadableAndOversizedFilesFailBeforeDecoding) {
    TempDir dir;
    const std::string junk = (dir.path() / "junk.gif").string();
    std::ofstream(junk) << "not an image";
    EXPECT_THROW(decode_frames_bgra(junk), std::runtime_error);
    EXPECT_THROW(decode_image_bgra((dir.path() / "missing.png").string()), std::runtime_error);

    DecodeLimits small;
    small.max_canvas_pixels = 7; // the fixture has 8
    EXPECT_THROW(decode_frames_bgra(fixture_gif, small), std::runtime_error);
    EXPECT_THROW(decode_image_bgra(fixture_gif, small), std::runtime_error);

    DecodeLimits one_frame;
    // The fixture has two frames, so the limit must fail the call rather than cut the list to one.
    one_frame.max_frames = 1;
    std::vector<cv::Mat> kept;
    EXPECT_THROW(decode_frames_bgra_into(fixture_gif, kept, one_frame), std::runtime_error);
}

namespace {
// The highest resident size so far, in kB on Linux. It never falls, so a difference of two
// readings counts only growth beyond the earlier peak.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

TEST(ImageDecoder, CraftedGifsWithinTheLimitsDecode) {
    TempDir dir;
    // Each frame declares 6 pixels but codes only one, white, at the top left; short pixel data
    // alone must not fail the file.
    const std::string small =
        lumivane::test::write_file(dir.path() / "small.gif", lumivane::test::crafted_gif(3, 2, 3));
    const auto frames = decode_frames_bgra(small);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].size(), cv::Size(3, 2));
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
}

TEST(ImageDecoder, DeclaredSizesOverTheLimitsOrTheFileFailBeforeAnythingLargeIsAllocated) {
    using namespace lumivane::test;
    TempDir dir;
    // Enough data that the rows could be there: only the size is wrong.
    std::string png_too_large = png_header(8000, 8000);
    // Deflate expands at most about 1032 times, so 200,000 bytes could give some 206 MB, more than
    // the 192 MB of 8000 x 8000 RGB rows.
    put_png_chunk(png_too_large, "IDAT", std::string(200'000, '\0'));
    put_png_chunk(png_too_large, "IEND", "");
    // 16 MP, within the limit, but 48 MB of rows from 100 bytes of data.
    std::string png_without_its_rows = png_header(4000, 4000);
    // By the same ratio 100 bytes give about 103 kB at most, far short of the rows.
    put_png_chunk(png_without_its_rows, "IDAT", std::string(100, '\0'));
    put_png_chunk(png_without_its_rows, "IEND", "");
    // `why`: the reason the size check gives, so the file never reached the
    // decoder, which may reserve the memory a size asks for before it fails.
    // Sizes whose products overflow: the largest the format allows, and beyond.
    std::string png_at_the_format_limit = png_header(0x7FFFFFFF, 0x7FFFFFFF);
    // The square is just under 2^62 pixels, and three bytes for each already pass a signed 64-bit
    // count.
    put_png_chunk(png_at_the_format_limit, "IDAT", std::string(100, '\0'));
    put_png_chunk(png_at_the_format_limit, "IEND", "");
    // PNG sizes stop at 2^31 - 1; these have the top bit set and would read as -1 in a signed
    // 32-bit integer.
    std::string png_beyond_the_format = png_header(0xFFFFFFFF, 0xFFFFFFFF);
    put_png_chunk(png_beyond_the_format, "IDAT", std::string(100, '\0'));
    put_png_chunk(png_beyond_the_format, "IEND", "");
    // Each input is built to reach the check named in `why`. Frames of 3000 x 3000 are 9 million
    // pixels, under the limit for one, but the eighth brings the sum to 72 million, over 64
    // million. The cut GIF has 19 bytes before its first frame, which would end at byte 34, so 30
    // bytes stop inside it.
    struct Case {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"a PNG of 2^31 - 1 squared", png_at_the_format_limit,
         "declares more pixels than the file holds"},
        {"a PNG beyond the format's sizes", png_beyond_the_format, "impossible size"},
        {"ten frames of 6324 x 6324", crafted_gif(6324, 6324, 10), "larger than 25000000 pixels"},
        {"each frame within the limit, the file over it", crafted_gif(3000, 3000, 10),
         "the frames hold more than 64000000 pixels"},
        {"a frame beyond a small canvas", crafted_gif(10, 10, {{6000, 6000}}), "larger than"},
        {"more frames than the limit", crafted_gif(1, 1, 1001), "more than 1000 frames"},
        {"a text chunk that declares 1 GiB", png_with_huge_text_chunk(),
         "shorter than it declares"},
        {"8000 x 8000 PNG header", png_too_large, "larger than"},
        {"a PNG whose data cannot hold its rows", png_without_its_rows,
         "declares more pixels than the file holds"},
        {"a GIF cut inside its frames", crafted_gif(2, 2, 3).substr(0, 30),
         "shorter than it declares"},
    };
    // Signature and IHDR take 33 bytes, the text chunk's length, type and keyword with its zero 16
    // more, and 17 filler bytes follow.
    EXPECT_EQ(png_with_huge_text_chunk().size(), 66u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write_file(dir.path() / "crafted.img", c.bytes);
        const long before = peak_rss_kb();
        // The single-image call must refuse the file for the same reason, even when the excess is
        // in later frames.
        for (int still = 0; still < 2; ++still) {
            try {
                still ? (void)decode_image_bgra(path) : (void)decode_frames_bgra(path);
                ADD_FAILURE() << "decoded";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        }
        // Even one 3000 x 3000 BGRA frame takes 36 MB, above this 32 MiB bound, so decoding it
        // first and refusing afterwards would show.
        EXPECT_LT(peak_rss_kb() - before, 32 * 1024) << "kB more at the peak";
    }
}

TEST(ImageDecoder, AFailedDecodeLeavesTheListAsItWas) {
    DecodeLimits first_frame_only;
    // The first frame fits with 8 pixels and the second makes 16, so the failure comes partway
    // through the file. The list must then be neither cleared nor longer by the first frame.
    first_frame_only.max_total_pixels = 12; // the fixture's frames have 8 each
    std::vector<cv::Mat> kept{cv::Mat(1, 1, CV_8UC4)};
    EXPECT_THROW(decode_frames_bgra_into(fixture_gif, kept, first_frame_only), std::runtime_error);
    EXPECT_EQ(kept.size(), 1u);
}
