// Reading OBJ models: faces per material, the material library kept inside the
// model's folder, the limits, and the scene's "mtllib" check.
#include "scene/obj_fixtures.h"
#include "scene/obj_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using lumivane::scene::load_obj;
using lumivane::scene::LoadLimits;
using lumivane::scene::names_material_library;
using lumivane::test::TempFolder;
using lumivane::test::write_cube;
using lumivane::test::write_text;
namespace fs = std::filesystem;

TEST(ObjModel, CubeHasOneMaterialPerFaceWithItsColour) {
    TempFolder dir("lv_obj_cube");
    const auto model = load_obj(write_cube(dir.path));
    EXPECT_TRUE(model.has_material_library);
    EXPECT_EQ(model.triangle_count, 12u);
    ASSERT_EQ(model.materials.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const auto& m = model.materials[i];
        EXPECT_EQ(m.name, "face" + std::to_string(i));
        EXPECT_THAT(m.diffuse, testing::ElementsAre(lumivane::test::kCubeColours[i][0],
                                                    lumivane::test::kCubeColours[i][1],
                                                    lumivane::test::kCubeColours[i][2]));
        EXPECT_EQ(m.vertex_format, "N3F_V3F");
        EXPECT_EQ(m.floats_per_vertex, 6);
        EXPECT_EQ(m.vertices.size(), 2u * 3u * 6u); // two triangles of a quad
    }
    // The first vertex of face0: normal (0, 0, 1), then its position.
    EXPECT_THAT(std::vector<float>(model.materials[0].vertices.begin(),
                                   model.materials[0].vertices.begin() + 6),
                testing::ElementsAre(0, 0, 1, -1, -1, 1));
}

TEST(ObjModel, FacesWithoutNormalsGetTheFaceNormalAndTexturedFacesKeepTheirCoordinates) {
    TempFolder dir("lv_obj_plain");
    write_text(dir.path / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                     "f 1 2 3\nf 1/1 2/2 3/3\n");
    // The untextured face puts the bucket's format to N3F_V3F (one format a material).
    auto model = load_obj(dir.path / "tri.obj");
    ASSERT_EQ(model.materials.size(), 1u);
    EXPECT_FALSE(model.has_material_library);
    EXPECT_EQ(model.materials[0].name, "default");
    EXPECT_EQ(model.materials[0].vertex_format, "N3F_V3F");
    EXPECT_THAT(std::vector<float>(model.materials[0].vertices.begin(),
                                   model.materials[0].vertices.begin() + 3),
                testing::ElementsAre(0, 0, 1));

    write_text(dir.path / "tex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                     "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n");
    model = load_obj(dir.path / "tex.obj");
    EXPECT_EQ(model.materials[0].vertex_format, "T2F_N3F_V3F");
    EXPECT_EQ(model.materials[0].floats_per_vertex, 8);
    EXPECT_EQ(model.materials[0].vertices.size(), 24u);
}

TEST(ObjModel, LibraryOutsideTheFolderIsNotOpenedAndGivesOneLine) {
    TempFolder dir("lv_obj_outside");
    write_text(dir.path / "outside.mtl", "newmtl face0\nKd 1 1 1\n");
    const fs::path models = dir.path / "models";
    fs::create_directories(models);
    fs::create_symlink(dir.path / "outside.mtl", models / "link.mtl");
    const std::vector<std::string> lines = {"mtllib ../outside.mtl",
                                            "mtllib " + (dir.path / "outside.mtl").string(),
                                            "mtllib link.mtl", "mtllib .", "mtllib missing.mtl"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        testing::internal::CaptureStdout();
        const auto model = load_obj(write_cube(models, line));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(model.has_material_library);
        ASSERT_EQ(model.materials.size(), 1u); // every face on the default material
        EXPECT_EQ(model.materials[0].name, "default");
        EXPECT_EQ(model.triangle_count, 12u);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_THAT(out, testing::HasSubstr("drawn in the object colour"));
        // A library that simply is not there is said to be missing, not outside.
        const bool missing = line == "mtllib missing.mtl";
        EXPECT_EQ(out.find("is missing from the model's folder") != std::string::npos, missing)
            << out;
        EXPECT_EQ(out.find("not a file inside") != std::string::npos, !missing) << out;
    }
}

// A file that gives nothing to draw is a failed load, whatever else it holds.
TEST(ObjModel, AFileWithoutFacesIsRefused) {
    TempFolder dir("lv_obj_nofaces");
    std::string noise(4096, '\0');
    unsigned x = 12345;
    for (char& c : noise)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"an empty file", ""},
        {"random bytes", noise},
        {"vertices only", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n"},
        {"lines and points only", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\np 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.path / "none.obj", c.text);
        try {
            load_obj(dir.path / "none.obj");
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("no faces"));
        }
    }
}

// Coordinates near the float range: the face normal is still a unit vector.
TEST(ObjModel, FaceNormalsOfHugeAndTinyCoordinatesAreUnitVectors) {
    TempFolder dir("lv_obj_huge");
    write_text(dir.path / "huge.obj", "v 0 0 0\nv 1e30 0 0\nv 0 1e30 0\n"
                                      "v 0 0 0\nv 3e38 0 0\nv 0 0 -3e38\n"
                                      "v 0 0 0\nv 1e-30 0 0\nv 0 1e-30 0\n"
                                      "f 1 2 3\nf 4 5 6\nf 7 8 9\n");
    const auto model = load_obj(dir.path / "huge.obj");
    ASSERT_EQ(model.materials.size(), 1u);
    const auto& v = model.materials[0].vertices;
    ASSERT_EQ(v.size(), 3u * 3u * 6u);
    const float expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "face " << f << " corner " << k);
            const float* n = &v[static_cast<std::size_t>((f * 3 + k) * 6)];
            EXPECT_THAT(std::vector<float>(n, n + 3),
                        testing::ElementsAre(expected[f][0], expected[f][1], expected[f][2]));
        }
}

TEST(ObjModel, UndefinedMaterialUsesTheDefaultOne) {
    TempFolder dir("lv_obj_undef");
    write_text(dir.path / "m.mtl", "newmtl known\nKd 0.5 0.25 1\n");
    write_text(dir.path / "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                   "usemtl known\nf 1 2 3\nusemtl unknown\nf 1 3 2\n");
    const auto model = load_obj(dir.path / "m.obj");
    ASSERT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.materials[0].name, "known");
    EXPECT_EQ(model.materials[0].vertices.size(), 18u);
    EXPECT_EQ(model.materials[1].name, "default");
    EXPECT_EQ(model.materials[1].vertices.size(), 18u);
}

TEST(ObjModel, UnreadableFilesAndFilesOverTheLimitsThrow) {
    TempFolder dir("lv_obj_bad");
    EXPECT_THROW(load_obj(dir.path / "none.obj"), std::runtime_error);
    EXPECT_THROW(load_obj(dir.path), std::runtime_error); // a folder
    write_text(dir.path / "broken.obj", "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
    EXPECT_THROW(load_obj(dir.path / "broken.obj"), std::runtime_error);

    const auto cube = write_cube(dir.path);
    EXPECT_THROW(load_obj(cube, {.max_file_bytes = 100'000, .max_triangles = 11}),
                 std::runtime_error);
    EXPECT_NO_THROW(load_obj(cube, {.max_file_bytes = 100'000, .max_triangles = 12}));
    EXPECT_THROW(load_obj(cube, {.max_file_bytes = 10, .max_triangles = 12}), std::runtime_error);
}

// Splitting a face into triangles takes time with the square of its corners:
// a small file with one huge face would keep the loader busy for minutes (and
// every later scene waiting), so such a face refuses the file at once.
TEST(ObjModel, AFaceWithTooManyCornersIsRefused) {
    TempFolder dir("lv_obj_corners");
    // A convex polygon: `corners` points on a circle, one face over them all.
    auto polygon = [&](int corners, const char* line_start) {
        std::string text;
        for (int i = 0; i < corners; ++i) {
            const double a = 2 * 3.141592653589793 * i / corners;
            text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
        }
        text += line_start;
        for (int i = 1; i <= corners; ++i)
            text += " " + std::to_string(i);
        text += "\n";
        const auto path = dir.path / ("p" + std::to_string(corners) + ".obj");
        write_text(path, text);
        return path;
    };
    const LoadLimits limits;
    const auto at_limit = load_obj(polygon(static_cast<int>(limits.max_face_corners), "f"));
    EXPECT_EQ(at_limit.triangle_count, limits.max_face_corners - 2);
    for (const char* start : {"f", "  f", "\tf\t"}) {
        try {
            load_obj(polygon(100000, start));
            ADD_FAILURE() << "a face of 100000 corners was loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("corners"), std::string::npos) << e.what();
        }
    }
}

// The triangles the faces split into are counted before parsing: a file of
// short face lines under the size limit would need gigabytes in the parser.
// The library named first is only looked at by the parser, so its console
// line shows whether parsing began.
TEST(ObjModel, TooManyTrianglesAreRefusedBeforeParsing) {
    TempFolder dir("lv_obj_triangles");
    auto faces = [&](const std::string& name, std::size_t count, const std::string& face) {
        std::string text = "mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\n";
        text.reserve(text.size() + count * (face.size() + 1));
        for (std::size_t i = 0; i < count; ++i)
            text += face + "\n";
        if (face.find('3') == std::string::npos)
            text += "f 1 2 3\n";
        write_text(dir.path / name, text);
        return dir.path / name;
    };
    struct Case {
        const char* what;
        std::size_t count;
        const char* face;
        std::size_t max_triangles;
        bool loads;
    } cases[] = {
        {"quads at the cap", 5, "f 1 2 3 4", 10, true},
        {"quads one over", 6, "f 1 2 3 4", 10, false},
        {"pentagons over", 4, "f 1 2 3 4 5", 10, false},
        {"lines and points add none", 10, "f 1 2\nf 1 2", 1, true},
        {"default cap, a few MB", 500'001, "f 1 2 3 4", LoadLimits{}.max_triangles, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = faces(std::string(c.what) + ".obj", c.count, c.face);
        const LoadLimits limits{.max_triangles = c.max_triangles};
        testing::internal::CaptureStdout();
        try {
            const auto model = load_obj(file, limits);
            (void)testing::internal::GetCapturedStdout();
            EXPECT_TRUE(c.loads);
            EXPECT_LE(model.triangle_count, c.max_triangles);
        } catch (const std::runtime_error& e) {
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(c.loads) << e.what();
            EXPECT_THAT(e.what(), testing::HasSubstr("faces, the most that can be drawn within a frame"));
            EXPECT_EQ(out, "") << "the parser ran first";
        }
    }
}

TEST(ObjModel, MtllibCheckLooksAtTheFirst500LinesFromTheirFirstCharacter) {
    TempFolder dir("lv_obj_scan");
    auto file_with = [&](int line_no, const std::string& line) {
        std::string s;
        for (int i = 1; i < line_no; ++i)
            s += "# filler\n";
        s += line + "\n";
        const fs::path p = dir.path / ("scan" + std::to_string(line_no) + ".obj");
        write_text(p, s);
        return p;
    };
    EXPECT_TRUE(names_material_library(file_with(1, "mtllib a.mtl")));
    EXPECT_TRUE(names_material_library(file_with(500, "mtllib a.mtl")));
    EXPECT_FALSE(names_material_library(file_with(501, "mtllib a.mtl")));
    EXPECT_FALSE(names_material_library(file_with(2, "  mtllib a.mtl")));
    EXPECT_FALSE(names_material_library(file_with(3, "MTLLIB a.mtl")));
    EXPECT_TRUE(names_material_library(file_with(4, "mtllibx")));
    EXPECT_FALSE(names_material_library(dir.path / "missing.obj"));
}

} // namespace

// Crafted files the parser would mishandle are refused before it runs, or
// their results before they reach a buffer: lines ending in a lone CR count
// as lines, a large face naming a vertex that is not there, exponents that
// overflow the parser's counter, and coordinates that read as infinite or NaN.
TEST(ObjModel, CraftedInputIsRefusedWithAReason) {
    TempFolder dir("lv_obj_crafted");
    auto many = [](const std::string& line, int count, const char* end) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += line + end;
        return text;
    };
    std::string wide_face = "f";
    for (int i = 1; i <= 2000; ++i)
        wide_face += " " + std::to_string(i % 3 + 1);
    const std::string square = "v 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\r";
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a CR-only face over the corner limit", square + wide_face + "\r", "corners"},
        {"CR-only faces over the triangle limit", square + many("f 1 2 3 4", 600'000, "\r"),
         "faces, the most"},
        {"a pentagon past the vertex list", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3 9 10\n",
         "missing vertex"},
        {"a relative index before the first vertex",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -1 -2 -3 -4 -9\n", "missing vertex"},
        {"an index beyond any integer", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 99999999999999999999\n",
         "missing vertex"},
        {"an exponent past int", "v 1e2147483649 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n",
         "exponent out of range"},
        {"an infinite coordinate", "v 1e999 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", "not finite"},
        {"a NaN normal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0e999 0 1\nf 1//1 2//1 3//1\n",
         "not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path / "crafted.obj";
        write_text(file, c.text);
        try {
            load_obj(file);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason));
        }
    }
    // Within the limits a CR-only file loads as the same file with LF would.
    write_text(dir.path / "cr.obj", square + "f 1 2 3 4\r");
    EXPECT_EQ(load_obj(dir.path / "cr.obj").triangle_count, 2u);
}

// A material library with a number the parser cannot add up is left out with
// one line; the model is drawn in the default material.
TEST(ObjModel, AMaterialLibraryWithARunawayExponentIsLeftOut) {
    TempFolder dir("lv_obj_crafted_mtl");
    write_text(dir.path / "bad.mtl", "newmtl red\nKd 1e99999999999 0 0\n");
    write_text(dir.path / "m.obj",
               "mtllib bad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl red\nf 1 2 3\n");
    testing::internal::CaptureStdout();
    const auto model = load_obj(dir.path / "m.obj");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(model.has_material_library);
    EXPECT_THAT(out, testing::HasSubstr("holds a number out of range"));
    ASSERT_EQ(model.materials.size(), 1u);
    EXPECT_EQ(model.materials[0].name, "default");
}
