#pragma once
// Small picture files built byte by byte, for the decoder's limits: each says
// more about its size than it holds.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::test {

inline void put_le16(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

inline void put_be32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

// A GIF with a `canvas_w` x `canvas_h` screen and one frame of each size in
// `frames`. Each frame's pixel data is one code stream of a single white
// pixel, so the file stays a few bytes a frame whatever it declares.
inline std::string crafted_gif(int canvas_w, int canvas_h,
                               const std::vector<std::pair<int, int>>& frames) {
    std::string s = "GIF89a";
    put_le16(s, canvas_w);
    put_le16(s, canvas_h);
    s += '\x80'; // global colour table of two entries
    s += '\0';
    s += '\0';
    s += std::string("\0\0\0\xFF\xFF\xFF", 6);
    for (const auto& [w, h] : frames) {
        s += ',';
        put_le16(s, 0);
        put_le16(s, 0);
        put_le16(s, w);
        put_le16(s, h);
        s += '\0';
        // Minimum code size 2; codes clear (4), 1, end (5) at 3 bits each.
        s += std::string("\x02\x02\x4C\x01\x00", 5);
    }
    s += ';';
    return s;
}

// `count` frames of the canvas' size.
inline std::string crafted_gif(int canvas_w, int canvas_h, int count) {
    return crafted_gif(canvas_w, canvas_h,
                       std::vector<std::pair<int, int>>(count, {canvas_w, canvas_h}));
}

inline std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put_png_chunk(std::string& s, const std::string& type, const std::string& data) {
    put_be32(s, static_cast<std::uint32_t>(data.size()));
    s += type;
    s += data;
    put_be32(s, crc32_of(type + data));
}

// The header of a `w` x `h` 8-bit RGB PNG: signature and IHDR chunk.
inline std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    put_png_chunk(s, "IHDR", ihdr);
    return s;
}

// 66 bytes: a 1 x 1 PNG header and then a text chunk whose length field says
// 1 GiB.
inline std::string png_with_huge_text_chunk() {
    std::string s = png_header(1, 1);
    put_be32(s, 1u << 30);
    s += "tEXt";
    s += "Comment";
    s += '\0';
    s.resize(66, 'x');
    return s;
}

inline void put_le32(std::string& s, std::uint32_t v) {
    put_le16(s, static_cast<int>(v & 0xFFFF));
    put_le16(s, static_cast<int>(v >> 16));
}

// One page of a crafted TIFF: its size and the one pixel it is filled with, of
// 3 samples (RGB) or 4 (RGBA, unassociated alpha).
struct TiffPage {
    int w, h;
    std::vector<std::uint8_t> pixel;
};

// A little-endian TIFF of the pages in order, each cut into `tile` x `tile` tiles
// (a multiple of 16), uncompressed.
inline std::string tiled_tiff(int tile, const std::vector<TiffPage>& pages) {
    std::string s = "II*";
    s += '\0';
    put_le32(s, 0);  // first page, patched below
    size_t link = 4; // where the offset of the next page goes
    for (const auto& page : pages) {
        const auto samples = static_cast<std::uint32_t>(page.pixel.size());
        const int tiles = ((page.w + tile - 1) / tile) * ((page.h + tile - 1) / tile);
        const auto tile_bytes = static_cast<std::uint32_t>(tile * tile) * samples;
        std::vector<std::uint32_t> offsets;
        for (int t = 0; t < tiles; ++t) {
            offsets.push_back(static_cast<std::uint32_t>(s.size()));
            for (std::uint32_t i = 0; i < tile_bytes; ++i)
                s += static_cast<char>(page.pixel[i % samples]);
        }
        const auto bits_at = static_cast<std::uint32_t>(s.size());
        for (std::uint32_t i = 0; i < samples; ++i)
            put_le16(s, 8);
        const auto offsets_at = static_cast<std::uint32_t>(s.size());
        for (auto o : offsets)
            put_le32(s, o);
        const auto counts_at = static_cast<std::uint32_t>(s.size());
        for (int t = 0; t < tiles; ++t)
            put_le32(s, tile_bytes);
        const auto ifd = static_cast<std::uint32_t>(s.size());
        for (int k = 0; k < 4; ++k)
            s[link + k] = static_cast<char>((ifd >> (8 * k)) & 0xFF);
        // (tag, type: 3 short / 4 long, count, value or offset), in tag order
        std::vector<std::array<std::uint32_t, 4>> entries = {
            {256, 4, 1, static_cast<std::uint32_t>(page.w)},
            {257, 4, 1, static_cast<std::uint32_t>(page.h)},
            {258, 3, samples, bits_at},
            {259, 3, 1, 1},
            {262, 3, 1, 2},
            {277, 3, 1, samples},
            {284, 3, 1, 1},
            {322, 3, 1, static_cast<std::uint32_t>(tile)},
            {323, 3, 1, static_cast<std::uint32_t>(tile)},
            {324, 4, static_cast<std::uint32_t>(tiles), tiles == 1 ? offsets[0] : offsets_at},
            {325, 4, static_cast<std::uint32_t>(tiles), tiles == 1 ? tile_bytes : counts_at},
        };
        if (samples == 4)
            entries.push_back({338, 3, 1, 2});
        put_le16(s, static_cast<int>(entries.size()));
        for (const auto& e : entries) {
            put_le16(s, static_cast<int>(e[0]));
            put_le16(s, static_cast<int>(e[1]));
            put_le32(s, e[2]);
            if (e[1] == 3 && e[2] == 1) {
                put_le16(s, static_cast<int>(e[3]));
                put_le16(s, 0);
            } else {
                put_le32(s, e[3]);
            }
        }
        link = s.size();
        put_le32(s, 0);
    }
    return s;
}

inline std::string write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

} // namespace lumivane::test
