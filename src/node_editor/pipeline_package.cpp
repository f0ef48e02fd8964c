/*
 * Turns a node graph into a zip package and back. Saving takes two steps: package_contents gathers
 * the JSON document and the list of files to pack, and write_package stores them. Loading is a
 * chain in which each step feeds the next: extract_package unpacks into a fresh folder,
 * read_package_graph checks graph.json and turns it into plain entries, prepare_filters runs the
 * scripts, and rebuild_graph replaces the nodes of the live graph. The live graph is not touched
 * before that last step, so a package refused earlier leaves it as it was. Structural errors throw
 * PackageError, while a script that fails is recorded for its own node and the load goes on.
 */
#include "node_editor/pipeline_package.h"

#include "common/console.h"
#include "common/off_main.h"
#include "settings/controls.h"
#include "settings/json_reader.h"
#include "settings/settings_writer.h"

#include <zip.h>

#include <QCoreApplication>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

namespace lumivane::node_editor {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A file that cannot be examined gets the current time, so a missing timestamp does not stop the
// save.
std::time_t mtime_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return std::time(nullptr);
    return st.st_mtime;
}

std::string random_uuid4() {
    std::random_device rd;
    std::uint8_t b[16];
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rd());
    // The high half of byte 6 is the UUID version, fixed at 4: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 are the variant, fixed at binary 10: 0xFF becomes 0xBF.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// The parts of an archive name that may be written, or none when the name
// is refused.
std::optional<fs::path> safe_entry_path(const std::string& name) {
    // Zip names use forward slashes and are relative, so a leading slash or a backslash refuses
    // the whole name.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return std::nullopt;
    fs::path out;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Empty and "." parts vanish: "a//./b.py" becomes "a/b.py".
        if (part.empty() || part == ".")
            continue;
        // A ".." is refused and not resolved, so "a/../b.py" gives none even though it would end
        // up inside the folder.
        if (part == ".." || part.find(':') != std::string::npos)
            return std::nullopt;
        out /= part;
    }
    // A name such as "." passes the loop but leaves nothing to write to.
    if (out.empty())
        return std::nullopt;
    return out;
}

// Owns one libzip handle. Unless close() has succeeded, the destructor discards the handle
// together with its pending changes, so an exception in the middle of write_package leaves the
// target file unchanged.
class Archive {
public:
    Archive(const fs::path& path, int flags) {
        int err = 0;
        z_ = zip_open(path.c_str(), flags, &err);
        if (!z_) {
            // A failed open returns no handle to ask for the reason, so the text is built from the
            // bare code. It is copied into a string first, because zip_error_fini frees what it
            // points to.
            zip_error_t e;
            zip_error_init_with_code(&e, err);
            std::string why = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw PackageError("cannot open '" + path.string() + "' as a zip archive: " + why);
        }
    }
    ~Archive() {
        if (z_)
            zip_discard(z_);
    }
    zip_t* get() const { return z_; }
    void close() {
        // A failed zip_close leaves the handle open, so z_ stays set: its error text can still be
        // read here and the destructor still discards it. After a success the handle is gone, and
        // z_ must be null to keep the destructor off it.
        if (zip_close(z_) != 0) {
            std::string why = zip_strerror(z_);
            throw PackageError("cannot write the archive: " + why);
        }
        z_ = nullptr;
    }
    std::string error() const { return zip_strerror(z_); }

private:
    zip_t* z_ = nullptr;
};

// Beyond what a graph and the settings it carries (at most 100 levels) need.
constexpr int kMaxGraphDepth = 128;

} // namespace

// --- writer ---------------------------------------------------------------------

PackageContents package_contents(const PipelineGraph& graph, const Json& gui_settings) {
    // Only names and source paths are collected here; the files' bytes are read later, by
    // write_package. The filter settings, in contrast, are taken from the instances now.
    PackageContents out;
    out.document = Json::object();
    out.document["version"] = "1.0";
    out.document["app_version"] = "v89";
    out.document["gui_settings"] = gui_settings;
    Json nodes = Json::object();
    std::map<std::string, fs::path> scripts, assets; // archive name -> source
    for (const auto& [tag, node] : graph.nodes()) {
        Json e = Json::object();
        e["type"] = node.type;
        e["next"] = node.next.to_json();
        e["prev"] = node.prev.to_json();
        e["x"] = node.x;
        e["y"] = node.y;
        // A node without a filter is saved with its type, links and position alone.
        // read_package_graph uses its defaults for the members left out.
        if (node.instance) {
            std::string script, source;
            Json asset_list = Json::array();
            // If the script file no longer exists, the entry keeps an empty script name and no
            // assets, but the filter's settings are saved all the same.
            if (is_script_type(node.type) && node.filepath && !node.filepath->empty() &&
                regular_file(*node.filepath)) {
                const fs::path path(*node.filepath);
                script = path.filename().string();
                source = *node.filepath;
                // Two different scripts of one name: the later one is kept under
                // a name of its own, which its entry names.
                auto it = scripts.find(script);
                // Two nodes using the same path share one archive entry, since the emplace below
                // then changes nothing. If node_2 uses a/blur.py and node_7 uses b/blur.py, the
                // second is stored as "node_7_blur.py".
                if (it != scripts.end() && it->second != path)
                    script = tag + "_" + script;
                scripts.emplace(script, path);
                for (const auto& a : node.instance->assets()) {
                    if (!regular_file(a))
                        continue;
                    const std::string name = fs::path(a).filename().string();
                    assets.emplace(name, fs::path(a)); // the first of a name stays
                    asset_list.push_back(name);
                }
            }
            const Json apply = node.instance->get("_node_apply");
            const Json alpha = node.instance->get("_node_alpha");
            e["script"] = script;
            e["original_path"] = source;
            // A filter that never had these set yields null, which is stored as applied and at
            // full strength.
            e["apply"] = apply.is_null() ? Json(true) : apply;
            e["alpha"] = alpha.is_null() ? Json(1.0) : alpha;
            e["state"] = node.instance->state();
            e["assets"] = std::move(asset_list);
        }
        nodes[tag] = std::move(e);
    }
    out.document["nodes"] = std::move(nodes);
    // Both maps are sorted, so the files are listed by name, scripts before assets, whatever order
    // the nodes have.
    for (const auto& [name, src] : scripts)
        out.files.push_back({"nodes/" + name, src});
    for (const auto& [name, src] : assets)
        out.files.push_back({"assets/" + name, src});
    return out;
}

// Indents by four and escapes non-ASCII characters, so the text is plain ASCII. Line breaks inside
// strings are already escaped by dump, so the loop turns just the layout's line feeds into CR LF.
std::string graph_json_text(const Json& document) {
    const std::string lf = document.dump(4, ' ', true);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void write_package(const fs::path& target, const PackageContents& contents) {
    // libzip writes a temporary file beside the target and renames it on close.
    Archive a(target, ZIP_CREATE | ZIP_TRUNCATE);
    // Takes charge of `src`. A null source means libzip could not make one, and its reason is
    // still held by the archive.
    auto add = [&](const std::string& name, zip_source_t* src, std::time_t mtime) {
        if (!src)
            throw PackageError("cannot read the file for '" + name + "': " + a.error());
        const zip_int64_t i = zip_file_add(a.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            // libzip owns the source once zip_file_add succeeds; after a failure it still belongs
            // to the caller and has to be freed here.
            zip_source_free(src);
            throw PackageError("cannot add '" + name + "': " + a.error());
        }
        zip_set_file_compression(a.get(), static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(a.get(), static_cast<zip_uint64_t>(i), mtime, 0);
    };
    const std::string text = graph_json_text(contents.document);
    // The last argument of zip_source_buffer hands the buffer to libzip, which releases it with
    // free(). It must therefore come from malloc, and must not be a pointer into `text`, which
    // dies before libzip is done with it.
    auto* copy = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    add("graph.json", zip_source_buffer(a.get(), copy, text.size(), 1), std::time(nullptr));
    for (const auto& f : contents.files)
        add(f.entry, zip_source_file(a.get(), f.source.c_str(), 0, -1), mtime_of(f.source));
    // The sources added above are compressed and written here, so the script and asset files must
    // stay in place until this returns. Leaving without it discards the archive.
    a.close();
}

// --- reader -----------------------------------------------------------------------

namespace {
void extract_entries(Archive& a, zip_int64_t count, const fs::path& folder,
                     const ExtractLimits& limits, const std::function<bool()>& cancelled);
} // namespace

// Returns the new folder under `root`, which the caller then owns. The entry count and the
// declared sizes are checked before anything is created on disk.
fs::path extract_package(const fs::path& file, const fs::path& root, const ExtractLimits& limits,
                         const std::function<bool()>& cancelled) {
    Archive a(file, ZIP_RDONLY);
    const zip_int64_t count = zip_get_num_entries(a.get(), 0);
    // The negative test comes first, because the cast would turn -1 into a huge count.
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
        throw PackageError("the package holds " + std::to_string(count) +
                           " entries, more than the " + std::to_string(limits.max_entries) +
                           " allowed");
    // These sizes are the archive's own statement and can be absent or wrong. The sum allows an
    // early refusal; extract_entries counts the real bytes again.
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(a.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE))
            declared += st.size;
    }
    if (declared > limits.max_total_bytes)
        throw PackageError("the package unpacks to " + std::to_string(declared) +
                           " bytes, more than the " + std::to_string(limits.max_total_bytes) +
                           " allowed");

    // A random name gives each extraction its own folder, so one load does not write into the
    // files of another.
    const fs::path folder = root / random_uuid4();
    fs::create_directories(folder);
    try {
        extract_entries(a, count, folder, limits, cancelled);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder, ec); // a failed read leaves nothing behind
        throw;
    }
    return folder;
}

namespace {

void extract_entries(Archive& a, zip_int64_t count, const fs::path& folder,
                     const ExtractLimits& limits, const std::function<bool()>& cancelled) {
    // Asked before each entry and after each chunk of up to 64 KiB, so one large entry does not
    // hold up a newer load. The exception makes extract_package remove the folder.
    auto stop_if_cancelled = [&] {
        if (cancelled && cancelled())
            throw PackageError("the load was replaced by a newer one");
    };
    // Runs across the entries, since the limit is for the package as a whole.
    std::uint64_t written = 0;
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        stop_if_cancelled();
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.get(), idx, ZIP_FL_ENC_GUESS);
        // An unreadable name becomes empty, which safe_entry_path refuses, so the entry is
        // skipped.
        const std::string name = raw ? raw : "";
        if (!name.empty() && name.back() == '/') {
            // Folders are made for the files in them.
            common::console_line("Skipped package folder entry: " + name);
            continue;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(a.get(), idx, 0, &opsys, &attr);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF,
        // whose type bits 0xA000 mark a symbolic link. If the attributes cannot be read, both
        // values stay 0 and the entry counts as no link.
        const bool link = opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
        const auto rel = safe_entry_path(name);
        if (link || !rel) {
            common::console_line("Skipped package entry outside its folder: " + name);
            continue;
        }
        const fs::path dest = folder / *rel;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        // Catches a name that occurs twice, names that differ in case alone on a file system that
        // ignores case, and a file "a" followed by "a/b", where the folder cannot be made.
        if (ec || fs::exists(dest, ec))
            throw PackageError("the package entry '" + name + "' clashes with another entry");
        zip_file_t* zf = zip_fopen_index(a.get(), idx, 0);
        if (!zf)
            throw PackageError("cannot read '" + name + "': " + a.error());
        std::ofstream out(dest, std::ios::binary);
        zip_int64_t n = 0;
        while ((n = zip_fread(zf, buf.data(), buf.size())) > 0) {
            // Counted before the write, so the chunk that passes the limit does not reach the
            // disk.
            written += static_cast<std::uint64_t>(n);
            if (written > limits.max_total_bytes) {
                zip_fclose(zf);
                out.close();
                fs::remove(dest, ec);
                throw PackageError("the package unpacks to more than the " +
                                   std::to_string(limits.max_total_bytes) + " bytes allowed");
            }
            out.write(buf.data(), n);
            if (cancelled && cancelled()) {
                zip_fclose(zf);
                stop_if_cancelled();
            }
        }
        zip_fclose(zf);
        // A negative count is a read or checksum error from libzip; the stream's state covers a
        // file that could not be opened and a write that failed.
        if (n < 0 || !out)
            throw PackageError("cannot extract '" + name + "'");
    }
}

} // namespace

namespace {
// A folder an extraction made: a direct child of the packages folder, itself
// a folder and no link.
bool is_package_folder(const fs::path& root, const fs::path& folder) {
    if (root.empty() || folder.empty())
        return false;
    // The comparison is by text. With root "/p", "/p/x" passes, while "/p", "/p/x/y" and "/p/../x"
    // fail. A trailing slash on either path also makes it fail, because the parent then no longer
    // matches.
    const fs::path r = root.lexically_normal();
    const fs::path f = folder.lexically_normal();
    if (f.parent_path() != r || f.filename().empty() || f.filename() == "." || f.filename() == "..")
        return false;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is seen as a link and refused.
    const auto st = fs::symlink_status(f, ec);
    return !ec && fs::is_directory(st);
}
} // namespace

// False means either that the folder was refused, with nothing touched, or that the removal
// failed, possibly after part of it was done.
bool remove_package_folder(const fs::path& root, const fs::path& folder) {
    if (!is_package_folder(root, folder))
        return false;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
}

namespace {
// The main thread's removals under way, on the one helper for slow work off
// the main thread. Made on first use and never destroyed: a removal may
// outlive main().
common::OffMain& discards() {
    static auto* runner =
        new common::OffMain("package folder removal", common::OffMain::Answers::every);
    return *runner;
}
// With no application object the answer is false, so discard_package_folder then removes the
// folder on the calling thread.
bool on_main_thread() {
    const auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}
} // namespace

// True means that the folder was accepted for removal, not that it is gone; a failed removal is
// not reported. The paths are captured by value because the task can outlive this call, and
// remove_package_folder checks them again when it runs.
bool discard_package_folder(const fs::path& root, const fs::path& folder) {
    if (!is_package_folder(root, folder))
        return false;
    if (on_main_thread())
        discards().run([root, folder] { remove_package_folder(root, folder); });
    else
        remove_package_folder(root, folder); // already off the main thread
    return true;
}

// Concerns the removals handed over by the main thread; those made on other threads are finished
// when discard_package_folder returns.
bool wait_for_discards(double seconds) {
    return discards().wait_idle(seconds);
}

// Reads and checks the document without running a script. A broken structure, link or position
// throws, while other malformed members of a node fall back to their defaults with a console line.
PackageGraph read_package_graph(const fs::path& folder) {
    const fs::path path = folder / "graph.json";
    if (!regular_file(path))
        throw PackageError("the package holds no graph.json");
    Json doc;
    try {
        std::ifstream in(path, std::ios::binary);
        // Copying and writing a document recurse per level: one nested
        // deeper than any graph or settings would be runs out of stack.
        doc = Json::parse(in, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxGraphDepth)
                throw PackageError("graph.json nests deeper than " +
                                   std::to_string(kMaxGraphDepth) + " levels");
            return true;
        });
    } catch (const PackageError&) {
        // Passed on as it is, or the depth message would be wrapped as "not valid JSON" by the
        // next handler.
        throw;
    } catch (const std::exception& e) {
        throw PackageError(std::string("graph.json is not valid JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw PackageError("graph.json is not a JSON object");
    if (!doc.contains("nodes") || !doc["nodes"].is_object())
        throw PackageError("graph.json has no \"nodes\" map");
    PackageGraph g;
    if (doc.contains("gui_settings")) {
        // Settings the settings file cannot hold would make every later save
        // fail: refused here, by the writer's own limit.
        if (doc["gui_settings"].is_object() &&
            settings::json_nesting(doc["gui_settings"]) > settings::max_json_depth)
            g.settings_refused = "Package: 'gui_settings' nests deeper than " +
                                 std::to_string(settings::max_json_depth) +
                                 " levels; it is not offered.";
        else if (doc["gui_settings"].is_object())
            g.gui_settings = doc["gui_settings"];
        else if (!doc["gui_settings"].is_null())
            g.settings_refused = "Package: 'gui_settings' is not a map; it is not offered.";
        // Refused settings do not fail the load: the message is kept for the caller and the nodes
        // are still read. Absent or null settings give no message.
        if (!g.settings_refused.empty())
            common::console_line(g.settings_refused);
    }
    if (doc.contains("app_version") && doc["app_version"].is_string())
        g.app_version = doc["app_version"].get<std::string>();

    // The tags are gathered before any link is checked, because a node may link to one that comes
    // later in the file. The two fixed tags count even if the package has no entry for them.
    std::set<std::string> tags = {kInputTag, kOutputTag};
    for (const auto& [tag, e] : doc["nodes"].items())
        tags.insert(tag);
    for (const auto& [tag, e] : doc["nodes"].items()) {
        if (!e.is_object())
            throw PackageError("the node entry '" + tag + "' is not a map");
        PackageEntry n;
        n.tag = tag;
        const bool fixed = tag == kInputTag || tag == kOutputTag;
        // A node's members are read by the settings' own rule: absent or
        // null is the default, a malformed value the default with one line.
        const settings::BadValueReport lenient = [&](std::string_view key, std::string_view,
                                                     std::string_view) {
            common::console_line("Package node " + tag + ": '" + std::string(key) +
                                 "' is malformed; the default is used.");
        };
        auto member = [&](const char* key, settings::Kind kind, Json fallback,
                          const settings::BadValueReport& report, double lo = -HUGE_VAL,
                          double hi = HUGE_VAL) {
            // The fallbacks passed in are the new entry's own initial values. The range is open
            // unless given; alpha alone is held to 0 to 1.
            settings::ValueRule rule;
            rule.key = key;
            rule.kind = kind;
            rule.fallback = std::move(fallback);
            rule.lo = lo;
            rule.hi = hi;
            return settings::read_stored(e, rule, report);
        };
        using K = settings::Kind;
        n.type = settings::text_of(member("type", K::Text, n.type, lenient).value);
        for (const char* key : {"next", "prev"}) {
            Links l;
            if (e.contains(key)) {
                try {
                    l = Links::from_json(e[key]);
                } catch (const std::exception& ex) {
                    throw PackageError("node '" + tag + "': " + ex.what());
                }
            }
            // A `prev` tag that names no node would make evaluate throw, and by then rebuild_graph
            // would already have removed the old nodes. An empty tag may stay, since the walk
            // skips it.
            for (const auto& t : l.as_list())
                if (!t.empty() && !tags.count(t))
                    throw PackageError("node '" + tag + "' links to '" + t +
                                       "', which the package does not hold");
            (std::string_view(key) == "next" ? n.next : n.prev) = std::move(l);
        }
        // Position is read without a report, because it has no default to announce: an added node
        // lacking either coordinate is an error, and a fixed node stays where the editor has it.
        const settings::StoredValue x = member("x", K::Float, n.x, {});
        const settings::StoredValue y = member("y", K::Float, n.y, {});
        const bool positioned = x.read() && y.read();
        if (!positioned && !fixed)
            throw PackageError("node '" + tag + "' has no position");
        if (positioned) {
            n.x = settings::number_of(x.value);
            n.y = settings::number_of(y.value);
            n.has_position = true;
        }
        n.script = settings::text_of(member("script", K::Text, n.script, lenient).value);
        n.apply = settings::flag_of(member("apply", K::Flag, n.apply, lenient).value);
        n.alpha = settings::number_of(member("alpha", K::Float, n.alpha, lenient, 0.0, 1.0).value);
        n.state = member("state", K::Map, n.state, lenient).value;
        g.nodes.push_back(std::move(n));
    }
    return g;
}

// An empty path means that no such script exists. The name must come down to a single part:
// "blur.py" gives nodes/blur.py, while "sub/blur.py" has two parts and is refused.
fs::path packaged_script(const fs::path& folder, const std::string& script) {
    const auto rel = safe_entry_path(script);
    if (!rel || std::distance(rel->begin(), rel->end()) != 1)
        return {};
    const fs::path p = folder / "nodes" / *rel;
    std::error_code ec;
    // The link test is separate because is_regular_file follows links and would accept one that
    // points to a file.
    if (fs::is_symlink(p, ec) || !fs::is_regular_file(p, ec))
        return {};
    return p;
}

// Runs the scripts' own code but touches no PipelineGraph. Failures are stored in the node's
// result and not thrown, so one bad script does not stop the others. Mix nodes have no script and
// are made by rebuild_graph.
PreparedFilters prepare_filters(const PackageGraph& package, const fs::path& folder,
                                const std::function<void(const std::string&)>& report_crash,
                                const std::function<bool()>& cancelled) {
    PreparedFilters out;
    for (const PackageEntry& e : package.nodes) {
        if (e.tag == kInputTag || e.tag == kOutputTag || !is_script_type(e.type) ||
            e.script.empty())
            continue;
        // Stopping returns what has been prepared so far; nodes not reached simply have no entry.
        if (cancelled && cancelled())
            break;
        // The entry is made before anything can fail, so rebuild_graph finds it and can report the
        // error.
        PreparedFilter& p = out[e.tag];
        const fs::path path = packaged_script(folder, e.script);
        // A missing script still gets the path it would have had, and the node shows that as its
        // file.
        p.filepath = (path.empty() ? folder / "nodes" / e.script : path).string();
        try {
            if (path.empty())
                throw std::runtime_error("the package holds no script of that name");
            // The module name carries the tag, so two nodes that share one script file still load
            // under different names.
            p.instance = scripting::PyFilter::load_script(path, "custom_node_" + e.tag, true);
        } catch (const std::exception& ex) {
            p.load_error = ex.what();
            continue;
        }
        try {
            // The saved state is applied last, so a state key equal to one of these two names wins
            // over the entry's own value.
            p.instance->set("_node_apply", e.apply);
            p.instance->set("_node_alpha", e.alpha);
            if (report_crash)
                p.instance->set_report_crash(report_crash);
            for (const auto& [key, value] : e.state.items())
                p.instance->set(key, value);
            // Set before the name is asked for: if name() throws, the fully configured filter is
            // kept, with an empty title and an error to report.
            p.installed = true;
            p.title = p.instance->name();
        } catch (const std::exception& ex) {
            p.finalize_error = ex.what();
        }
        // A filter that took only part of its state is dropped, not used half configured.
        if (!p.installed)
            p.instance = nullptr;
    }
    return out;
}

// Must be given a package that read_package_graph accepted, as the old nodes go first and nothing
// brings them back. `prepared` is taken by value because its filters are moved into the graph.
void rebuild_graph(PipelineGraph& graph, const PackageGraph& package, PreparedFilters prepared,
                   const std::function<void(const std::string&)>& console) {
    auto say = [&](const std::string& line) {
        if (console)
            console(line);
        else
            common::console_line(line);
    };
    graph.remove_added_nodes();
    int max_number = 0;
    for (const PackageEntry& e : package.nodes) {
        if (e.tag == kInputTag || e.tag == kOutputTag) {
            // The graph must already hold both fixed nodes; they survive remove_added_nodes and
            // are updated in place.
            EditorNode* fixed = graph.find(e.tag);
            fixed->next = e.next;
            fixed->prev = e.prev;
            if (e.has_position) {
                fixed->x = e.x;
                fixed->y = e.y;
            }
            continue;
        }
        // The number is what follows the last underscore: "node_12" gives 12 and "7" gives 7.
        // "node_12b" and a number too large for int are ignored.
        const auto us = e.tag.rfind('_');
        const std::string last = us == std::string::npos ? e.tag : e.tag.substr(us + 1);
        int number = 0;
        const auto [end, err] = std::from_chars(last.data(), last.data() + last.size(), number);
        if (err == std::errc() && end == last.data() + last.size() && !last.empty())
            max_number = std::max(max_number, number);

        // The caption is a placeholder that stays if no filter gets installed below.
        graph.create_node(e.x, e.y, "Loading...", e.type, e.tag);
        // Looked up anew for each node, since the records live in a vector and adding one can move
        // the others.
        EditorNode* node = graph.find(e.tag);
        node->next = e.next;
        node->prev = e.prev;
        if (e.type == "Mix") {
            try {
                auto instance = scripting::PyFilter::make_mix();
                instance->set("_node_apply", e.apply);
                instance->set("_node_alpha", e.alpha);
                if (graph.hooks().report_crash)
                    instance->set_report_crash(graph.hooks().report_crash);
                for (const auto& [key, value] : e.state.items())
                    instance->set(key, value);
                // The instance enters the graph after its state is set, so an error while setting
                // it leaves the node without a filter and the rebuild goes on.
                graph.set_instance(e.tag, instance);
                graph.find(e.tag)->title = instance->name();
            } catch (const std::exception& ex) {
                say("Failed to finalize UI for " + e.tag + ": " + ex.what());
            }
            continue;
        }
        const auto it = prepared.find(e.tag);
        if (!is_script_type(e.type) || it == prepared.end())
            continue;
        PreparedFilter& p = it->second;
        // Set before the error check, so a node whose script failed to load still keeps its file
        // path.
        node->filepath = p.filepath;
        if (!p.load_error.empty()) {
            say("Failed to load bundled script " + e.script + ": " + p.load_error);
            continue;
        }
        // An installed filter can come with a finalize error as well, when only its name could not
        // be read, so the two are handled separately.
        if (p.installed) {
            graph.set_instance(e.tag, std::move(p.instance));
            if (!p.title.empty())
                graph.find(e.tag)->title = p.title;
        }
        if (!p.finalize_error.empty())
            say("Failed to finalize UI for " + e.tag + ": " + p.finalize_error);
    }
    // Set to the highest number found, so tags ending in 3 and 12 give 12, and to 0 when none has
    // a number. The numbering of nodes added later goes on from there.
    graph.set_node_counter(max_number);
    // Evaluated once, after the last node exists: links are copied as they come and may name nodes
    // created later, on which an earlier evaluation would throw.
    graph.evaluate_pipeline();
}

} // namespace lumivane::node_editor
