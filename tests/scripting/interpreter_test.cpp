/*
 * Exercises the embedded Python: how the module search path is filtered, that the interpreter
 * starts a single time, and how images cross between cv::Mat and numpy arrays. Tests that need
 * Python call data_folder() first, which starts the interpreter on its first call and leaves it
 * running for later tests. The starting thread does not keep the GIL, so code here takes
 * py::gil_scoped_acquire before it touches Python objects. The path test compares plain strings
 * and needs no running interpreter.
 */
#include "scripting/interpreter.h"
#include "scripting/ndarray.h"
#include "shell/data_folders.h"

#include "test_support.h"

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <thread>

namespace py = pybind11;
using namespace lumivane;
using lumivane::test::TempDir;

namespace {
// One interpreter per process, as in the program.
const std::filesystem::path& data_folder() {
    // Statics are built in order on the first call, so the folder's path is known before the
    // lambda below reads it; later calls skip both.
    static TempDir dir;
    static bool started = [] {
        scripting::InterpreterPaths paths;
        paths.module_dir = dir.path() / "python";
        paths.forbidden = {dir.path() / "Lumivane_Data"};
        return scripting::start_interpreter(paths);
    }();
    EXPECT_TRUE(scripting::interpreter_started());
    (void)started;
    return dir.path();
}
} // namespace

TEST(ModulePath, AppendsTheModuleFolderLastAndDropsTheWorkingAndDataFolders) {
    scripting::InterpreterPaths paths;
    paths.module_dir = "/opt/app/python";
    paths.forbidden = {"/opt/app/Lumivane_Data"};
    // The empty string and "." stand for the working folder, the module folder sits too early, and
    // the forbidden folder appears both as itself and as a parent; the two system entries must
    // keep their order.
    const std::vector<std::string> before = {"",
                                             "/opt/app/python",
                                             "/usr/lib/python311.zip",
                                             "/opt/app/Lumivane_Data/Custom_Filters",
                                             "/usr/lib/python3/dist-packages",
                                             "/opt/app/Lumivane_Data",
                                             "."};
    const std::vector<std::string> want = {"/usr/lib/python311.zip",
                                           "/usr/lib/python3/dist-packages", "/opt/app/python"};
    EXPECT_EQ(scripting::sanitised_module_path(before, paths), want);

    // A module folder inside the data folder is never added.
    paths.module_dir = "/opt/app/Lumivane_Data/python";
    EXPECT_EQ(scripting::sanitised_module_path({"/usr/lib"}, paths),
              std::vector<std::string>{"/usr/lib"});
}

TEST(Interpreter, StartsOnceWithDebiansNumpyAndCv2AndTheSafeModulePath) {
    const auto base = data_folder();
    // The empty paths must not replace the first start's: the last search entry is still checked
    // against its python folder below.
    EXPECT_FALSE(scripting::start_interpreter({})) << "a second start changes nothing";
    EXPECT_TRUE(Py_IsInitialized());
    // This has to run before the acquire further down, which would make the check return 1.
    EXPECT_EQ(PyGILState_Check(), 0) << "the starting thread let go of the GIL";
    const auto path = scripting::module_search_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), (base / "python").string());
    for (const auto& e : path) {
        EXPECT_FALSE(e.empty());
        EXPECT_EQ(e.find("Lumivane_Data"), std::string::npos) << e;
    }
    py::gil_scoped_acquire gil;
    py::module_ np = py::module_::import("numpy");
    py::module_ cv2 = py::module_::import("cv2");
    // rfind with position 0 can match only at the start, so "4.6" gives 0 while "14.6" gives npos.
    EXPECT_EQ(cv2.attr("__version__").cast<std::string>().rfind("4.", 0), 0u);
    EXPECT_EQ(np.attr("__version__").cast<std::string>().rfind("1.", 0), 0u);
}

TEST(ExampleFilter, RunsOnASyntheticFrameAndReturnsThreeChannels) {
    data_folder();
    TempDir dir;
    ASSERT_TRUE(shell::ensure_example_filter(dir.path()));
    cv::Mat frame(90, 160, CV_8UC3);
    cv::randu(frame, 0, 255);
    cv::Mat mask(90, 160, CV_8UC1, cv::Scalar(255));

    cv::Mat out;
    // Filters run on the render thread: the call takes the GIL there.
    std::thread([&] {
        // Declared first and so destroyed last: the Python objects below are released while the
        // GIL is still held.
        py::gil_scoped_acquire gil;
        py::module_ m =
            scripting::load_module_from_file(dir.path() / "intro_example_newsprint.py", "example");
        py::object filter = m.attr("CustomFilter")();
        EXPECT_EQ(filter.attr("name").cast<std::string>(), "Example: Dithered Newsprint");
        EXPECT_EQ(py::len(filter.attr("get_ui_schema")()), 3u);
        filter.attr("contrast") = 1.5;
        py::list hands;
        hands.append(py::make_tuple(40.0, 30.0, 4.0));
        py::object result = filter.attr("apply")(scripting::mat_to_array(frame),
                                                 scripting::mat_to_array(mask), hands, py::list());
        out = scripting::array_to_bgr(result);
    }).join();

    ASSERT_EQ(out.size(), frame.size());
    ASSERT_EQ(out.type(), CV_8UC3);
    // Black, white and the grey pointer dot only.
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
            ASSERT_TRUE(p[0] == 0 || p[0] == 128 || p[0] == 255) << int(p[0]);
        }
    // at() takes the row first, so the hand at x 40, y 30 is read as (30, 40).
    EXPECT_EQ(out.at<cv::Vec3b>(30, 40), cv::Vec3b(128, 128, 128)) << "dot at the pointer";
}

TEST(Ndarray, ViewSharesMemoryAndResultsAreChecked) {
    data_folder();
    py::gil_scoped_acquire gil;
    cv::Mat img(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    py::array a = scripting::mat_to_array(img);
    // The dict serves as the locals, so the name a resolves to this array and the write lands in
    // its buffer.
    py::exec("a[0, 0, 0] = 99", py::globals(), py::dict(py::arg("a") = a));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 0)[0], 99) << "no copy in";

    py::module_ np = py::module_::import("numpy");
    EXPECT_THROW(scripting::array_to_bgr(py::none()), std::runtime_error);
    EXPECT_THROW(scripting::array_to_bgr(np.attr("zeros")(py::make_tuple(2, 3))),
                 std::runtime_error);
    EXPECT_THROW(scripting::array_to_bgr(np.attr("zeros")(py::make_tuple(2, 3, 3))),
                 std::runtime_error)
        << "float64";
    // A non-contiguous result (a flipped view) comes back as a proper image.
    py::object flipped = py::eval("a[::-1]", py::globals(), py::dict(py::arg("a") = a));
    cv::Mat back = scripting::array_to_bgr(flipped);
    // Reversing the two rows moves the 99 written at row 0 to row 1; ignoring the negative stride
    // would lose that.
    EXPECT_EQ(back.at<cv::Vec3b>(1, 0)[0], 99);
}
