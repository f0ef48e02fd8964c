#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Wavefront OBJ models with their MTL materials, read into one interleaved
// vertex list per material. No GL here: the render thread uploads the lists.
namespace lumivane::scene {

struct Material {
    std::string name;
    std::vector<float> diffuse; // RGB as the library gives it (RGBA when it gives four)
    std::vector<float> ambient;
    // Interleaved fields in their order, positions last: "T2F_N3F_V3F",
    // "N3F_V3F" or "V3F".
    std::string vertex_format;
    std::vector<float> vertices; // three vertices per triangle
    int floats_per_vertex = 8;
};

struct ObjModel {
    std::vector<Material> materials; // in the library's order, the default one last
    // A material library was named in the file and read from the model's folder.
    bool has_material_library = false;
    std::size_t triangle_count = 0;
};

struct LoadLimits {
    std::uintmax_t max_file_bytes = 512ull << 20;
    // Drawing costs about 0.1-0.25 us a triangle in the tick at 1280 x 720 on
    // a software renderer: this many stay within a third of the frame period.
    std::size_t max_triangles = 60'000;
    // Corners of one face: splitting a face takes time with their square.
    std::size_t max_face_corners = 1024;
};

// Reads the model. A material library is opened only when it is a regular
// file inside the model's folder; another one, a missing one or a material
// the library lacks gives the default material (one console line each for a
// library left out). Texture files are never opened. Throws
// std::runtime_error for a file that cannot be read or parsed, that is over
// the limits or that has no faces.
ObjModel load_obj(const std::filesystem::path& path, const LoadLimits& limits = {});

// What `name`, taken relative to `folder`, is (links resolved): a regular
// file inside it; a name inside it that does not exist; or anything else
// (outside, not a regular file, not a plain relative name).
enum class FolderEntry { File, Missing, Outside };
FolderEntry folder_entry(const std::filesystem::path& folder, const std::string& name);

// The scene's material check: one of the file's first 500 lines begins with
// "mtllib" (exact case, from the first character). A file that cannot be
// read has none.
bool names_material_library(const std::filesystem::path& path);

} // namespace lumivane::scene
