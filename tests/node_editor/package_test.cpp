/*
 * Tests that a filter graph survives being saved as a zip package and loaded again, that odd or
 * damaged packages are refused or read in part, and that running scripts or opening packages waits
 * for the user's consent. A small harness builds a PipelineEngine whose hooks record what the
 * engine asks for and answer from fields the test sets. Loads go through a helper that waits for
 * the asynchronous callback; some tests instead call extract_package and read_package_graph
 * directly to look at one stage. Packages the engine would not write itself are built entry by
 * entry with libzip. Tests that are not about consent set the accepted flag in the settings before
 * loading, since an unaccepted load would raise a prompt.
 */
#include "engine_fixture.h"
#include "responsiveness.h"
#include "settings/json_reader.h"
#include "settings/settings_writer.h"
#include "shell/data_folders.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <set>

using namespace lumivane;
using node_editor::Json;
using node_editor::Links;
using node_editor::PipelineEngine;
namespace fs = std::filesystem;

namespace {

// The program's load: the package extracted on a worker, the graph rebuilt
// on the main thread; whether it loaded.
bool load(PipelineEngine& engine, const std::optional<std::string>& silent_path = std::nullopt) {
    // Empty means the callback has not run yet, which keeps "still loading" apart from "finished
    // and failed".
    std::optional<bool> loaded;
    // The callback writes to a local by reference, so this function has to wait for it before
    // returning.
    engine.load_pipeline_async(silent_path, [&](bool ok) { loaded = ok; });
    test::GapMeter().spin_until([&] { return loaded.has_value(); });
    // A wait that ends without the callback having run counts as a failed load.
    return loaded.value_or(false);
}

// One engine with its surroundings faked. The hooks capture this and the address of settings, so
// an instance has to stay where it was built; moving it would leave them pointing at the old
// object.
struct Engine {
    explicit Engine(const fs::path& data) {
        node_editor::EngineHooks h;
        // Handed over as a pointer, so a test can change settings after construction and the
        // engine works on the new values.
        h.saved_settings = &settings;
        // Stores the flag of each call and reports success without writing a file, so saves shows
        // both how often and in which way the settings were saved.
        h.save_settings = [this](bool skip_qand) {
            saves.push_back(skip_qand);
            return true;
        };
        h.appdata_path = data;
        h.console = [this](const std::string& l) { lines.push_back(l); };
        // The answer is read when the prompt comes, not when the hook is made, so a test can flip
        // accept between two calls on the same engine.
        h.trust_prompt = [this](node_editor::TrustKind k) {
            prompts.push_back(k);
            return accept;
        };
        // An empty chosen plays the user cancelling the dialog; the request is kept so tests can
        // check its title or that no dialog came up.
        h.file_dialog = [this](const node_editor::FileRequest& r) {
            requests.push_back(r);
            return chosen;
        };
        engine = std::make_unique<PipelineEngine>(rec.hooks(), std::move(h));
    }
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // It suits messages that end in a path or an error text the test does not want to spell out.
    bool has_line(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    test::GraphRecorder rec;
    Json settings = Json::object();
    std::vector<bool> saves;
    std::vector<std::string> lines;
    std::vector<node_editor::TrustKind> prompts;
    std::vector<node_editor::FileRequest> requests;
    bool accept = true;
    std::string chosen;
    // Declared last so that it is destroyed first, while the recorder, the settings and the
    // vectors its hooks refer to still exist.
    std::unique_ptr<PipelineEngine> engine;
};

// A zip written entry by entry: (name, content, unix mode or 0).
void write_zip(const fs::path& path,
               const std::vector<std::tuple<std::string, std::string, unsigned>>& entries) {
    int err = 0;
    // ZIP_TRUNCATE starts from an empty archive even when the path already holds one.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // A failed ASSERT leaves only this void helper; the calling test carries on, with the failure
    // recorded.
    ASSERT_TRUE(z);
    for (const auto& [name, content, mode] : entries) {
        if (!name.empty() && name.back() == '/') { // a folder entry
            ASSERT_GE(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW), 0) << name;
            continue;
        }
        // The content needs a heap copy because libzip reads it only at zip_close, and the final 1
        // passed to zip_source_buffer makes libzip release it with free, hence malloc and not new.
        // The extra byte keeps the request above zero for empty content.
        auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
        // The returned index identifies the new entry when its attributes are set below.
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(i, 0) << name;
        // Zip keeps the unix mode in the upper 16 bits of the external attributes. S_IFLNK | 0777
        // is 0xA1FF, stored as 0xA1FF0000, which marks the entry as a symbolic link whose content
        // is the link's target.
        if (mode)
            zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    // The archive is written here, so trouble with any of the sources added above shows up as a
    // failed close.
    ASSERT_EQ(zip_close(z), 0);
}

// Lists files and folders below root, without root itself. A set makes the result independent of
// the order in which the file system lists them. The root has to exist, or the iterator throws.
std::set<fs::path> files_under(const fs::path& root) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path());
    return out;
}

// The smallest graph the tests load successfully, for cases where the nodes do not matter.
const char* kGraph = R"({"version": "1.0", "nodes": {}})";

} // namespace

// Pins the saved package exactly: the text of graph.json, the order of the archive entries, the
// compression and the time stored for the script.
TEST(PackageWriter, GoldenGraphJsonAndArchive) {
    test::TempDir dir;
    // get_assets names a.png twice and a file that does not exist. The expected graph keeps the
    // duplicate and drops the missing one, while the archive holds a.png once.
    const auto script = test::write_file(dir.path() / "scripts" / "asset_script.py", R"(
class CustomFilter:
    name = 'Assets'
    def apply(self, frame, mask, hands, eyes):
        return frame
    def get_state(self):
        return {'level': 3, 'label': 'Zo\u00eb'}
    def get_assets(self):
        d = __file__.rsplit('/', 1)[0]
        return [d + '/a.png', d + '/b.txt', d + '/a.png', d + '/missing.png']
)");
    test::write_file(dir.path() / "scripts" / "a.png", "PNG");
    test::write_file(dir.path() / "scripts" / "b.txt", "text");
    // An age of 400 days keeps the script's time far from the time of the test run, so a copy
    // stamped with the current time would fail the check at the end.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(script, when);

    Engine e(dir.path());
    e.settings =
        Json::parse(R"({"BG_Path": "C:/Bilder/Caf\u00e9.png", "Script_Trust_Accepted": true})");
    auto& g = e.engine->graph();
    // Both nodes draw on one counter whatever their type, so the tags come out as group_python_1
    // and group_mix_2.
    const std::string py = g.add_node("Standard Filter");
    ASSERT_EQ(g.load_script(py, script.string()), "");
    const std::string mix = g.add_node("Mix Node");
    // The links are set by hand to cover both forms: Links::one is written as a plain string,
    // Links::list as an array even when it holds a single tag.
    g.find("group_input")->next = Links::one(py);
    g.find(py)->prev = Links::one("group_input");
    g.find(py)->next = Links::list({mix});
    g.find(mix)->prev = Links::list({py});
    g.find(mix)->next = Links::list({"group_output"});
    g.find("group_output")->prev = Links::list({mix});
    // One fractional and two whole coordinates: the whole ones must still be written with a
    // decimal point, 480 as 480.0.
    g.find(py)->x = 350.5;
    g.find(mix)->x = 480;
    g.find(mix)->y = 160;
    // The two names starting with _node_ end up as the node's own apply and alpha members, whereas
    // channel_a goes into state.
    g.find(py)->instance->set("_node_apply", false);
    g.find(py)->instance->set("_node_alpha", 0.75);
    g.find(mix)->instance->set("channel_a", 0.8);

    const fs::path target = dir.path() / "out.qand";
    ASSERT_TRUE(e.engine->save_pipeline(target.string()));
    EXPECT_EQ(e.saves, std::vector<bool>{true}) << "settings saved first, skipping the package";
    EXPECT_EQ(e.lines.back(), "SUCCESS: Pipeline packaged to " + target.string());
    EXPECT_EQ(e.engine->active_qand_path(), target.string());

    // Compared as text and not as parsed JSON, so member order, indentation, number format and
    // escapes all belong to the expectation. Changing any of them in the writer means changing
    // this string.
    std::string want = R"({
    "version": "1.0",
    "app_version": "v89",
    "gui_settings": {
        "BG_Path": "C:/Bilder/Caf\u00e9.png"
    },
    "nodes": {
        "group_input": {
            "type": "Input",
            "next": "group_python_1",
            "prev": null,
            "x": 100.0,
            "y": 100.0
        },
        "group_output": {
            "type": "Output",
            "next": null,
            "prev": [
                "group_mix_2"
            ],
            "x": 600.0,
            "y": 100.0
        },
        "group_python_1": {
            "type": "Python",
            "next": [
                "group_mix_2"
            ],
            "prev": "group_input",
            "x": 350.5,
            "y": 100.0,
            "script": "asset_script.py",
            "original_path": "@SCRIPT@",
            "apply": false,
            "alpha": 0.75,
            "state": {
                "level": 3,
                "label": "Zo\u00eb"
            },
            "assets": [
                "a.png",
                "b.txt",
                "a.png"
            ]
        },
        "group_mix_2": {
            "type": "Mix",
            "next": [
                "group_output"
            ],
            "prev": [
                "group_python_1"
            ],
            "x": 480.0,
            "y": 160.0,
            "script": "",
            "original_path": "",
            "apply": true,
            "alpha": 1.0,
            "state": {
                "name": "Mix Node",
                "channel_a": 0.8,
                "channel_b": 0.5
            },
            "assets": []
        }
    }
})";
    // The script lies in a temporary folder whose path is known only at run time; 8 is the length
    // of the placeholder.
    want.replace(want.find("@SCRIPT@"), 8, script.string());
    // The package uses Windows line ends while the literal above has bare newlines, so each
    // newline gets a carriage return put before it.
    std::string crlf;
    for (char c : want) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }

    int err = 0;
    zip_t* z = zip_open(target.c_str(), ZIP_RDONLY, &err);
    ASSERT_TRUE(z);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names.push_back(zip_get_name(z, i, 0));
    EXPECT_EQ(names, (std::vector<std::string>{"graph.json", "nodes/asset_script.py",
                                               "assets/a.png", "assets/b.txt"}));
    zip_stat_t st;
    // st.size is the unpacked size, which is what the read buffer below has to hold.
    ASSERT_EQ(zip_stat(z, "graph.json", 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    std::string text(st.size, '\0');
    zip_file_t* f = zip_fopen(z, "graph.json", 0);
    ASSERT_EQ(zip_fread(f, text.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    EXPECT_EQ(text, crlf);
    ASSERT_EQ(zip_stat(z, "nodes/asset_script.py", 0, &st), 0);
    // The plain stat call gives seconds since the unix epoch, the same scale as libzip's mtime;
    // the clock behind fs::last_write_time may count from another point.
    struct stat s {};
    ::stat(script.c_str(), &s);
    // Classic zip timestamps advance in steps of two seconds, so an exact match cannot be
    // expected.
    EXPECT_NEAR(static_cast<double>(st.mtime), static_cast<double>(s.st_mtime), 2.0)
        << "the copy keeps its source's time";
    zip_close(z);
}

// Saves with one engine and loads with another, then compares the two graphs tag by tag, so
// nothing can pass merely because it was still in memory.
TEST(PackageReader, RoundTripRestoresTheGraph) {
    test::TempDir dir;
    const auto script = test::write_file(dir.path() / "src" / "tint.py", R"(
class CustomFilter:
    def __init__(self):
        self.name = 'Tint'
        self.level = 1
    def apply(self, frame, mask, hands, eyes):
        return frame
)");
    Engine a(dir.path());
    auto& g = a.engine->graph();
    const std::string py = g.add_node("AI Background Layer");
    ASSERT_EQ(g.load_script(py, script.string()), "");
    const std::string mix = g.add_node("Mix Node");
    ASSERT_TRUE(g.connect(py, mix));
    ASSERT_TRUE(g.connect(mix, "group_output"));
    g.find(py)->instance->set("level", 7);
    g.find(py)->instance->set("_node_alpha", 0.5);
    g.find(mix)->instance->set("channel_a", 0.8);
    const fs::path target = dir.path() / "pkg.qand";
    ASSERT_TRUE(a.engine->save_pipeline(target.string(), true));

    // Shares the data folder with the first engine but has settings of its own, so the consent has
    // to be given again on the next line.
    Engine b(dir.path());
    b.settings["Qand_Trust_Accepted"] = true;
    ASSERT_TRUE(load(*b.engine, target.string()));
    EXPECT_TRUE(b.prompts.empty()) << "accepted before";
    EXPECT_TRUE(b.requests.empty()) << "no dialog for an existing path";
    EXPECT_EQ(b.lines.back(), "SUCCESS: Pipeline loaded from " + target.string());
    // The first engine saved with empty settings, so the package has none to offer.
    EXPECT_TRUE(b.has_line("DEBUG: Found GUI settings in .qand file? NO - Skipping popup"));
    EXPECT_EQ(b.engine->active_qand_path(), target.string());
    auto& h = b.engine->graph();
    // The input, the output and the two added nodes. Together with the lookup of each tag below,
    // the equal count shows that the loaded graph has no extra nodes.
    ASSERT_EQ(h.nodes().size(), 4u);
    for (const auto& [tag, n] : g.nodes()) {
        const auto* m = h.find(tag);
        ASSERT_TRUE(m) << tag;
        EXPECT_EQ(m->type, n.type) << tag;
        EXPECT_EQ(m->next, n.next) << tag;
        EXPECT_EQ(m->prev, n.prev) << tag;
    }
    // The counter has to resume at the highest number in use, here the 2 of the mix node, or a
    // node added later could get a tag that is already taken.
    EXPECT_EQ(h.node_counter(), 2);
    EXPECT_EQ(h.find(py)->title, "Tint");
    EXPECT_EQ(h.find(py)->instance->get("level"), 7);
    EXPECT_EQ(h.find(py)->instance->get("_node_alpha"), 0.5);
    EXPECT_EQ(h.find(mix)->instance->get("channel_a"), 0.8);
    EXPECT_EQ(h.find(mix)->title, "Mix Node");
    // The copy lies at Loaded_Pipelines/<folder>/nodes/tint.py, so three steps up from the file
    // lead to the common root.
    const fs::path loaded = *h.find(py)->filepath;
    EXPECT_EQ(loaded.parent_path().parent_path().parent_path(), dir.path() / "Loaded_Pipelines");
    EXPECT_EQ(loaded.filename(), "tint.py") << "the packaged copy, never the original path";
    EXPECT_EQ(loaded.parent_path().parent_path().filename().string().size(), 36u);
    // Four nodes but a topology of two: the input and the output are not part of it.
    ASSERT_EQ(b.rec.published.back()->topology.size(), 2u);
}

// Expects entries with unacceptable names to be left out one by one while the rest of the archive
// is still extracted, and compares the folder tree before and after to show where files landed.
TEST(PackageReader, ACraftedArchiveWritesNothingOutsideItsFolder) {
    test::TempDir dir;
    const fs::path pkg = dir.path() / "crafted.qand";
    // Covers parent steps at the start and in the middle, an absolute path, a drive letter with
    // either kind of slash, backslash steps and a symbolic link. Only graph.json and nodes/ok.py
    // are ordinary entries.
    write_zip(pkg, {{"graph.json", kGraph, 0},
                    {"../evil.py", "evil", 0},
                    {"/abs.txt", "abs", 0},
                    {"C:\\x\\y.txt", "drive", 0},
                    {"C:/x/z.txt", "drive", 0},
                    {"a/../../b", "up", 0},
                    {"..\\..\\w", "back", 0},
                    {"link", "/etc/passwd", S_IFLNK | 0777},
                    {"nodes/ok.py", "fine", 0}});
    const fs::path root = dir.path() / "data" / "Loaded_Pipelines";
    fs::create_directories(root);
    // Taken over the whole temporary folder and not just the extraction root, so a file that ends
    // up beside or above the root shows in the difference too.
    const auto before = files_under(dir.path());
    const fs::path folder = node_editor::extract_package(pkg, root);
    std::set<fs::path> added;
    for (const auto& p : files_under(dir.path()))
        if (!before.count(p))
            added.insert(p);
    const std::set<fs::path> want = {folder, folder / "graph.json", folder / "nodes",
                                     folder / "nodes" / "ok.py"};
    EXPECT_EQ(added, want);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "evil.py"));
    // An absolute path lies outside the temporary folder, where the comparison above cannot see
    // it, so it gets a check of its own.
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

// Tries the limits on unpacked size and entry count, then an extraction that breaks off midway,
// and checks what is left on disk each time.
TEST(PackageReader, CapsRefuseAZipBombAndTooManyEntries) {
    test::TempDir dir;
    const fs::path bomb = dir.path() / "bomb.qand";
    {
        int err = 0;
        zip_t* z = zip_open(bomb.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_TRUE(z);
        struct Zeros {
            // 2 << 30 is 2,147,483,648 bytes, or 2 GiB. The callback produces them piece by piece,
            // so they are never held in memory at once.
            zip_uint64_t left = 2ull << 30;
        };
        // libzip calls back into this object during zip_close, so it has to live at least that
        // long.
        static Zeros zeros;
        // A static is initialised only once; without this reset a repeated run in the same process
        // would start with nothing left to read.
        zeros.left = 2ull << 30;
        // A lambda without captures converts to the C function pointer libzip wants, so its state
        // has to come in through the user pointer.
        zip_source_t* src = zip_source_function(
            z,
            [](void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
                auto* zs = static_cast<Zeros*>(ud);
                switch (cmd) {
                // Opening does not restore left, so the data can be read through just once.
                case ZIP_SOURCE_OPEN:
                case ZIP_SOURCE_CLOSE:
                    return 0;
                case ZIP_SOURCE_READ: {
                    // When left reaches 0 this returns 0, which tells libzip that the data has
                    // ended.
                    const zip_uint64_t n = std::min(len, zs->left);
                    std::memset(data, 0, n);
                    zs->left -= n;
                    return static_cast<zip_int64_t>(n);
                }
                case ZIP_SOURCE_STAT: {
                    auto* st = static_cast<zip_stat_t*>(data);
                    // After zip_stat_init no field is marked as valid, so the size stays unknown
                    // and libzip reads until the end of the data.
                    zip_stat_init(st);
                    return sizeof(zip_stat_t);
                }
                case ZIP_SOURCE_FREE:
                    // Nothing to release, as the state is a static object.
                    return 0;
                case ZIP_SOURCE_SUPPORTS:
                    // No seek or tell is announced, so libzip treats the source as a plain stream.
                    // The -1 ends the argument list.
                    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                          ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                          ZIP_SOURCE_FREE, -1);
                default:
                    return -1;
                }
            },
            &zeros);
        const zip_int64_t i = zip_file_add(z, "assets/zeros.bin", src, 0);
        // Level 1 is the fastest, and zeros shrink far enough even so.
        zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 1);
        ASSERT_EQ(zip_close(z), 0);
    }
    // 20 << 20 is 20 MiB, less than a hundredth of the content. With a file this small, the
    // refusal below has to rest on the unpacked size and not on the size of the archive.
    EXPECT_LT(fs::file_size(bomb), 20u << 20);
    const fs::path root = dir.path() / "Loaded_Pipelines";
    EXPECT_THROW(node_editor::extract_package(bomb, root), node_editor::PackageError);
    EXPECT_FALSE(fs::exists(root)) << "refused before anything is written";

    const fs::path many = dir.path() / "many.qand";
    write_zip(many, {{"graph.json", kGraph, 0}, {"a", "1", 0}, {"b", "2", 0}});
    node_editor::ExtractLimits limits;
    // The archive has three entries, one more than allowed here.
    limits.max_entries = 2;
    EXPECT_THROW(node_editor::extract_package(many, root, limits), node_editor::PackageError);
    limits.max_entries = 10;
    // Now the count passes and the size decides: the graph alone is 31 bytes and the other two
    // entries add one each, 33 against a limit of 10.
    limits.max_total_bytes = 10;
    EXPECT_THROW(node_editor::extract_package(many, root, limits), node_editor::PackageError);

    // Failing part-way, after files were written: the new folder goes, an
    // earlier one stays.
    const fs::path earlier = test::write_file(root / "earlier" / "graph.json", kGraph);
    const fs::path clash = dir.path() / "clash.qand";
    // "a" is written as a file first, so "a/b" then has no folder to go into. By that time
    // graph.json and "a" are already on disk.
    write_zip(clash, {{"graph.json", kGraph, 0}, {"a", "1", 0}, {"a/b", "2", 0}});
    EXPECT_THROW(node_editor::extract_package(clash, root), node_editor::PackageError);
    EXPECT_EQ(files_under(root), (std::set<fs::path>{root / "earlier", earlier}));
}

// A graph that cannot be read must be noticed before the current one is touched: the old node
// stays, nothing new is published and the active path remains empty.
TEST(PackageReader, ADamagedPackageLeavesTheGraphAndThePathAlone) {
    test::TempDir dir;
    Engine e(dir.path());
    e.settings["Qand_Trust_Accepted"] = true;
    auto& g = e.engine->graph();
    const std::string kept = g.add_node("Mix Node");
    // Adding the node may itself have published something, so the count is taken afterwards and
    // used as the baseline.
    const size_t published = e.rec.published.size();
    // The graphs fail at different depths: a link to a tag that is not there, a node without x and
    // y, a node that is no object, a document without nodes, and text that does not parse.
    struct Case {
        const char* what;
        std::string graph;
    } cases[] = {
        {"dangling prev",
         R"({"nodes": {"group_mix_1": {"type": "Mix", "prev": "group_gone_4", "x": 1, "y": 2}}})"},
        {"no position", R"({"nodes": {"group_mix_1": {"type": "Mix"}}})"},
        {"entry not a map", R"({"nodes": {"group_mix_1": 5}})"},
        {"no nodes", R"({"version": "1.0"})"},
        {"not JSON", "{nodes"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path pkg = dir.path() / ("bad" + std::to_string(i++) + ".qand");
        write_zip(pkg, {{"graph.json", c.graph, 0}});
        // Cleared so that each case has to produce its own failure line and cannot pass on the
        // previous one's.
        e.lines.clear();
        EXPECT_FALSE(load(*e.engine, pkg.string())) << c.what;
        EXPECT_TRUE(e.has_line("Failed to extract .qand file: ")) << c.what;
        EXPECT_TRUE(g.find(kept)) << c.what;
        EXPECT_EQ(e.rec.published.size(), published) << c.what;
        EXPECT_EQ(e.engine->active_qand_path(), "") << c.what;
        // These archives are valid zips and may be unpacked before the graph is refused, so the
        // folder made for them must be gone again. Whether the common root exists does not matter.
        const fs::path loaded = dir.path() / "Loaded_Pipelines";
        EXPECT_TRUE(!fs::exists(loaded) || fs::is_empty(loaded)) << c.what;
    }
    const fs::path not_zip = test::write_file(dir.path() / "plain.qand", "not a zip");
    EXPECT_FALSE(load(*e.engine, not_zip.string()));
}

// One package mixing good and bad nodes: the load succeeds as a whole, and each node is restored
// as far as its entry allows.
TEST(PackageReader, TagNumbersAndAFailingScript) {
    test::TempDir dir;
    const fs::path pkg = dir.path() / "mixed.qand";
    write_zip(pkg, {{"graph.json", R"({"gui_settings": {"Mirror": true}, "nodes": {
                  "group_input": {"type": "Input", "next": ["group_python_3"], "prev": null, "x": 10, "y": 20},
                  "group_python_3": {"type": "Python", "prev": ["group_input"], "next": null, "x": 1, "y": 2,
                                     "script": "ok.py", "apply": false, "state": {"level": 4}},
                  "group_mix_7": {"type": "Mix", "x": 1, "y": 2, "state": {"channel_a": 0.8, "name": "Mix Node"}},
                  "group_ai_bg_12": {"type": "AI_BG", "x": 1, "y": 2, "script": "broken.py"},
                  "group_python_word": {"type": "Python", "x": 1, "y": 2, "script": ""},
                  "group_odd_13x": {"type": "Weird", "x": 1, "y": 2},
                  "group_output": {"type": "Output", "prev": "group_python_3", "next": null, "x": 600, "y": 100}}})",
                     0},
                    {"nodes/ok.py",
                     "class CustomFilter:\n    name = 'OK'\n    def apply(self, f, m, h, e):\n     "
                     "   return f\n",
                     0},
                    {"nodes/broken.py", "raise RuntimeError('broken on purpose')\n", 0}});
    Engine e(dir.path());
    e.settings["Qand_Trust_Accepted"] = true;
    ASSERT_TRUE(load(*e.engine, pkg.string()));
    auto& g = e.engine->graph();
    // The largest number at the end of a tag wins, from 3, 7 and 12. group_python_word has none,
    // and group_odd_13x does not end in digits, so its 13 does not count.
    EXPECT_EQ(g.node_counter(), 12);
    EXPECT_TRUE(e.has_line("Failed to load bundled script broken.py: "));
    EXPECT_TRUE(e.has_line("DEBUG: Found GUI settings in .qand file? YES"));
    EXPECT_EQ(e.lines.back(), "SUCCESS: Pipeline loaded from " + pkg.string());
    // A script that raises an error does not fail the load. Its node stays in the graph with its
    // file path and the placeholder title, but without an instance.
    EXPECT_FALSE(g.find("group_ai_bg_12")->instance);
    EXPECT_EQ(g.find("group_ai_bg_12")->title, "Loading...");
    EXPECT_TRUE(g.find("group_ai_bg_12")->filepath);
    // An empty script name leaves the node with neither an instance nor a path.
    EXPECT_FALSE(g.find("group_python_word")->instance);
    EXPECT_FALSE(g.find("group_python_word")->filepath);
    // A node of an unknown type is kept too, again without an instance.
    EXPECT_FALSE(g.find("group_odd_13x")->instance);
    EXPECT_EQ(g.find("group_python_3")->title, "OK");
    EXPECT_EQ(g.find("group_python_3")->instance->get("level"), 4);
    EXPECT_EQ(g.find("group_python_3")->instance->params().apply, false);
    EXPECT_EQ(g.find("group_mix_7")->instance->get("channel_a"), 0.8);
    EXPECT_EQ(g.find("group_input")->x, 10);
    // A link stored as a plain string reads back as the single form and not as a list of one.
    EXPECT_EQ(g.find("group_output")->prev, Links::one("group_python_3"));
    // Only group_python_3 sits between input and output. It counts although its apply is false,
    // while the unconnected mix node does not.
    ASSERT_EQ(e.rec.published.back()->topology.size(), 1u);
}

// Walks one engine per kind through decline, accept and ask again, then checks that accepting one
// kind does not answer for the other.
TEST(Trust, StateMachinePerKind) {
    test::TempDir dir;
    // "anything" shows that each name other than "script" is handled as the package kind, down to
    // the settings key used.
    for (const char* kind : {"script", "qand", "anything"}) {
        Engine e(dir.path());
        const bool script = std::string(kind) == "script";
        const char* key = script ? "Script_Trust_Accepted" : "Qand_Trust_Accepted";
        // Declining comes first, to show that a refusal is not remembered and the next call asks
        // again.
        e.accept = false;
        EXPECT_FALSE(e.engine->verify_script_trust(kind)) << kind;
        EXPECT_EQ(e.prompts.size(), 1u) << "first call prompts";
        EXPECT_FALSE(e.settings.contains(key)) << "cancel stores nothing";
        EXPECT_TRUE(e.saves.empty());
        e.accept = true;
        EXPECT_TRUE(e.engine->verify_script_trust(kind));
        EXPECT_EQ(e.prompts.back(),
                  script ? node_editor::TrustKind::Script : node_editor::TrustKind::Package);
        EXPECT_EQ(e.settings[key], true);
        EXPECT_EQ(e.saves, std::vector<bool>{true}) << "saved at once, skipping the package";
        EXPECT_TRUE(e.engine->verify_script_trust(kind));
        // Still two prompts, the declined one and the accepted one, so the third call was answered
        // from the settings.
        EXPECT_EQ(e.prompts.size(), 2u) << "accepted: no prompt any more";
        const char* other = script ? "qand" : "script";
        e.accept = false;
        EXPECT_FALSE(e.engine->verify_script_trust(other)) << "the kinds are independent";
    }
    // A declined script trust opens no dialog; a declined package trust loads nothing.
    Engine e(dir.path());
    e.accept = false;
    const std::string tag = e.engine->graph().add_node("Standard Filter");
    // Starts as true so that the false below can only have been written by the call.
    bool chosen = true;
    EXPECT_EQ(e.engine->open_python_settings(tag, &chosen), "");
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(e.requests.empty());
    // Without a path the load would need a file dialog; the empty request list shows that consent
    // is asked for before any dialog opens.
    EXPECT_FALSE(load(*e.engine));
    EXPECT_TRUE(e.requests.empty());
}

// The stored answer is a flag like every other: true or a non-zero number
// (a hand-edited 1) counts as accepted; anything else asks again, and a
// value of the wrong kind is named once.
TEST(Trust, TheStoredAnswerReadsAsAFlag) {
    test::TempDir dir;
    // accepted is the expected answer, line whether a message naming the key is expected on
    // standard output. A stored null is declined without a message, unlike the text and the array.
    struct Case {
        Json stored;
        bool accepted;
        bool line;
    } cases[] = {
        {true, true, false},
        {1, true, false},
        {false, false, false},
        {0, false, false},
        {"yes", false, true},
        {nullptr, false, false},
        {Json::array({true}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        Engine e(dir.path());
        e.settings["Script_Trust_Accepted"] = c.stored;
        // With the prompt set to decline, a true result can only come from the stored value.
        e.accept = false;
        testing::internal::CaptureStdout();
        EXPECT_EQ(e.engine->verify_script_trust("script"), c.accepted);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.prompts.size(), c.accepted ? 0u : 1u);
        EXPECT_EQ(out.find("\"Script_Trust_Accepted\"") != std::string::npos, c.line) << out;
    }
}

// Whoever opens a package has to decide for themselves, so the consent flags of the person who
// saved it must not travel along with the other settings.
TEST(Trust, APackageNeverCarriesTheTrustDecisions) {
    test::TempDir dir;
    Engine e(dir.path());
    e.settings = Json::parse(
        R"({"Qand_Trust_Accepted": true, "Script_Trust_Accepted": true, "Mirror": false})");
    const fs::path target = dir.path() / "t.qand";
    ASSERT_TRUE(e.engine->save_pipeline(target.string(), true));
    // Extracted and read without an engine, which gives the stored settings directly, with no
    // consent or settings choice in between.
    const fs::path folder = node_editor::extract_package(target, dir.path() / "x");
    const auto g = node_editor::read_package_graph(folder);
    EXPECT_EQ(g.gui_settings.dump(), R"({"Mirror":false})");
}

// Follows where a save goes: a target without a usable folder leads to the dialog, a cancelled
// dialog leaves everything as it was, and a finished save sets the path that later quick saves
// use.
TEST(PackageWriter, TargetsAndDialogs) {
    test::TempDir dir;
    Engine e(dir.path());
    e.chosen = "";
    EXPECT_FALSE(e.engine->save_pipeline((dir.path() / "gone" / "p.qand").string()));
    EXPECT_TRUE(e.has_line("Warning: Directory " + (dir.path() / "gone").string() +
                           " not found. Redirecting to Save As."));
    ASSERT_EQ(e.requests.size(), 1u);
    EXPECT_EQ(e.requests[0].title, "Save Pipeline Package");
    EXPECT_EQ(e.engine->active_qand_path(), "") << "a cancelled dialog changes nothing";
    EXPECT_TRUE(e.saves.empty());
    EXPECT_FALSE(e.engine->save_pipeline("bare.qand")) << "no folder part: the dialog";
    e.chosen = (dir.path() / "chosen.qand").string();
    // No path is active yet, so the first quick save has to ask and gets the path in chosen.
    e.engine->quicksave_pipeline();
    EXPECT_TRUE(fs::exists(e.chosen));
    // Now a path is active and the package is written straight to it, which the different message
    // confirms.
    e.engine->quicksave_pipeline();
    EXPECT_EQ(e.lines.back(), "QuickSaved pipeline directly to " + e.chosen);
    // Clearing the graph forgets the path in the engine and in the settings alike, so a later
    // quick save does not overwrite the old package with an unrelated graph.
    e.engine->clear_all_nodes();
    EXPECT_EQ(e.engine->active_qand_path(), "");
    EXPECT_EQ(e.settings["Loaded_Qand_Path"], "");
}

// The example newsprint script and an invert script mixed half and half: the
// package the start-up check loads (test-artifacts/packages/newsprint_invert.qand).
TEST(PackageWriter, WritesTheNewsprintAndInvertPackage) {
    // Not a temporary folder, because the package is needed after this test has finished.
    const fs::path out = test::artifact_dir("packages");
    const fs::path scripts = out / "scripts";
    fs::create_directories(scripts);
    // A false return is accepted as long as the script is in place, for instance from an earlier
    // run in the same folder.
    ASSERT_TRUE(shell::ensure_example_filter(scripts) ||
                fs::exists(scripts / "intro_example_newsprint.py"));
    const auto invert = test::write_file(scripts / "invert_filter.py", R"(import cv2

class CustomFilter:
    def __init__(self):
        self.name = "Invert"

    def apply(self, frame, mask, hands, eyes):
        return cv2.bitwise_not(frame)
)");
    Engine e(out);
    auto& g = e.engine->graph();
    const std::string news = g.add_node("Standard Filter");
    ASSERT_EQ(g.load_script(news, (scripts / "intro_example_newsprint.py").string()), "");
    const std::string inv = g.add_node("Standard Filter");
    ASSERT_EQ(g.load_script(inv, invert.string()), "");
    const std::string mix = g.add_node("Mix Node");
    ASSERT_TRUE(g.connect("group_input", inv));
    ASSERT_TRUE(g.connect(news, mix));
    ASSERT_TRUE(g.connect(inv, mix));
    ASSERT_TRUE(g.connect(mix, "group_output"));
    // Both filters and the mix node must be in the published topology before the graph is worth
    // saving.
    ASSERT_EQ(e.rec.published.back()->topology.size(), 3u);
    ASSERT_TRUE(e.engine->save_pipeline((out / "newsprint_invert.qand").string(), true));
}

// Loads the same package once through the dialog and once by path. Both replace the graph, but
// only the first may offer the package's settings.
TEST(PackageReader, TheSettingsChoiceOnlyForAnInteractiveLoad) {
    test::TempDir dir;
    const fs::path pkg = dir.path() / "with_settings.qand";
    write_zip(pkg,
              {{"graph.json",
                R"({"app_version": "v89", "gui_settings": {"Mirror": true}, "nodes": {}})", 0}});
    for (bool interactive : {true, false}) {
        // Supplies the settings, the recorder and the list of lines; the engine under test is the
        // separate one built further down.
        Engine e(dir.path());
        e.settings["Qand_Trust_Accepted"] = true;
        const std::string kept = e.engine->graph().add_node("Mix Node");
        std::vector<std::string> asked;
        std::vector<size_t> nodes_when_applied;
        node_editor::EngineHooks h;
        // Rebuilt with the two hooks this case looks at.
        h.saved_settings = &e.settings;
        h.appdata_path = dir.path();
        h.console = [&](const std::string& l) { e.lines.push_back(l); };
        h.file_dialog = [&](const node_editor::FileRequest&) { return pkg.string(); };
        // The argument is the app_version stored in the package. The answer "both" leads to the
        // settings being applied as well as the graph being loaded.
        h.load_choice = [&](const std::string& v) {
            asked.push_back(v);
            return std::string("both");
        };
        // The hook below needs the engine, but the engine takes its hooks at construction. The
        // pointer closes that circle and has to be set before the first load.
        PipelineEngine* engine = nullptr;
        h.apply_settings_dict = [&](const Json& s) {
            EXPECT_EQ(s["Mirror"], true);
            nodes_when_applied.push_back(engine->graph().nodes().size());
        };
        PipelineEngine own(e.rec.hooks(), std::move(h));
        engine = &own;
        own.graph().add_node("Mix Node");
        ASSERT_TRUE(interactive ? load(own) : load(own, pkg.string()));
        if (interactive) {
            EXPECT_EQ(asked, std::vector<std::string>{"v89"});
            // Three nodes are the input, the output and the mix node added above, so the settings
            // were applied while the old graph was still in place.
            EXPECT_EQ(nodes_when_applied, std::vector<size_t>{3}) << "before the old graph goes";
        } else {
            EXPECT_TRUE(asked.empty()) << "a silent load never offers the settings";
            EXPECT_TRUE(nodes_when_applied.empty());
        }
        // The package has no nodes of its own, which leaves just the input and the output in
        // either mode.
        EXPECT_EQ(own.graph().nodes().size(), 2u);
        (void)kept;
    }
}

// A graph.json nested far deeper than any filter state or settings is
// refused like a damaged one, not copied until the stack runs out.
TEST(PackageReader, ADeeplyNestedDocumentIsRefused) {
    test::TempDir dir;
    Engine e(dir.path());
    e.settings["Qand_Trust_Accepted"] = true;
    auto& g = e.engine->graph();
    const std::string kept = g.add_node("Mix Node");
    // 200,000 brackets opened and closed again: valid JSON that is far too deep for code that
    // descends one call per level.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The nesting is tried in a node's state and in the settings, so that neither place lets it
    // through.
    const std::pair<const char*, std::string> cases[] = {
        {"state", R"({"nodes": {"group_mix_1": {"type": "Mix", "x": 1, "y": 2, "state": {"a": )" +
                      deep + "}}}}"},
        {"gui_settings", R"({"gui_settings": {"a": )" + deep + R"(}, "nodes": {}})"},
    };
    for (const auto& [where, graph] : cases) {
        const fs::path pkg = dir.path() / (std::string("deep_") + where + ".qand");
        write_zip(pkg, {{"graph.json", graph, 0}});
        e.lines.clear();
        EXPECT_FALSE(load(*e.engine, pkg.string())) << where;
        EXPECT_TRUE(e.has_line("Failed to extract .qand file: ")) << where;
        EXPECT_TRUE(g.find(kept)) << where;
    }
}

// A node's members are read like every stored value: a flag from the check
// box's 1/0, a number held as text, a null as absent; one line per malformed
// member, and the node is still read.
TEST(PackageReader, NodeMembersReadByTheSettingsRule) {
    test::TempDir dir;
    // members is spliced into a node that already has its type and y; the other fields are what
    // should be read from it, with lines the number of messages printed.
    struct Case {
        const char* members;
        bool apply;
        double alpha, x;
        int lines;
    } cases[] = {
        {R"("apply": 0, "alpha": "0.25", "x": "30")", false, 0.25, 30, 0},
        {R"("apply": 1, "alpha": 7, "x": 30.5)", true, 1.0, 30.5, 0},
        {R"("apply": null, "alpha": null, "x": 30, "state": null)", true, 1.0, 30, 0},
        {R"("apply": "no", "alpha": [1], "x": 30, "state": 3, "script": 5)", true, 1.0, 30, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is read. Opening it again replaces the previous case's text.
        std::ofstream(dir.path() / "graph.json")
            << R"({"nodes": {"group_python_1": {"type": "Python", "y": 2, )" << c.members << "}}}";
        testing::internal::CaptureStdout();
        const node_editor::PackageGraph g = node_editor::read_package_graph(dir.path());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(g.nodes.size(), 1u);
        EXPECT_EQ(g.nodes[0].apply, c.apply);
        EXPECT_DOUBLE_EQ(g.nodes[0].alpha, c.alpha);
        EXPECT_DOUBLE_EQ(g.nodes[0].x, c.x);
        // A state that is null, a number or absent still reads as an object, so later code can
        // look up keys in it.
        EXPECT_TRUE(g.nodes[0].state.is_object());
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines) << out;
    }
}

// A package's settings nested deeper than the settings file can hold are
// refused when read, with one line; at the limit they are offered and write.
TEST(PackageReader, SettingsNestedBeyondWhatASaveWritesAreNotOffered) {
    // Takes the last depth that is accepted and the first one that is not.
    for (int levels : {settings::max_json_depth, settings::max_json_depth + 1}) {
        test::TempDir dir;
        std::string nested = "1";
        // Starting at 1 adds one array fewer than levels, because the gui_settings object is
        // itself a level: for 100, that is 99 arrays inside one object.
        for (int i = 1; i < levels; ++i)
            nested = "[" + nested + "]";
        test::write_file(dir.path() / "graph.json",
                         R"({"gui_settings": {"Deep": )" + nested + R"(}, "nodes": {}})");
        testing::internal::CaptureStdout();
        const auto g = node_editor::read_package_graph(dir.path());
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(levels);
        if (levels <= settings::max_json_depth) {
            ASSERT_FALSE(g.gui_settings.empty());
            EXPECT_NO_THROW(settings::settings_text(g.gui_settings));
            EXPECT_EQ(out, "");
        } else {
            // Only the settings are dropped; the read itself still succeeds, so the graph remains
            // usable.
            EXPECT_TRUE(g.gui_settings.empty());
            // The message holds the limit as a literal 100, whereas the loop takes it from
            // settings::max_json_depth.
            EXPECT_EQ(out, "Package: 'gui_settings' nests deeper than 100 levels; it is not "
                           "offered.\n");
        }
    }
}

// Each load extracts to a folder of its own; the one it replaces goes, so
// folders do not pile up. A folder entry is skipped with a line.
TEST(PackageReader, ALoadRemovesTheFolderOfThePackageItReplaces) {
    test::TempDir dir;
    const fs::path pkg = dir.path() / "p.qand";
    write_zip(pkg, {{"graph.json", kGraph, 0}, {"nodes/", "", 0}, {"nodes/a.py", "a", 0}});
    Engine e(dir.path());
    e.settings["Qand_Trust_Accepted"] = true;
    const fs::path loaded = dir.path() / "Loaded_Pipelines";
    // Usable only after the first load, as the iterator throws when Loaded_Pipelines does not
    // exist.
    auto folders = [&] {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(loaded))
            out.push_back(entry.path());
        return out;
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(*e.engine, pkg.string()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Skipped package folder entry: nodes/\n"), std::string::npos) << out;
    const auto first = folders();
    ASSERT_EQ(first.size(), 1u);
    // Each further load replaces the package before it. The output is captured and dropped to keep
    // the repeated messages out of the test log.
    for (int i = 0; i < 3; ++i) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(load(*e.engine, pkg.string()));
        (void)testing::internal::GetCapturedStdout();
    }
    // Without this wait the count below could still include folders that are about to be deleted.
    ASSERT_TRUE(node_editor::wait_for_discards(20)); // removed off the caller's thread
    const auto last = folders();
    ASSERT_EQ(last.size(), 1u);
    // A different name shows that the newest folder was kept and the first one removed, not the
    // other way round.
    EXPECT_NE(last[0], first[0]);
    // The remaining folder must still be complete, as the loaded graph depends on the files in it.
    EXPECT_TRUE(fs::exists(last[0] / "nodes" / "a.py"));
}
