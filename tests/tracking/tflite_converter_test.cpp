// The TFLite to ONNX converter is exact: each tiny graph, converted and run in ONNX
// Runtime, gives what a NumPy reading of the TFLite operator gives. Bad input ends
// in one line and leaves nothing half-written. The real models, when set-up has
// converted them, load and answer with the shapes and ranges the landmarkers expect.
#include "landmarks/mediapipe_ops.h"
#include "landmarks/model_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lumivane::test::binary_dir;
using lumivane::test::source_dir;
using lumivane::test::TempDir;
namespace lm = lumivane::tracking::landmarks;

// The tests only read from here; what they write goes to a TempDir.
fs::path fixtures() {
    return binary_dir() / "test-models" / "tflite_converter";
}

// ONNX Runtime needs the environment to outlive its sessions, so it is made at the first call and
// kept until the process ends.
Ort::Env& env() {
    static Ort::Env e(ORT_LOGGING_LEVEL_FATAL, "tflite_converter_test");
    return e;
}

// A graph that uses MediaPipe's operators loads only with mediapipe_ops set, since a session
// refuses operators it has no kernel for. Such a refusal comes as an exception from the
// constructor.
Ort::Session open(const fs::path& model, bool mediapipe_ops = false) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    if (mediapipe_ops)
        lm::add_mediapipe_ops(options);
    return Ort::Session(env(), model.c_str(), options);
}

// Takes the file as raw 32-bit floats in the machine's byte order. Bytes after the last whole
// float are dropped (10 bytes give 2 floats), and a file that cannot be opened gives an empty
// vector.
std::vector<float> read_floats(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The values lie flat, last axis fastest, and their count has to equal the product of the shape
// when the tensor goes into a session.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// The session's own list of inputs leads: each is looked up by name, so the order of the map does
// not matter, and a missing one throws from at(). Every output of the graph is asked for and
// returned under its name.
std::map<std::string, Tensor> run(Ort::Session& s, const std::map<std::string, Tensor>& inputs) {
    Ort::AllocatorWithDefaultOptions alloc;
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<std::string> in_names, out_names;
    std::vector<Ort::Value> in_values;
    for (size_t i = 0; i < s.GetInputCount(); ++i) {
        in_names.push_back(s.GetInputNameAllocated(i, alloc).get());
        const Tensor& t = inputs.at(in_names.back());
        // The value borrows the floats and does not copy them, so the caller's inputs have to live
        // until Run returns. The cast is there because CreateTensor takes a pointer to non-const.
        in_values.push_back(
            Ort::Value::CreateTensor<float>(mem, const_cast<float*>(t.values.data()),
                                            t.values.size(), t.shape.data(), t.shape.size()));
    }
    for (size_t i = 0; i < s.GetOutputCount(); ++i)
        out_names.push_back(s.GetOutputNameAllocated(i, alloc).get());
    // The pointers are taken only once both name vectors are complete. A vector that still grew
    // would move its strings, and a short string keeps its characters inside itself, so its
    // pointer would dangle.
    std::vector<const char*> in_c, out_c;
    for (auto& n : in_names)
        in_c.push_back(n.c_str());
    for (auto& n : out_names)
        out_c.push_back(n.c_str());
    auto outs = s.Run(Ort::RunOptions{nullptr}, in_c.data(), in_values.data(), in_c.size(),
                      out_c.data(), out_c.size());
    std::map<std::string, Tensor> result;
    for (size_t i = 0; i < outs.size(); ++i) {
        auto info = outs[i].GetTensorTypeAndShapeInfo();
        const float* p = outs[i].GetTensorData<float>();
        // Copied, because the runtime's buffers go away with outs at the end of this function.
        result[out_names[i]] = {info.GetShape(), std::vector<float>(p, p + info.GetElementCount())};
    }
    return result;
}

// Turns a case's list of name, shape and file into tensors. The files are always looked up in
// fixtures(), wherever the model itself lies.
std::map<std::string, Tensor> load(const nlohmann::json& list) {
    std::map<std::string, Tensor> out;
    for (const auto& t : list)
        out[t["name"]] = {t["shape"].get<std::vector<int64_t>>(),
                          read_floats(fixtures() / t["file"].get<std::string>())};
    return out;
}

// A missing or malformed file makes parse throw, which fails the test that asked for it.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

// Runs each listed case and compares every output, shape and values, with its
// reference: |got - want| <= tol * (1 + |want|).
void check_cases(const nlohmann::json& cases, const fs::path& models, bool mediapipe_ops) {
    for (const auto& c : cases) {
        const std::string name = c["name"];
        SCOPED_TRACE(name);
        // Only the model comes from the given folder; inputs and references stay with the
        // fixtures. This lets the same cases check freshly installed models and the real ones.
        auto session = open(models / (name + ".onnx"), mediapipe_ops);
        auto got = run(session, load(c["inputs"]));
        const double tol = c["tolerance"];
        for (const auto& [out, want] : load(c["outputs"])) {
            // Outputs the case does not list are not looked at. A failed ASSERT leaves this whole
            // function, so the cases after it are not run.
            ASSERT_TRUE(got.count(out)) << "no output " << out;
            const Tensor& g = got[out];
            ASSERT_EQ(g.shape, want.shape) << out;
            double worst = 0;
            size_t at = 0;
            for (size_t i = 0; i < want.values.size(); ++i) {
                // Close to absolute near zero and relative for large values: 9.5 instead of 9
                // counts as 0.5 / 10 = 0.05, and 0.05 instead of 0 counts as 0.05 too.
                const double err =
                    std::abs(g.values[i] - want.values[i]) / (1 + std::abs(want.values[i]));
                if (!(err <= worst)) {
                    worst = err;
                    at = i;
                }
            }
            EXPECT_LE(worst, tol) << out << "[" << at << "]: " << g.values[at] << " instead of "
                                  << want.values[at];
        }
    }
}

TEST(TfliteConverter, EveryOperatorCaseMatchesTheNumpyReference) {
    const auto cases = read_json(fixtures() / "cases.json");
    // Without a lower bound, a list that came out empty or cut short would pass, as the loop would
    // have little or nothing to compare.
    ASSERT_GE(cases.size(), 30u);
    check_cases(cases, fixtures(), false);
}

// The exit status, or -1 when the command could not be started or its shell was ended by a signal,
// with standard output and standard error together as one text.
struct Result {
    int rc;
    std::string output;
};

// Under 1 GB of address space and a minute of processor time: a damaged file that
// made the converter copy a buffer per reference, or walk a shared child once per
// path to it, fails the run instead of taking the machine.
Result python(const std::string& args) {
    // Python finds the tflite_onnx package through the current folder, so a relative path in args
    // would be taken from scripts. The limits hold for the shell that popen starts and its
    // children, not for this test. OpenBLAS stays at one thread because each further one reserves
    // address space, which counts against the limit.
    const auto cmd = "cd '" + (source_dir() / "scripts").string() +
                     "' && ulimit -v 1000000 && ulimit -t 60 && OPENBLAS_NUM_THREADS=1 "
                     "PYTHONDONTWRITEBYTECODE=1 '" LUMIVANE_PYTHON "' -m tflite_onnx " +
                     args + " 2>&1";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        r.output += buf;
    const int status = pclose(p);
    // A converter killed by a signal shows up as -1, or as 128 plus the signal's number when the
    // shell reports it. Neither is the 1 that expect_one_line wants, so running into a limit never
    // passes as a proper refusal.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Quotes a path for the shell command in python(); the path must not hold a single quote itself.
std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// One line, prefixed, ending in a newline: no traceback.
void expect_one_line(const Result& r, const std::string& says) {
    // An uncaught Python exception also exits with 1, so the status alone proves little; the line
    // count and the prefix below tell the two apart.
    EXPECT_EQ(r.rc, 1) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    // rfind from position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(r.output.rfind("tflite_onnx: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
}

// Sorted, because a directory is walked in no fixed order and the callers compare whole lists.
// Throws when the folder does not exist.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each case gets an empty folder of its own for the output, so a partial model or a temporary file
// left beside it would show in the listing.
TEST(TfliteConverter, BadModelsAreRefusedInOneLineAndWriteNothing) {
    struct Case {
        const char* file;
        // A part of the expected message, looked for anywhere in the line.
        const char* says;
    };
    const Case cases[] = {
        {"truncated.tflite", "truncated.tflite is not a valid TFLite model"},
        {"altered.tflite", "altered.tflite is not a valid TFLite model"},
        {"unknown_op.tflite", "operator SOFTMAX is not supported"},
        {"unknown_custom_op.tflite", "NoSuchCustomOp"},
        {"no_such_file.tflite", "cannot read"},
        // Once a hang, a traceback, or a crop of 40000 x 40000 for the kernel.
        {"flex_shared_child.tflite", "two vectors share the child"},
        {"bilinear_huge_crop.tflite", "output_height 40000 is not a side from 1 to 1024"},
        {"conv_without_options.tflite", "CONV_2D: bad stride or dilation"},
        {"conv_flat_weights.tflite", "operator CONV_2D (number 0) does not fit its tensors"},
        {"dwconv_no_channels.tflite",
         "operator DEPTHWISE_CONV_2D (number 0) does not fit its tensors"},
        {"slice_five_axes.tflite", "operator STRIDED_SLICE (number 0) does not fit its tensors"},
        {"add_one_input.tflite", "operator ADD (number 0) has 1 inputs and 1 outputs"},
        {"reused_weights.tflite", "would be out of proportion to the file"},
        {"shared_tensor_table.tflite", "its references repeat more than its size allows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir out;
        expect_one_line(
            python("convert " + q(fixtures() / c.file) + " " + q(out.path() / "m.onnx")), c.says);
        EXPECT_TRUE(listing(out.path()).empty());
    }
}

TEST(TfliteConverter, TensorsSharingOneBufferShareItsBytes) {
    // Two thousand tensors over one megabyte: a copy each would need two gigabytes.
    TempDir out;
    const auto r = python("convert " + q(fixtures() / "shared_buffer.tflite") + " " +
                          q(out.path() / "m.onnx"));
    // A converter that copied the buffer for each tensor would run into the address space limit
    // set in python() and end with another status.
    ASSERT_EQ(r.rc, 0) << r.output;
    EXPECT_EQ(listing(out.path()), std::vector<std::string>{"m.onnx"});
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// In the order listing() returns: by bytes, so the capitals of VERSION come before the small
// letters. A further model has to be put in its sorted place.
const std::vector<std::string> kInstalled{"VERSION", "face_detection_short_range.onnx",
                                          "face_landmark_with_attention.onnx",
                                          "hand_landmark_lite.onnx", "palm_detection_lite.onnx"};

// Returns what the installer printed and puts its exit status in rc. The stamp is fixed here, and
// the install test expects it in VERSION followed by a newline.
std::string install(const fs::path& hands, const fs::path& face, const fs::path& dest, int* rc) {
    auto r = python("install --hands " + q(hands) + " --face " + q(face) +
                    " --stamp 'test stamp' " + q(dest));
    *rc = r.rc;
    return r.output;
}

TEST(TfliteConverter, InstallTakesEachModelFromItsPackageAndStampsLast) {
    TempDir tmp;
    // Not created here: the installer has to make the folder itself.
    const auto dest = tmp.path() / "tracking";
    int rc = -1;
    const auto out =
        install(fixtures() / "hands-good.tgz", fixtures() / "face-good.tgz", dest, &rc);
    ASSERT_EQ(rc, 0) << out;
    // The whole folder is compared, so a leftover working file fails this as much as a missing
    // model does.
    EXPECT_EQ(listing(dest), kInstalled);
    EXPECT_EQ(read_text(dest / "VERSION"), "test stamp\n");
    // Each holds the small chain model, whether a file of the package or cut from
    // the packed assets at the loader's offsets.
    const auto cases = read_json(fixtures() / "cases.json");
    for (const auto& c : cases) {
        if (c["name"] != "chain_block")
            continue;
        for (const char* m : {"palm_detection_lite", "hand_landmark_lite",
                              "face_detection_short_range", "face_landmark_with_attention"}) {
            // check_cases opens a model by the name of its case, so each installed model takes its
            // turn as chain_block.onnx. From the second one on, the copy has to replace the one
            // before.
            fs::copy_file(dest / (std::string(m) + ".onnx"), tmp.path() / "chain_block.onnx",
                          fs::copy_options::overwrite_existing);
            SCOPED_TRACE(m);
            // check_cases walks a list, hence the array around a single case.
            check_cases(nlohmann::json::array({c}), tmp.path(), false);
        }
    }
}

TEST(TfliteConverter, InstallFailuresSayWhyAndKeepWhatWasThere) {
    struct Case {
        const char* hands;
        const char* face;
        bool dest_under_a_file;
        const char* says;
    };
    // A good package next to a bad one matters as well: with hands-good.tgz and a broken face
    // model, no hand model may reach the folder. Only the last case has two good packages, and it
    // fails on the destination alone.
    const Case cases[] = {
        {"hands-no-palm.tgz", "face-good.tgz", false, "has no palm_detection_lite.tflite"},
        {"hands-good.tgz", "face-broken-model.tgz", false,
         "face_detection_short_range.tflite is not a valid TFLite model"},
        {"hands-good.tgz", "no-such-package.tgz", false, "no-such-package.tgz cannot be read"},
        {"truncated.tflite", "face-good.tgz", false, "truncated.tflite cannot be read"},
        {"hands-link-loop.tgz", "face-good.tgz", false,
         "hand_landmark_lite.tflite is not a plain file"},
        {"hands-bad-size.tgz", "face-good.tgz", false, "hands-bad-size.tgz cannot be read"},
        {"hands-long-offset.tgz", "face-good.tgz", false, "has no palm_detection_lite.tflite"},
        {"hands-too-big.tgz", "face-good.tgz", false,
         "hand_landmark_lite.tflite is over 67108864 bytes"},
        {"hands-many-entries.tgz", "face-good.tgz", false, "has more than 1000 entries"},
        {"hands-good.tgz", "face-good.tgz", true, "cannot write the models"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir tmp;
        auto dest = tmp.path() / "tracking";
        fs::create_directories(dest);
        // An earlier installation that has to survive. Both streams are temporaries, closed at the
        // end of their statements, so the text is in the files before the installer starts.
        std::ofstream(dest / "VERSION") << "old\n";
        std::ofstream(dest / "hand_landmark_lite.onnx") << "old model";
        // VERSION is a plain file, so no folder can be made beneath it, whatever rights the test
        // runs with.
        if (c.dest_under_a_file)
            dest = dest / "VERSION" / "sub";
        int rc = -1;
        const auto out = install(fixtures() / c.hands, fixtures() / c.face, dest, &rc);
        expect_one_line({rc, out}, c.says);
        // Looks at the original folder and not at dest, which may by now point below VERSION.
        EXPECT_EQ(listing(tmp.path() / "tracking"),
                  (std::vector<std::string>{"VERSION", "hand_landmark_lite.onnx"}));
        EXPECT_EQ(read_text(tmp.path() / "tracking" / "VERSION"), "old\n");
    }
}

// The real models, as set-up leaves them.
struct RealModel {
    const char* file;
    std::vector<int64_t> input;
    // Every output with its shape: the test also compares the count, so an extra output fails like
    // a missing one.
    std::map<std::string, std::vector<int64_t>> outputs;
    // Outputs that are probabilities already (a sigmoid in the graph), and raw logits.
    std::vector<std::string> probabilities, logits;
};

// The face mesh outputs are flat lists of coordinates: 1404 is 468 points of 3, while the lips'
// 160, each eye's 142 and each iris's 10 are 80, 71 and 5 points of 2.
const std::vector<RealModel> kReal{
    {lm::palm_detection_file,
     {1, 192, 192, 3},
     {{"Identity", {1, 2016, 18}}, {"Identity_1", {1, 2016, 1}}},
     {},
     {"Identity_1"}},
    {lm::hand_landmark_file,
     {1, 224, 224, 3},
     {{"Identity", {1, 63}},
      {"Identity_1", {1, 1}},
      {"Identity_2", {1, 1}},
      {"Identity_3", {1, 63}}},
     {"Identity_1", "Identity_2"},
     {}},
    {lm::face_detection_file,
     {1, 128, 128, 3},
     {{"regressors", {1, 896, 16}}, {"classificators", {1, 896, 1}}},
     {},
     {"classificators"}},
    {lm::face_landmark_file,
     {1, 192, 192, 3},
     {{"output_mesh_identity", {1, 1, 1, 1404}},
      {"output_lips", {1, 1, 1, 160}},
      {"output_left_eye", {1, 1, 1, 142}},
      {"output_right_eye", {1, 1, 1, 142}},
      {"output_left_iris", {1, 1, 1, 10}},
      {"output_right_iris", {1, 1, 1, 10}},
      {"conv_faceflag", {1, 1, 1, 1}}},
     {},
     {"conv_faceflag"}},
};

TEST(TfliteConverter, RealModelsHaveTheirInterfaceAndRanges) {
    const auto folder = lm::model_folder();
    int present = 0;
    for (const auto& m : kReal) {
        SCOPED_TRACE(m.file);
        // Each model is checked on its own when it is there; the test counts as skipped only when
        // none is.
        if (!fs::exists(folder / m.file))
            continue;
        ++present;
        // The kernels are registered for all the models, though not each one needs them; the
        // attention face mesh does.
        auto s = open(folder / m.file, true);
        Ort::AllocatorWithDefaultOptions alloc;
        ASSERT_EQ(s.GetInputCount(), 1u);
        const std::string in_name = s.GetInputNameAllocated(0, alloc).get();
        EXPECT_EQ(s.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape(), m.input);
        // A picture-like input in the models' [0, 1] range: a smooth ramp.
        Tensor in{m.input, std::vector<float>(m.input[1] * m.input[2] * 3)};
        // Runs from 0 to 1 with both ends included: value 996 is 1, and value 997 starts again at
        // 0. As 997 is no multiple of 3, each colour channel passes through all the steps.
        for (size_t i = 0; i < in.values.size(); ++i)
            in.values[i] = static_cast<float>((i % 997) / 996.0);
        auto got = run(s, {{in_name, in}});
        ASSERT_EQ(got.size(), m.outputs.size());
        for (const auto& [name, shape] : m.outputs) {
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_EQ(got[name].shape, shape) << name;
            // Has to come before the check of the logits: a NaN fails x >= 0 there and would pass
            // for a value outside 0 to 1.
            for (float v : got[name].values)
                ASSERT_TRUE(std::isfinite(v)) << name;
        }
        for (const auto& name : m.probabilities)
            for (float v : got[name].values)
                EXPECT_TRUE(v >= 0.f && v <= 1.f) << name << " " << v;
        // Logits are unbounded; the landmarkers clip them and take the sigmoid.
        for (const auto& name : m.logits) {
            const auto& v = got[name].values;
            const bool all_probabilities =
                std::all_of(v.begin(), v.end(), [](float x) { return x >= 0 && x <= 1; });
            // One value outside 0 to 1 is enough. conv_faceflag has a single value, so that one
            // must itself lie outside for this ramp.
            EXPECT_FALSE(all_probabilities)
                << name << " looks like it already went through a sigmoid";
        }
    }
    if (present == 0)
        GTEST_SKIP() << "no converted models in " << folder << " (scripts/setup converts them)";
}

TEST(TfliteConverter, RealModelsMatchTheNumpyReadingOfTheirTfliteGraph) {
    const auto cases = read_json(fixtures() / "real.json");
    if (cases.empty())
        GTEST_SKIP() << "set-up left no TFLite files to compare with";
    const auto folder = lm::model_folder();
    // Reference data can exist for a model that is not in the folder, and opening it would throw,
    // so only the cases with a model are passed on.
    nlohmann::json present = nlohmann::json::array();
    for (const auto& c : cases)
        if (fs::exists(folder / (c["name"].get<std::string>() + ".onnx")))
            present.push_back(c);
    if (present.empty())
        GTEST_SKIP() << "no converted models in " << folder;
    check_cases(present, folder, true);
}

} // namespace
