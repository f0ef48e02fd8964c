#pragma once

// Small OBJ/MTL files written by the tests into a folder of their own.

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace lumivane::test {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder under the temporary directory, removed with the object.
struct TempFolder {
    explicit TempFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The six face colours of the cube, in the library's order.
inline constexpr float kCubeColours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                             {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};

// A cube of edge 2 about the origin, one material per face, normals in the file.
inline std::string cube_obj(const std::string& mtllib_line = "mtllib cube.mtl") {
    std::string s = "# cube\n" + mtllib_line + "\n";
    s += "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
         "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n";
    s += "vn 0 0 1\nvn 0 0 -1\nvn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\n";
    s += "usemtl face0\nf 5//1 6//1 7//1 8//1\n";
    s += "usemtl face1\nf 2//2 1//2 4//2 3//2\n";
    s += "usemtl face2\nf 6//3 2//3 3//3 7//3\n";
    s += "usemtl face3\nf 1//4 5//4 8//4 4//4\n";
    s += "usemtl face4\nf 8//5 7//5 3//5 4//5\n";
    s += "usemtl face5\nf 1//6 2//6 6//6 5//6\n";
    return s;
}

inline std::string cube_mtl() {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += "newmtl face" + std::to_string(i) + "\n";
        s += "Ka 0.1 0.1 0.1\n";
        s += "Kd " + std::to_string(kCubeColours[i][0]) + " " + std::to_string(kCubeColours[i][1]) +
             " " + std::to_string(kCubeColours[i][2]) + "\n";
        s += "map_Kd ../outside_texture.png\n";
    }
    return s;
}

// cube.obj and cube.mtl in `folder`; returns the OBJ's path.
inline std::filesystem::path write_cube(const std::filesystem::path& folder,
                                        const std::string& mtllib_line = "mtllib cube.mtl") {
    write_text(folder / "cube.obj", cube_obj(mtllib_line));
    write_text(folder / "cube.mtl", cube_mtl());
    return folder / "cube.obj";
}

} // namespace lumivane::test
