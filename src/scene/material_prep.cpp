/*
 * Derives the drawing data of one material from its colours, layout name and vertex floats.
 * prepare_material drives the rest: the format comes from searching the name, the byte offsets
 * from walking it field by field. Offsets are then checked against the record size, so a name that
 * promises more than the record holds cannot place a field outside it.
 */
#include "scene/material_prep.h"

#include <stdexcept>
#include <string>

namespace lumivane::scene {

// The 1.0 goes in before the length is checked: {0.8, 0.8, 0.8} becomes {0.8, 0.8, 0.8, 1.0}, but
// {0.5, 0.5} becomes {0.5, 0.5, 1.0, 0.0}.
std::array<float, 4> gl_colour(const std::vector<float>& c) {
    std::vector<float> v = c;
    if (v.size() != 4)
        v.push_back(1.0f);
    if (v.size() > 4)
        throw std::invalid_argument("a colour of " + std::to_string(c.size()) +
                                    " values cannot be drawn");
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = v[i];
    return out;
}

VertexFormat format_of(std::string_view name) {
    const bool t2f = name.find("T2F") != std::string_view::npos;
    const bool n3f = name.find("N3F") != std::string_view::npos;
    if (t2f && n3f)
        return VertexFormat::T2F_N3F_V3F;
    if (n3f)
        return VertexFormat::N3F_V3F;
    return VertexFormat::V3F;
}

// "T2F_N3F_V3F" with 8 floats gives stride 32, texture coordinates at 0, normals at 8 and
// positions at 20.
VertexLayout layout_of(std::string_view name, int floats_per_vertex) {
    VertexLayout l;
    l.stride = 4 * floats_per_vertex;
    l.position_offset = 4 * (floats_per_vertex - 3);
    int at = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('_', start), name.size());
        const std::string_view field = name.substr(start, end - start);
        if (field.size() == 3 && field[2] == 'F' && field[1] >= '1' && field[1] <= '4') {
            const int n = field[1] - '0';
            if (field[0] == 'T')
                l.texcoord_offset = 4 * at;
            else if (field[0] == 'N')
                l.normal_offset = 4 * at;
            else if (field[0] == 'V')
                l.position_offset = 4 * at;
            // Fields that are not stored, such as C4F, still move the position on, or the fields
            // after them would be misplaced.
            at += n;
        }
        start = end + 1;
    }
    // A field beyond the record would be read past the buffer.
    auto fits = [&](int offset, int n) { return offset >= 0 && offset + 4 * n <= l.stride; };
    if (!fits(l.position_offset, 3))
        l.position_offset = 4 * (floats_per_vertex - 3);
    if (l.normal_offset >= 0 && !fits(l.normal_offset, 3))
        l.normal_offset = -1;
    if (l.texcoord_offset >= 0 && !fits(l.texcoord_offset, 2))
        l.texcoord_offset = -1;
    return l;
}

PreparedMaterial prepare_material(const Material& m) {
    PreparedMaterial p;
    p.gl_diffuse = gl_colour(m.diffuse);
    p.gl_ambient = gl_colour(m.ambient);
    p.gl_format = format_of(m.vertex_format);
    const int fpv = m.floats_per_vertex > 0 ? m.floats_per_vertex : 8;
    p.layout = layout_of(m.vertex_format, fpv);
    if (fpv >= 3 && !m.vertices.empty()) {
        p.has_vertices = true;
        // Integer division drops an incomplete last record: 20 floats at 8 each make 2 vertices.
        p.vertex_count = static_cast<int>(m.vertices.size() / static_cast<std::size_t>(fpv));
    }
    return p;
}

} // namespace lumivane::scene
