#pragma once

#include "node_editor/pipeline_graph.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Pipeline packages (".qand"): a zip archive with "graph.json", the node
// scripts in "nodes/" and the files they name in "assets/".
namespace lumivane::node_editor {

class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- writer ---------------------------------------------------------------------

// A file to carry: its name inside the archive and where it is copied from.
struct PackageFile {
    std::string entry; // "nodes/x.py", "assets/y.png"
    std::filesystem::path source;
};

struct PackageContents {
    Json document; // the "graph.json" document
    std::vector<PackageFile> files;
};

// The document and files for the graph: every node in table order with its
// kind, links and box centre; a node with an instance also with its script,
// apply, alpha, state and assets. `gui_settings` goes in as given (the
// caller leaves out what must stay on this machine). Throws what a filter's
// state or assets call throws.
PackageContents package_contents(const PipelineGraph& graph, const Json& gui_settings);

// "graph.json" as written: indent 4, ASCII with \u escapes, CR LF lines.
std::string graph_json_text(const Json& document);

// Writes the archive: "graph.json" first, then the files, each deflated and
// carrying its source's modification time. The target is replaced only by a
// complete archive.
void write_package(const std::filesystem::path& target, const PackageContents& contents);

// --- reader -----------------------------------------------------------------------

struct ExtractLimits {
    std::uint64_t max_entries = 4096;
    std::uint64_t max_total_bytes = 512ull << 20; // uncompressed, all entries together
};

// One node entry of a checked document.
struct PackageEntry {
    std::string tag;
    std::string type = "Python";
    Links next, prev;
    double x = 350, y = 100;
    bool has_position = false;
    std::string script;
    bool apply = true;
    double alpha = 1.0;
    Json state = Json::object();
};

struct PackageGraph {
    Json gui_settings; // null when absent
    // Why the package's settings are not offered (empty: they are, or it has none).
    std::string settings_refused;
    std::string app_version = "Unknown Version";
    std::vector<PackageEntry> nodes; // document order
};

// Extracts `file` into a new folder (a random UUID) under `root`, which is
// made when missing, and returns that folder. Only regular files are written,
// each strictly inside the folder: a name that is absolute, has a drive
// letter, a ".." part or a backslash, and links, are refused (skipped, with a
// console line). More entries or bytes than `limits` refuse the package.
// Throws PackageError.
// Once `cancelled` says so, between entries or within one, the extraction
// stops and its folder is removed (PackageError).
std::filesystem::path extract_package(const std::filesystem::path& file,
                                      const std::filesystem::path& root,
                                      const ExtractLimits& limits = {},
                                      const std::function<bool()>& cancelled = {});

// Removes an extracted package's folder so that the main thread never waits
// for the files to go: asked on the main thread, off it; asked on another
// thread, on that one. Only a folder directly inside `root` (no link) is
// removed; anything else is left as it is. False then.
bool discard_package_folder(const std::filesystem::path& root, const std::filesystem::path& folder);
// Waits (at most `seconds`) until every removal discard_package_folder
// started off the main thread has ended; false on timeout. Main thread.
bool wait_for_discards(double seconds);
// The same removal on the calling thread; true when the folder is gone.
bool remove_package_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Reads and checks "graph.json" of an extracted package whole: the types of
// every value the load uses, positions for every added node, and every link
// naming a node of the document. Throws PackageError naming the first fault.
PackageGraph read_package_graph(const std::filesystem::path& folder);

// The file a script name stands for: inside the folder's "nodes" and a
// regular file, else empty.
std::filesystem::path packaged_script(const std::filesystem::path& folder,
                                      const std::string& script);

// A script node's filter made before the graph is touched.
struct PreparedFilter {
    std::string filepath;                          // the node's file
    std::shared_ptr<scripting::PyFilter> instance; // set when installed
    std::string title;                             // the filter's name
    std::string load_error;
    std::string finalize_error; // its settings or its name could not be taken
    bool installed = false;
};
using PreparedFilters = std::map<std::string, PreparedFilter>; // by tag

// The slow half of a rebuild, for any thread: every script node's packaged
// script run as module "custom_node_<tag>", given its apply, alpha, crash
// window and saved state. Stops early once `cancelled` says so.
PreparedFilters prepare_filters(const PackageGraph& package, const std::filesystem::path& folder,
                                const std::function<void(const std::string&)>& report_crash,
                                const std::function<bool()>& cancelled = {});

// Replaces the graph's added nodes by the package's: fixed nodes take their
// links and places, every other entry becomes a node at its place ("Loading..."
// until its filter is made), Mix nodes get their instance, script nodes the
// prepared filter (failures are console lines and leave the node without
// instance). Mix nodes take the graph's crash window. Sets the node counter
// and evaluates. Main thread.
void rebuild_graph(PipelineGraph& graph, const PackageGraph& package, PreparedFilters prepared,
                   const std::function<void(const std::string&)>& console);

} // namespace lumivane::node_editor
