#pragma once

#include "scene/obj_model.h"

#include <array>
#include <string_view>
#include <vector>

// How a material is drawn with the fixed-function pipeline, worked out before
// its vertices go to the GPU.
namespace lumivane::scene {

enum class VertexFormat { V3F, N3F_V3F, T2F_N3F_V3F };

// The material's interleaved record as stored: its true size and where the
// fields lie in it (bytes; -1: the field is absent).
struct VertexLayout {
    int stride = 12;
    int position_offset = 0;
    int normal_offset = -1;
    int texcoord_offset = -1;
};

struct PreparedMaterial {
    std::array<float, 4> gl_diffuse{};
    std::array<float, 4> gl_ambient{};
    VertexFormat gl_format = VertexFormat::V3F;
    VertexLayout layout;
    int vertex_count = 0;      // whole vertices in the data
    bool has_vertices = false; // false: no buffer, nothing drawn
};

// A colour as four floats: 1.0 appended unless it has exactly four values,
// then filled from the front (0.0 where the list is short). More than four
// values throw std::invalid_argument.
std::array<float, 4> gl_colour(const std::vector<float>& c);

// "T2F" and "N3F" in the name: T2F_N3F_V3F; "N3F": N3F_V3F; else V3F.
VertexFormat format_of(std::string_view layout_name);

// Field positions from the name's fields in order (T2F, C3F, C4F, N3F, V3F),
// the record being `floats_per_vertex` floats long; positions are the last
// three floats when the name does not place them.
VertexLayout layout_of(std::string_view layout_name, int floats_per_vertex);

// Throws std::invalid_argument for a colour of more than four values.
PreparedMaterial prepare_material(const Material& m);

} // namespace lumivane::scene
