#pragma once
// Small picture files built byte by byte, for the decoder's limits: each says
// more about its size than it holds.

#include <cstdint>
#include <filesystem>
#include <fstream>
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

inline std::string write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

} // namespace lumivane::test
