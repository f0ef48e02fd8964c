/*
 * Reads an OBJ model and its material libraries into one interleaved triangle list per material.
 * load_obj limits the file size, scans the raw text with check_input, and only then lets tinyobj
 * parse and triangulate it. It walks the parsed faces twice: the first pass counts triangles and
 * settles each material's record format, the second fills the buffers, so both must sort faces
 * into buckets alike. A fault in the model throws and returns nothing, while a library that cannot
 * be used only prints a console line.
 */
#include "scene/obj_model.h"

#include "common/console.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace lumivane::scene {

namespace fs = std::filesystem;

namespace {

bool has_runaway_exponent(std::string_view text);

// Opens material libraries from the model's own folder only.
class FolderMaterialReader final : public tinyobj::MaterialReader {
public:
    FolderMaterialReader(fs::path folder, std::uintmax_t max_bytes)
        : folder_(std::move(folder)), max_bytes_(max_bytes) {}

    // Called by the parser for a library the model names. The checks run from cheapest to dearest,
    // and each refusal comes before LoadMtl, so `materials` and `names` are unchanged when it
    // returns false.
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn,
                    std::string* err) override {
        const FolderEntry entry = folder_entry(folder_, name);
        if (entry == FolderEntry::Missing) {
            common::console_line("3D: the material library \"" + name +
                                 "\" is missing from the model's folder; the model is drawn in "
                                 "the object colour.");
            return false;
        }
        if (entry != FolderEntry::File) {
            common::console_line("3D: the material library \"" + name +
                                 "\" is not a file inside the model's folder; the model is "
                                 "drawn in the object colour.");
            return false;
        }
        std::error_code ec;
        const fs::path file = folder_ / name;
        // The size call must stand left of the test of `ec`, because it is what sets it. A size
        // that cannot be read is refused here as well.
        if (fs::file_size(file, ec) > max_bytes_ || ec) {
            common::console_line("3D: the material library \"" + name +
                                 "\" is too large to read; the model is drawn in the object "
                                 "colour.");
            return false;
        }
        std::ifstream f(file, std::ios::binary);
        std::ostringstream text;
        // Inserting a stream buffer that yields no characters sets the fail bit, so an empty
        // library also ends here.
        if (!f || !(text << f.rdbuf())) {
            common::console_line("3D: the material library \"" + name +
                                 "\" cannot be read; the model is drawn in the object colour.");
            return false;
        }
        if (has_runaway_exponent(text.view())) {
            common::console_line("3D: the material library \"" + name +
                                 "\" holds a number out of range; the model is drawn in the "
                                 "object colour.");
            return false;
        }
        std::istringstream in(std::move(text).str());
        tinyobj::LoadMtl(names, materials, &in, warn, err);
        loaded = true;
        return true;
    }

    // Stays true once one library has been parsed, even if a later one is refused; load_obj passes
    // it on as has_material_library.
    bool loaded = false;

private:
    fs::path folder_;
    std::uintmax_t max_bytes_;
};

// What the first pass learns about one material. The flags start true and a single corner without
// the value clears them for the whole material, because all its vertices share one record format.
// A bucket without triangles therefore keeps both flags true.
struct Bucket {
    bool has_tex = true;
    bool has_norm = true;
    std::size_t triangles = 0;
};

// In double: the products of coordinates near the float range (1e30) pass it.
std::array<float, 3> face_normal(const std::array<const float*, 3>& p) {
    // The normal is the cross product of the edges from the first corner, so the corner order sets
    // its direction: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
    std::array<double, 3> a{}, b{};
    for (int c = 0; c < 3; ++c) {
        a[c] = static_cast<double>(p[1][c]) - p[0][c];
        b[c] = static_cast<double>(p[2][c]) - p[0][c];
    }
    std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                            a[0] * b[1] - a[1] * b[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has length 0 and keeps a zero normal; dividing would put NaN into
    // the buffer.
    if (len > 0)
        for (double& v : n)
            v /= len;
    return {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

// Each line of `text` as the parser splits it: at "\n", "\r" or "\r\n".
template <typename Fn> void for_each_line(std::string_view text, Fn fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        fn(text.substr(start, end - start));
        // "\r\n" is stepped over as one break. The bounds test comes first, so nothing is read
        // past the text, and a last line without a break moves `start` beyond the end and stops
        // the loop.
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A number's exponent the parser would add up past the range of int (undefined
// behaviour inside it): more than 9 digits after its leading zeros.
bool has_runaway_exponent(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if ((text[i] != 'e' && text[i] != 'E') ||
            !(std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.'))
            continue;
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        while (k < text.size() && text[k] == '0')
            ++k;
        std::size_t digits = 0;
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
            ++k;
            ++digits;
        }
        // Nine digits reach at most 999999999, which an int holds; ten may not fit. "1e0000000005"
        // passes with one counted digit, "1e1234567890" does not.
        if (digits > 9)
            return true;
    }
    return false;
}

// The words of a line after its keyword.
template <typename Fn> void for_each_word(std::string_view line, std::size_t from, Fn fn) {
    std::size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            fn(line.substr(start, i - start));
    }
}

// Refuses, before the parser spends minutes or gigabytes on it or reads past
// its own lists, a face line ("f" after any blanks) with more corners than
// the limit, a file whose faces split into more triangles than the limit
// (corners - 2 per face), a face naming a vertex not read before it (the
// parser splits large faces reading positions unchecked) and a number whose
// exponent overflows the parser. Lines are split as the parser splits them.
void check_input(std::string_view text, const LoadLimits& limits) {
    if (has_runaway_exponent(text))
        throw std::runtime_error("a number in the file has an exponent out of range");
    std::size_t triangles = 0;
    long long vertices = 0;
    for_each_line(text, [&](std::string_view line) {
        std::size_t i = 0;
        while (i < line.size() && is_blank(line[i]))
            ++i;
        // The keyword must be a single letter followed by a blank. This passes over "vt" and "vn"
        // lines, so `vertices` counts positions only.
        if (i + 1 >= line.size() || !is_blank(line[i + 1]))
            return;
        if (line[i] == 'v') {
            ++vertices;
            return;
        }
        if (line[i] != 'f')
            return;
        std::size_t corners = 0;
        for_each_word(line, i + 1, [&](std::string_view word) {
            // Counted word by word, so an endless face line is given up at the first corner over
            // the limit.
            if (++corners > limits.max_face_corners)
                throw std::runtime_error("a face has more than " +
                                         std::to_string(limits.max_face_corners) +
                                         " corners, the most that can be loaded");
            long long index = 0;
            // from_chars stops at the slash, so "7/2/3" yields 7 and only the position index is
            // tested here; load_obj checks the other two while filling. With 5 vertices read so
            // far, 5 and -5 pass, 6 and -6 throw.
            const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), index);
            if (ec == std::errc::result_out_of_range ||
                (ec == std::errc() && (index > vertices || index < -vertices)))
                throw std::runtime_error("a face refers to a missing vertex");
            (void)end; // a word that is no number is the parser's to refuse
        });
        // A face of 5 corners adds 3 triangles. Testing for 3 corners first keeps the unsigned
        // subtraction from wrapping round on shorter faces.
        if (corners >= 3 && (triangles += corners - 2) > limits.max_triangles)
            throw std::runtime_error("the model has more than " +
                                     std::to_string(limits.max_triangles) +
                                     " faces, the most that can be drawn within a frame");
    });
}

bool all_finite(const std::vector<tinyobj::real_t>& values) {
    return std::all_of(values.begin(), values.end(), [](auto v) { return std::isfinite(v); });
}

} // namespace

// Decides on the resolved path, after ".." and symbolic links are followed: "sub/../a.mtl" is
// inside, "../a.mtl" and a link leading out of the folder are not. Containment is settled before
// existence, so Missing is reported only for names that lie inside.
FolderEntry folder_entry(const fs::path& folder, const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos)
        return FolderEntry::Outside;
    const fs::path rel(name);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return FolderEntry::Outside;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return FolderEntry::Outside;
    const fs::path full = fs::weakly_canonical(base / rel, ec);
    if (ec)
        return FolderEntry::Outside;
    // Compares whole path components, not characters, so the folder "car" does not take in its
    // neighbour "cars". The second test refuses a name that resolves to the folder itself.
    auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    if (b != base.end() || f == full.end())
        return FolderEntry::Outside;
    if (!fs::exists(full, ec))
        return FolderEntry::Missing;
    return fs::is_regular_file(full, ec) ? FolderEntry::File : FolderEntry::Outside;
}

// A quick look without parsing: at most 500 lines are read, and the keyword must start its line. A
// file that cannot be opened also gives false.
bool names_material_library(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    for (int i = 0; i < 500 && std::getline(in, line); ++i)
        if (line.rfind("mtllib", 0) == 0)
            return true;
    return false;
}

ObjModel load_obj(const fs::path& path, const LoadLimits& limits) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error("not a readable file: " + path.string());
    const std::uintmax_t bytes = fs::file_size(path, ec);
    if (ec)
        throw std::runtime_error("cannot read " + path.string());
    if (bytes > limits.max_file_bytes)
        throw std::runtime_error("the file has " + std::to_string(bytes) + " bytes; at most " +
                                 std::to_string(limits.max_file_bytes) + " can be loaded");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path.string());
    // The buffer has the size measured above, which was held against the limit before any memory
    // was taken. If the file has shrunk since, the read falls short and throws.
    std::string text(static_cast<std::size_t>(bytes), '\0');
    if (!file.read(text.data(), static_cast<std::streamsize>(text.size())))
        throw std::runtime_error("cannot read " + path.string());
    check_input(text, limits);
    std::istringstream in(std::move(text));

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // A bare file name has an empty parent path; "." gives the reader a folder to resolve library
    // names against.
    FolderMaterialReader reader(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                                limits.max_file_bytes);
    // The last argument asks the parser to split faces into triangles, which is why both passes
    // below use only faces of three corners.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, true))
        throw std::runtime_error(err.empty() ? "cannot parse " + path.string() : err);
    // "1e999" reads as infinity and "0e999" as NaN: neither may reach a buffer.
    if (!all_finite(attrib.vertices) || !all_finite(attrib.normals) ||
        !all_finite(attrib.texcoords))
        throw std::runtime_error("the model has coordinates that are not finite numbers");

    // One bucket per library material, then the default one for faces
    // without a (known) material.
    const std::size_t n_lib = materials.size();
    std::vector<Bucket> buckets(n_lib + 1);
    // With two library materials, ids 0 and 1 keep their own bucket, while -1 or 7 goes to bucket
    // 2, the default one.
    auto bucket_of = [&](int id) {
        return id >= 0 && static_cast<std::size_t>(id) < n_lib ? static_cast<std::size_t>(id)
                                                               : n_lib;
    };
    std::size_t triangles = 0;
    for (const auto& shape : shapes) {
        const auto& mesh = shape.mesh;
        std::size_t offset = 0;
        for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
            const std::size_t fv = mesh.num_face_vertices[f];
            // Guards the corner reads of both passes: the second walks the same faces in the same
            // order and does not repeat this test.
            if (offset + fv > mesh.indices.size())
                throw std::runtime_error("a face lies past the index list");
            if (fv == 3) {
                Bucket& b =
                    buckets[bucket_of(f < mesh.material_ids.size() ? mesh.material_ids[f] : -1)];
                ++b.triangles;
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto& idx = mesh.indices[offset + k];
                    b.has_tex = b.has_tex && idx.texcoord_index >= 0;
                    b.has_norm = b.has_norm && idx.normal_index >= 0;
                }
                // check_input estimated the count from the text; this one counts the triangles the
                // parser really made.
                if (++triangles > limits.max_triangles)
                    throw std::runtime_error("the model has more than " +
                                             std::to_string(limits.max_triangles) +
                                             " faces, the most that can be drawn within a frame");
            }
            offset += fv;
        }
    }

    // Nothing to draw is no model: the one loaded before stays.
    if (triangles == 0)
        throw std::runtime_error("the file has no faces");
    ObjModel model;
    model.has_material_library = reader.loaded;
    model.triangle_count = triangles;
    // Library materials keep their place even when no face uses them, so a bucket's number is also
    // its index in the model. The default material is added only when it has faces.
    model.materials.resize(n_lib + (buckets[n_lib].triangles > 0 ? 1 : 0));
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        Material& m = model.materials[i];
        const Bucket& b = buckets[i];
        if (i < n_lib) {
            const auto& src = materials[i];
            m.name = src.name;
            m.diffuse = {static_cast<float>(src.diffuse[0]), static_cast<float>(src.diffuse[1]),
                         static_cast<float>(src.diffuse[2])};
            m.ambient = {static_cast<float>(src.ambient[0]), static_cast<float>(src.ambient[1]),
                         static_cast<float>(src.ambient[2])};
        } else {
            m.name = "default";
            m.diffuse = {0.8f, 0.8f, 0.8f};
            m.ambient = {0.2f, 0.2f, 0.2f};
        }
        // Normals come from the file, or from the face when it has none.
        m.vertex_format = b.has_tex && b.triangles > 0 ? "T2F_N3F_V3F" : "N3F_V3F";
        // Must agree with the format name: 2 + 3 + 3 floats with texture coordinates, 3 + 3
        // without. The filling pass takes the 8 as the sign that texture coordinates are wanted.
        // The triangle test is needed because an empty bucket still has has_tex set.
        m.floats_per_vertex = b.has_tex && b.triangles > 0 ? 8 : 6;
        m.vertices.reserve(b.triangles * 3 * static_cast<std::size_t>(m.floats_per_vertex));
    }

    // Returns a pointer to the first float of an entry once the whole entry is known to lie in the
    // list. With 15 floats of width 3, index 4 ends exactly at 15 and passes; index 5 throws, as
    // does a negative one.
    auto checked = [](int index, std::size_t width, const std::vector<tinyobj::real_t>& values) {
        if (index < 0 || static_cast<std::size_t>(index) * width + width > values.size())
            throw std::runtime_error("a face refers to a missing vertex");
        return &values[static_cast<std::size_t>(index) * width];
    };
    for (const auto& shape : shapes) {
        const auto& mesh = shape.mesh;
        std::size_t offset = 0;
        for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
            const std::size_t fv = mesh.num_face_vertices[f];
            if (fv != 3) {
                // The corners of a skipped face still fill the index list; without this step each
                // later face would read the wrong ones.
                offset += fv;
                continue;
            }
            const std::size_t bi =
                bucket_of(f < mesh.material_ids.size() ? mesh.material_ids[f] : -1);
            Material& m = model.materials[bi];
            const bool tex = m.floats_per_vertex == 8;
            std::array<const float*, 3> pos{};
            for (std::size_t k = 0; k < 3; ++k)
                pos[k] = checked(mesh.indices[offset + k].vertex_index, 3, attrib.vertices);
            // Chosen per material: if one corner lacks a normal, every face of that material gets
            // its computed flat normal, including faces that have normals in the file.
            const bool file_normals = buckets[bi].has_norm;
            const std::array<float, 3> flat =
                file_normals ? std::array<float, 3>{} : face_normal(pos);
            // Texture coordinates, normal and position must be written in this order, since the
            // format name describes the record that way and the drawing offsets are derived from
            // it.
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& idx = mesh.indices[offset + k];
                if (tex) {
                    const float* t = checked(idx.texcoord_index, 2, attrib.texcoords);
                    m.vertices.insert(m.vertices.end(), t, t + 2);
                }
                if (file_normals) {
                    const float* n = checked(idx.normal_index, 3, attrib.normals);
                    m.vertices.insert(m.vertices.end(), n, n + 3);
                } else {
                    m.vertices.insert(m.vertices.end(), flat.begin(), flat.end());
                }
                m.vertices.insert(m.vertices.end(), pos[k], pos[k] + 3);
            }
            offset += fv;
        }
    }
    return model;
}

} // namespace lumivane::scene
