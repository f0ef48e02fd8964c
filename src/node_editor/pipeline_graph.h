#pragma once

#include "scripting/filter_host.h"
#include "scripting/pipeline.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The custom filter graph as the node editor holds it: node records by tag,
// their links, the evaluation order published to the render thread, and the
// release of filters the render thread has let go of. No widgets here: the
// editor window draws this model and drives it through these operations.
namespace lumivane::node_editor {

using Json = nlohmann::ordered_json;

// A link field: nothing, one tag, or a list of tags (possibly empty), kept in
// the form it was written in; every reader takes it as a list.
struct Links {
    enum class Form { None, One, List };
    Form form = Form::None;
    std::vector<std::string> tags;

    static Links none() { return {}; }
    static Links one(std::string tag) { return {Form::One, {std::move(tag)}}; }
    static Links list(std::vector<std::string> tags) { return {Form::List, std::move(tags)}; }
    // As a list: a single tag is a one-element list, nothing is empty. An
    // empty tag is kept (the walk skips it).
    const std::vector<std::string>& as_list() const { return tags; }
    bool contains(const std::string& tag) const;
    bool operator==(const Links&) const = default;

    // null, "tag" or ["a", "b"]; from_json throws std::invalid_argument on
    // any other JSON.
    Json to_json() const;
    static Links from_json(const Json& j);
};

// The node kinds, by their `type`.
struct NodeKind {
    const char* type;
    const char* menu_entry; // "" for the fixed nodes
    const char* tag_prefix; // the fixed nodes' own tags
    const char* caption;
    const char* fill;
    const char* outline;
};
const std::vector<NodeKind>& node_kinds();
// A node of another type (only a package brings one) looks like the output node.
const NodeKind& kind_of_type(std::string_view type);
const NodeKind* kind_of_menu_entry(std::string_view entry);
bool is_script_type(std::string_view type); // "Python", "AI_BG", "AI_SUB"

inline constexpr const char* kInputTag = "group_input";
inline constexpr const char* kOutputTag = "group_output";

struct EditorNode {
    std::string type;
    std::optional<std::string> filepath;
    std::shared_ptr<scripting::PyFilter> instance;
    Links next, prev;
    std::string outline;
    // The centre of the node's box on the canvas at zoom 1 and its caption;
    // the editor window keeps both up to date while it shows the node.
    double x = 350, y = 100;
    std::string title;
};

using Nodes = std::vector<std::pair<std::string, EditorNode>>;

// The evaluation order of `nodes` (a pure function): a depth-first walk from
// "group_output" over `prev`, inputs first, each node visited once (marked
// before its inputs, so loops end); nodes with an instance become elements.
// Throws std::out_of_range when a `prev` tag names no node.
scripting::Pipeline evaluate(const Nodes& nodes);

class PipelineGraph {
public:
    struct Hooks {
        // Replaces what the render thread runs, whole.
        std::function<void(std::shared_ptr<const scripting::Pipeline>)> publish;
        // The panel's script settings button: shown while the graph has elements.
        std::function<void(bool shown)> show_script_settings;
        // Runs a callable on the main thread after a delay: the retry of a
        // release the render thread still holds up. Absent: retried by the
        // next graph operation.
        std::function<void(int ms, std::function<void()>)> schedule;
        // The crash window, handed to every filter as `_report_crash`.
        std::function<void(const std::string&)> report_crash;
        // One console line (default: standard output).
        std::function<void(const std::string&)> console;
    };

    explicit PipelineGraph(Hooks hooks);
    ~PipelineGraph();
    PipelineGraph(const PipelineGraph&) = delete;
    PipelineGraph& operator=(const PipelineGraph&) = delete;

    const Nodes& nodes() const { return nodes_; }
    const Hooks& hooks() const { return hooks_; }
    EditorNode* find(const std::string& tag);
    const EditorNode* find(const std::string& tag) const;
    int node_counter() const { return node_counter_; }
    void set_node_counter(int n) { node_counter_ = n; }

    // A record under `tag` (replacing one of that tag): no file, instance or
    // links. Draws nothing and evaluates nothing.
    void create_node(double x, double y, const std::string& title, const std::string& type,
                     const std::string& tag);
    // The add-node menu: a node of the entry's kind under the next number at
    // (350, 100), a Mix instance for "Mix Node"; the first node added to a
    // graph of the two fixed nodes is wired between them and evaluated.
    // Returns the new tag; "" when the entry names no kind (the counter is
    // raised all the same).
    std::string add_node(std::string_view menu_entry);
    // The lowest tag number no node uses (after a tag at the largest number).
    int lowest_free_number() const;
    // A wire from `source` to `target` by the connection rules (one input,
    // two for a Mix node that then drops its oldest); evaluates. False (and
    // nothing changed) for a missing node or a link to itself.
    bool connect(const std::string& source, const std::string& target);
    // Removes the one link `start` -> `target`; evaluates.
    void remove_wire(const std::string& start, const std::string& target);
    // Unlinks and removes the node, evaluates, then releases its filter once
    // the render thread can no longer call it.
    void delete_node(const std::string& tag);
    // Every added node deleted; the input's `next` and the output's `prev`
    // cleared; evaluates.
    void clear_all_nodes();

    // Loads a script file into a script node: the old filter is released, the
    // path kept as the node's file, the file run as a fresh module named by
    // its stem, and its `CustomFilter` becomes the node's instance, captioned
    // by its name. Evaluates. Returns "" on success, else the error text
    // ("Initialization Error in <file>:\n" and the traceback); the node is
    // then left without an instance.
    std::string load_script(const std::string& tag, const std::string& path);
    // load_script in three steps, so that the import (the script's own code
    // and its constructor, which may take seconds) runs on a worker:
    // begin_script_load (main thread) retires the node's filter and keeps the
    // path; import_script (any thread, under the interpreter lock it takes)
    // makes the filter; finish_script_load (main thread) puts it into the node
    // and evaluates. The finish drops a filter whose node went, or whose node
    // began a newer load meanwhile, and returns none; otherwise what
    // load_script returns.
    struct ImportedScript {
        std::shared_ptr<scripting::PyFilter> instance; // null when the import failed
        std::string name;
        std::string error;
    };
    unsigned long long begin_script_load(const std::string& tag, const std::string& path);
    static ImportedScript
    import_script(const std::string& path,
                  const std::function<void(const std::string&)>& report_crash);
    std::optional<std::string> finish_script_load(const std::string& tag, unsigned long long ticket,
                                                  ImportedScript imported);
    // A load begun for the node has not finished.
    bool script_loading(const std::string& tag) const { return script_loads_.count(tag) > 0; }
    // A script that failed after its load (its settings dock could not be
    // built): the same console line and error text as a failed load, the
    // node left without instance and the graph evaluated. Returns the text.
    std::string script_failed(const std::string& tag, const std::string& why);
    // Puts `instance` into the node (releasing the one it replaces); no evaluation.
    void set_instance(const std::string& tag, std::shared_ptr<scripting::PyFilter> instance);

    // Publishes the evaluation order and prints "Lumivane Pipeline Updated:
    // ...". On a lookup error nothing is published and the error is thrown.
    std::shared_ptr<const scripting::Pipeline> evaluate_pipeline();
    std::shared_ptr<const scripting::Pipeline> published() const { return published_; }

    // Filters removed from the graph that the render thread may still be
    // running; each is released as soon as it is free.
    void retire(std::shared_ptr<scripting::PyFilter> instance);
    std::size_t pending_releases() const { return pending_.size(); }
    // Releases what has become free; reschedules itself while any is left.
    void drain_releases();

    // The package loader's rebuild: every added node removed without an
    // evaluation per node (their filters retired), the fixed nodes' input
    // links cleared.
    void remove_added_nodes();

private:
    void say(const std::string& line) const;
    void unlink_everywhere(const std::string& tag);

    Hooks hooks_;
    Nodes nodes_;
    int node_counter_ = 0;
    std::shared_ptr<const scripting::Pipeline> published_;
    std::vector<std::shared_ptr<scripting::PyFilter>> pending_;
    // The newest script load begun per node; a finish of another is dropped.
    std::unordered_map<std::string, unsigned long long> script_loads_;
    unsigned long long next_script_load_ = 0;
    bool drain_scheduled_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // for scheduled retries
};

} // namespace lumivane::node_editor
