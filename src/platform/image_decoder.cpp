#include "platform/image_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// What a file says about its size before any pixel is decoded.
struct Declared {
    long long largest_frame = 0; // pixels of the largest decoded frame
    long long total = 0;         // pixels of all decoded frames
    int frames = 0;
};

// Reads the block structure of the formats whose decoders trust the sizes they
// declare: a length that runs past the end of the file is a broken file, and
// the frame sizes are known before anything is decoded. Other formats give
// their size through the reader.
class Scanner {
public:
    Scanner(const QByteArray& bytes, const std::string& path)
        : p_(reinterpret_cast<const unsigned char*>(bytes.constData())),
          n_(static_cast<size_t>(bytes.size())), path_(path) {}

    // False when the file is neither PNG nor GIF.
    bool scan(Declared& d) {
        if (starts_with("\x89PNG\r\n\x1A\n", 8)) {
            scan_png(d);
            return true;
        }
        if (starts_with("GIF87a", 6) || starts_with("GIF89a", 6)) {
            scan_gif(d);
            return true;
        }
        return false;
    }

private:
    bool starts_with(const char* magic, size_t count) const {
        return n_ >= count && std::memcmp(p_, magic, count) == 0;
    }
    void need(size_t count) const {
        if (count > n_ - pos_)
            fail(path_, "the file is shorter than it declares");
    }
    unsigned byte() {
        need(1);
        return p_[pos_++];
    }
    unsigned le16() {
        const unsigned lo = byte();
        return lo | (byte() << 8);
    }
    std::uint32_t be32() {
        need(4);
        const std::uint32_t v = (std::uint32_t{p_[pos_]} << 24) |
                                (std::uint32_t{p_[pos_ + 1]} << 16) |
                                (std::uint32_t{p_[pos_ + 2]} << 8) | p_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    void skip(size_t count) {
        need(count);
        pos_ += count;
    }

    void scan_png(Declared& d) {
        pos_ = 8;
        bool header = false;
        long long row_bits = 0, rows = 0, compressed = 0;
        while (pos_ < n_) {
            const std::uint32_t length = be32();
            need(4);
            const std::string type(reinterpret_cast<const char*>(p_ + pos_), 4);
            pos_ += 4;
            // Data and CRC.
            need(static_cast<size_t>(length) + 4);
            if (type == "IHDR" && length >= 8) {
                const std::uint32_t w = be32(), h = be32();
                pos_ -= 8;
                // The format allows sizes up to 2^31 - 1: beyond, the file is broken
                // (and the products below stay within range).
                if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
                    fail(path_, "the picture header declares an impossible size");
                if (length >= 10) {
                    // Bit depth and colour type: grey, RGB, palette, grey and
                    // alpha, RGBA.
                    static constexpr int channels[] = {1, 0, 3, 1, 2, 0, 4};
                    const unsigned depth = p_[pos_ + 8], colour = p_[pos_ + 9];
                    row_bits =
                        static_cast<long long>(w) * depth * (colour < 7 ? channels[colour] : 0);
                    rows = h;
                }
                d.largest_frame = static_cast<long long>(w) * h;
                d.total = d.largest_frame;
                d.frames = 1;
                header = true;
            }
            if (type == "IDAT")
                compressed += length;
            pos_ += static_cast<size_t>(length) + 4;
            if (type == "IEND")
                break;
        }
        if (!header)
            fail(path_, "the file has no picture header");
        // Deflate makes at most 1032 bytes of one: rows that need more than
        // the file's compressed data can give are not in the file.
        const long long row_bytes = 1 + (row_bits + 7) / 8;
        const long long can_hold = (compressed + 64) * 1032;
        if (rows > 0 && row_bytes > can_hold / rows)
            fail(path_, "the picture declares more pixels than the file holds");
    }

    void sub_blocks() {
        while (const unsigned size = byte())
            skip(size);
    }

    void scan_gif(Declared& d) {
        pos_ = 6;
        long long w = le16(), h = le16();
        const unsigned flags = byte();
        skip(2);
        if (flags & 0x80)
            skip(3u << ((flags & 7) + 1));
        while (pos_ < n_) { // a missing trailer is common and harmless
            const unsigned kind = byte();
            if (kind == 0x3B)
                break;
            if (kind == 0x21) {
                skip(1);
                sub_blocks();
            } else if (kind == 0x2C) {
                const long long left = le16(), top = le16(), fw = le16(), fh = le16();
                const unsigned frame_flags = byte();
                if (frame_flags & 0x80)
                    skip(3u << ((frame_flags & 7) + 1));
                skip(1); // code size
                sub_blocks();
                // Every frame is decoded onto the whole canvas; a frame that
                // declares more than the canvas counts at the size it declares.
                w = std::max(w, left + fw);
                h = std::max(h, top + fh);
                d.largest_frame = std::max(d.largest_frame, w * h);
                d.total += w * h;
                ++d.frames;
            } else {
                break; // trailing bytes: the decoder stops there too
            }
        }
    }

    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
    const std::string& path_;
};

void check_declared(const Declared& d, const std::string& path, const DecodeLimits& limits) {
    if (d.largest_frame > limits.max_canvas_pixels)
        fail(path,
             "the picture is larger than " + std::to_string(limits.max_canvas_pixels) + " pixels");
    if (d.frames > limits.max_frames)
        fail(path, "more than " + std::to_string(limits.max_frames) + " frames");
    if (d.total > limits.max_total_pixels)
        fail(path,
             "the frames hold more than " + std::to_string(limits.max_total_pixels) + " pixels");
}

// The file in memory, its declared sizes checked, and a reader on it.
struct CheckedFile {
    QByteArray bytes;
    QBuffer buffer{&bytes};
    QImageReader reader;
};

std::unique_ptr<CheckedFile> open_checked(const std::string& path, const DecodeLimits& limits) {
    auto f = std::make_unique<CheckedFile>();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString().toStdString());
    if (file.size() > limits.max_file_bytes)
        fail(path, "the file is larger than " + std::to_string(limits.max_file_bytes) + " bytes");
    f->bytes = file.readAll();
    file.close();

    Declared declared;
    if (!Scanner(f->bytes, path).scan(declared)) {
        // Other formats: the reader knows the size and usually the frame count
        // from the header alone. The count comes first: the TIFF reader counts
        // pages from where the file is read, and after the size that is past
        // the header (libtiff's "bad magic number" on the console, and 1 page).
        QBuffer probe(&f->bytes);
        probe.open(QIODevice::ReadOnly);
        QImageReader header(&probe);
        const int frames = header.imageCount();
        const QSize size = header.size();
        if (size.isValid()) {
            declared.largest_frame = static_cast<long long>(size.width()) * size.height();
            declared.frames = std::max(1, frames);
            declared.total = declared.largest_frame * declared.frames;
        }
    }
    check_declared(declared, path, limits);

    f->buffer.open(QIODevice::ReadOnly);
    f->reader.setDevice(&f->buffer);
    // Qt's own guard against huge canvases, in megabytes of decoded pixels.
    const long long limit_mb = (limits.max_canvas_pixels * 4) / (1024 * 1024) + 1;
    f->reader.setAllocationLimit(static_cast<int>(std::min<long long>(limit_mb, 1 << 30)));
    if (!f->reader.canRead())
        fail(path, f->reader.errorString().toStdString());
    return f;
}

void check_frame(const QImage& image, long long& total, const std::string& path,
                 const DecodeLimits& limits) {
    const long long px = static_cast<long long>(image.width()) * image.height();
    if (px > limits.max_canvas_pixels)
        fail(path,
             "a frame is larger than " + std::to_string(limits.max_canvas_pixels) + " pixels");
    total += px;
    if (total > limits.max_total_pixels)
        fail(path,
             "the frames hold more than " + std::to_string(limits.max_total_pixels) + " pixels");
}

} // namespace

void decode_frames_bgra_into(const std::string& path, std::vector<cv::Mat>& out,
                             const DecodeLimits& limits) {
    auto file = open_checked(path, limits);
    QImageReader& reader = file->reader;
    std::vector<cv::Mat> frames;
    long long total = 0;
    // Counted before anything is read: once a page is read, the TIFF reader
    // may count 1.
    const int pages = reader.supportsAnimation() ? 0 : reader.imageCount();
    while (true) {
        if (static_cast<int>(frames.size()) >= limits.max_frames)
            fail(path, "more than " + std::to_string(limits.max_frames) + " frames");
        QImage image = reader.read();
        if (image.isNull()) {
            if (frames.empty())
                fail(path, reader.errorString().toStdString());
            // A counted page that does not decode is a broken file, not the end.
            if (static_cast<int>(frames.size()) < pages)
                fail(path, "page " + std::to_string(frames.size() + 1) + " of " +
                               std::to_string(pages) + ": " + reader.errorString().toStdString());
            break; // end of the animation
        }
        check_frame(image, total, path, limits);
        frames.push_back(to_bgra(image));
        if (reader.supportsAnimation()) {
            if (!reader.canRead())
                break;
            continue;
        }
        // A multi-page file (TIFF) is no animation to the toolkit: its pages
        // are stepped through, as many as it counted before the first read.
        if (static_cast<int>(frames.size()) >= pages || !reader.jumpToNextImage())
            break;
    }
    out.insert(out.end(), std::make_move_iterator(frames.begin()),
               std::make_move_iterator(frames.end()));
}

std::vector<cv::Mat> decode_frames_bgra(const std::string& path, const DecodeLimits& limits) {
    std::vector<cv::Mat> out;
    decode_frames_bgra_into(path, out, limits);
    return out;
}

cv::Mat decode_image_bgra(const std::string& path, const DecodeLimits& limits) {
    auto file = open_checked(path, limits);
    QImage image = file->reader.read();
    if (image.isNull())
        fail(path, file->reader.errorString().toStdString());
    long long total = 0;
    check_frame(image, total, path, limits);
    return to_bgra(image);
}

} // namespace lumivane::platform
