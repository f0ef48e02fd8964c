#include "platform/image_decoder.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <stdexcept>

namespace lumivane::platform {

namespace {

cv::Mat to_bgra(const QImage& image) {
    // Qt's ARGB32 is stored B, G, R, A in memory on little-endian machines,
    // which is OpenCV's BGRA.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    cv::Mat view(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                 static_cast<size_t>(argb.bytesPerLine()));
    return view.clone();
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw std::runtime_error("cannot decode image '" + path + "': " + why);
}

} // namespace

void decode_frames_bgra_into(const std::string& path, std::vector<cv::Mat>& out,
                             const DecodeLimits& limits) {
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    // Qt's own guard against huge canvases, in megabytes of decoded pixels.
    const long long limit_mb = (limits.max_canvas_pixels * 4) / (1024 * 1024) + 1;
    reader.setAllocationLimit(static_cast<int>(std::min<long long>(limit_mb, 1 << 30)));
    if (!reader.canRead())
        fail(path, reader.errorString().toStdString());

    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<long long>(size.width()) * size.height() > limits.max_canvas_pixels)
        fail(path,
             "the picture is larger than " + std::to_string(limits.max_canvas_pixels) + " pixels");
    const int declared = reader.imageCount();
    if (declared > limits.max_frames)
        fail(path, "more than " + std::to_string(limits.max_frames) + " frames");

    long long total = 0;
    int frames = 0;
    while (true) {
        if (frames >= limits.max_frames)
            fail(path, "more than " + std::to_string(limits.max_frames) + " frames");
        QImage image = reader.read();
        if (image.isNull()) {
            if (frames == 0)
                fail(path, reader.errorString().toStdString());
            break; // end of the animation
        }
        const long long px = static_cast<long long>(image.width()) * image.height();
        if (px > limits.max_canvas_pixels)
            fail(path,
                 "a frame is larger than " + std::to_string(limits.max_canvas_pixels) + " pixels");
        total += px;
        if (total > limits.max_total_pixels)
            fail(path, "the frames hold more than " + std::to_string(limits.max_total_pixels) +
                           " pixels");
        out.push_back(to_bgra(image));
        ++frames;
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
}

std::vector<cv::Mat> decode_frames_bgra(const std::string& path, const DecodeLimits& limits) {
    std::vector<cv::Mat> out;
    decode_frames_bgra_into(path, out, limits);
    return out;
}

cv::Mat decode_image_bgra(const std::string& path, const DecodeLimits& limits) {
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    const long long limit_mb = (limits.max_canvas_pixels * 4) / (1024 * 1024) + 1;
    reader.setAllocationLimit(static_cast<int>(std::min<long long>(limit_mb, 1 << 30)));
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<long long>(size.width()) * size.height() > limits.max_canvas_pixels)
        fail(path,
             "the picture is larger than " + std::to_string(limits.max_canvas_pixels) + " pixels");
    QImage image = reader.read();
    if (image.isNull())
        fail(path, reader.errorString().toStdString());
    return to_bgra(image);
}

} // namespace lumivane::platform
