/*
 * Keeps the editor's nodes and their links, and turns them into the ordered list of filters to
 * run. Links are stored on both sides, so connecting, unwiring and deleting must update `next` on
 * one node and `prev` on the other together. These edits end in evaluate_pipeline, which walks
 * back from the output, publishes a new immutable snapshot and retries pending releases. Filters
 * taken out of nodes wait in pending_ until try_release succeeds. A script load is split into
 * begin, import and finish, tied by a ticket, so that the import can run on another thread.
 */
#include "node_editor/pipeline_graph.h"

#include "common/console.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lumivane::node_editor {

namespace {

// Removes the first match only and does nothing when the tag is absent.
void erase_one(std::vector<std::string>& v, const std::string& tag) {
    auto it = std::find(v.begin(), v.end(), tag);
    if (it != v.end())
        v.erase(it);
}

// Takes `tag` out of a link field: out of a list, or a single tag equal to it
// becomes `single_becomes`.
void take_out(Links& l, const std::string& tag, Links single_becomes) {
    // A list stays a list even when its last tag goes. A single link to another tag and an empty
    // field are left alone.
    if (l.form == Links::Form::List)
        erase_one(l.tags, tag);
    else if (l.form == Links::Form::One && l.tags.front() == tag)
        l = std::move(single_becomes);
}

// Changes the form and keeps the tags, so the single link "a" becomes the list ["a"].
void as_list(Links& l) {
    if (l.form != Links::Form::List)
        l.form = Links::Form::List;
}

void append_unique(Links& l, const std::string& tag) {
    if (!l.contains(tag))
        l.tags.push_back(tag);
}

} // namespace

bool Links::contains(const std::string& tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The three forms are written differently, as null, a string or an array, so from_json restores
// the same form: a list of one tag does not come back as a single tag.
Json Links::to_json() const {
    switch (form) {
    case Form::None:
        return nullptr;
    case Form::One:
        return tags.front();
    case Form::List:
        break;
    }
    Json a = Json::array();
    for (const auto& t : tags)
        a.push_back(t);
    return a;
}

// Anything but null, a string or an array of strings throws invalid_argument, so a malformed link
// is not taken for an empty one. Whether the tags name existing nodes is not checked here.
Links Links::from_json(const Json& j) {
    if (j.is_null())
        return none();
    if (j.is_string())
        return one(j.get<std::string>());
    if (!j.is_array())
        throw std::invalid_argument(std::string("a link must be null, a tag or a list, not ") +
                                    j.type_name());
    std::vector<std::string> tags;
    for (const auto& t : j) {
        if (!t.is_string())
            throw std::invalid_argument("a link list holds a value that is not a tag");
        tags.push_back(t.get<std::string>());
    }
    return list(std::move(tags));
}

// Built on the first call and kept for the whole run, so references and pointers to its entries
// stay valid. The order matters: kind_of_type falls back to the second entry.
const std::vector<NodeKind>& node_kinds() {
    static const std::vector<NodeKind> kinds = {
        {"Input", "", kInputTag, "Camera Frame\n(Post Orvanta)", "#1E8449", "#2ECC71"},
        {"Output", "", kOutputTag, "Virtual Cam\nOUT", "#1A5276", "#5DADE2"},
        {"Python", "Standard Filter", "group_python_", "Double-Click to Load\nCustom Script",
         "#5B2C6F", "#A569BD"},
        {"AI_BG", "AI Background Layer", "group_ai_bg_", "AI Background\n(SIMD Accelerated)",
         "#0B5345", "#1ABC9C"},
        {"AI_SUB", "AI Subject Layer", "group_ai_sub_", "AI Subject\n(AVX Optimized)", "#7B241C",
         "#E74C3C"},
        {"Mix", "Mix Node", "group_mix_", "Mix Node", "#1A5276", "#2881BC"},
    };
    return kinds;
}

const NodeKind& kind_of_type(std::string_view type) {
    for (const auto& k : node_kinds())
        if (type == k.type)
            return k;
    // An unknown type gets the Output entry, so callers always have a caption and an outline to
    // use.
    return node_kinds()[1];
}

const NodeKind* kind_of_menu_entry(std::string_view entry) {
    // Input and Output have an empty menu entry and are skipped. An empty string therefore matches
    // nothing, and neither end can be added from the menu.
    for (const auto& k : node_kinds())
        if (*k.menu_entry && entry == k.menu_entry)
            return &k;
    return nullptr;
}

// Mix is left out although its nodes hold a filter too: that one is built in and not loaded from a
// script.
bool is_script_type(std::string_view type) {
    return type == "Python" || type == "AI_BG" || type == "AI_SUB";
}

// Walks from the output back along `prev` and lists a node after all its inputs. With A and B
// feeding a Mix that feeds the output, the result is A, B, Mix. Nodes that do not lead to the
// output are left out. A link to a tag without a node throws out_of_range.
scripting::Pipeline evaluate(const Nodes& nodes) {
    // A package can chain any number of nodes: the walk keeps its own stack
    // and looks tags up by index, so neither depth nor size is a limit.
    std::unordered_map<std::string_view, const EditorNode*> by_tag;
    // The keys are views into the tags of `nodes`, which must not change during the walk.
    by_tag.reserve(nodes.size());
    for (const auto& [t, n] : nodes)
        by_tag.emplace(t, &n); // the first of a tag, as a linear lookup finds it
    auto lookup = [&](const std::string& tag) -> const EditorNode& {
        const auto it = by_tag.find(tag);
        if (it == by_tag.end())
            throw std::out_of_range("the graph has no node '" + tag + "'");
        return *it->second;
    };
    struct Visit {
        std::string tag;
        const EditorNode* node;
        std::vector<std::string> inputs;
        std::size_t next = 0;
    };
    scripting::Pipeline out;
    std::unordered_set<std::string> visited;
    std::vector<Visit> stack;
    auto enter = [&](const std::string& tag) {
        // A tag is marked on entry, not on completion. A node shared by two branches is thus
        // listed once, and a loop of links ends instead of running forever.
        if (tag.empty() || visited.count(tag))
            return;
        visited.insert(tag);
        const EditorNode& node = lookup(tag);
        stack.push_back({tag, &node, node.prev.as_list()});
    };
    enter(kOutputTag);
    while (!stack.empty()) {
        Visit& top = stack.back();
        if (top.next < top.inputs.size()) {
            // The position moves on before the input is entered, so that the walk resumes with the
            // next input when it returns to this node.
            const std::string in = top.inputs[top.next++];
            enter(in); // may move `top`
            continue;
        }
        // A node without a filter is not listed, but its inputs were still followed, so the
        // filters before it remain in the pipeline.
        if (top.node->instance)
            out.topology.push_back({top.tag, top.node->instance, top.inputs, top.node->type});
        stack.pop_back();
    }
    // Same filters in the same order as the topology, Mix nodes included.
    for (const auto& n : out.topology)
        out.active_custom_scripts.push_back(n.instance);
    return out;
}

// Both ends exist from the start, so a new graph has two nodes; add_node relies on that when it
// counts to three.
PipelineGraph::PipelineGraph(Hooks hooks) : hooks_(std::move(hooks)) {
    create_node(100, 100, kind_of_type("Input").caption, "Input", kInputTag);
    create_node(600, 100, kind_of_type("Output").caption, "Output", kOutputTag);
}

// One last attempt for each waiting filter, without waiting for those that are still refused.
PipelineGraph::~PipelineGraph() {
    for (auto& f : pending_)
        f->try_release();
}

void PipelineGraph::say(const std::string& line) const {
    if (hooks_.console)
        hooks_.console(line);
    else
        common::console_line(line);
}

EditorNode* PipelineGraph::find(const std::string& tag) {
    for (auto& [t, n] : nodes_)
        if (t == tag)
            return &n;
    return nullptr;
}

const EditorNode* PipelineGraph::find(const std::string& tag) const {
    // The cast only shares the lookup: find changes nothing, and the result is handed out as const
    // again.
    return const_cast<PipelineGraph*>(this)->find(tag);
}

void PipelineGraph::create_node(double x, double y, const std::string& title,
                                const std::string& type, const std::string& tag) {
    EditorNode node;
    node.type = type;
    node.outline = kind_of_type(type).outline;
    node.x = x;
    node.y = y;
    node.title = title;
    // An existing tag is overwritten in place. It keeps its position in the list but loses its
    // links, its filter and its file path.
    if (EditorNode* existing = find(tag))
        *existing = std::move(node);
    else
        nodes_.emplace_back(tag, std::move(node));
}

std::string PipelineGraph::add_node(std::string_view menu_entry) {
    // A loaded tag may carry the largest number: past it, the lowest number no
    // tag uses is taken, so adding never stops.
    int number = 0;
    if (node_counter_ < std::numeric_limits<int>::max())
        number = ++node_counter_;
    const NodeKind* kind = kind_of_menu_entry(menu_entry);
    if (!kind)
        return {};
    if (number == 0)
        number = lowest_free_number();
    const std::string tag = kind->tag_prefix + std::to_string(number);
    create_node(350, 100, kind->caption, kind->type, tag);
    if (std::string_view(kind->type) == "Mix")
        find(tag)->instance = scripting::PyFilter::make_mix();
    // Three nodes means that this is the only one besides the ends, so it is wired between them:
    // Input, new node, Output. Later nodes start unconnected.
    if (nodes_.size() == 3) {
        EditorNode* in = find(kInputTag);
        EditorNode* out = find(kOutputTag);
        if (in && out) {
            // Old neighbours of the ends drop their side of the link first, or they would still
            // point at an end that no longer points back.
            for (const auto& t : in->next.as_list())
                if (EditorNode* n = find(t))
                    n->prev = Links::none();
            for (const auto& t : out->prev.as_list())
                if (EditorNode* n = find(t))
                    n->next = Links::none();
            in->next = Links::one(tag);
            EditorNode* added = find(tag);
            added->prev = Links::one(kInputTag);
            added->next = Links::one(kOutputTag);
            out->prev = Links::one(tag);
            evaluate_pipeline();
        }
    }
    return tag;
}

int PipelineGraph::lowest_free_number() const {
    // One slot more than the nodes can fill: with n nodes the numbers 1 to n+1 are tracked, so at
    // least one is free and the search below ends. Tags numbered 1 and 3 give 2.
    std::vector<bool> used(nodes_.size() + 2, false);
    for (const auto& [t, n] : nodes_) {
        const auto cut = t.find_last_of('_');
        int value = 0;
        const char* first = t.data() + cut + 1;
        const auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
        // Only a tag that ends in a clean number after its last underscore counts. Numbers beyond
        // the table are ignored, since they cannot be the lowest free one.
        if (cut != std::string::npos && ec == std::errc() && end == t.data() + t.size() &&
            value > 0 && static_cast<std::size_t>(value) < used.size())
            used[static_cast<std::size_t>(value)] = true;
    }
    int n = 1;
    while (used[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

// A Mix takes two inputs and other nodes one; `next` has no limit, so one source can feed several
// nodes. Returns false, with nothing changed, for a missing node or a link to itself.
bool PipelineGraph::connect(const std::string& source, const std::string& target) {
    EditorNode* src = find(source);
    EditorNode* dst = find(target);
    if (!src || !dst || source == target)
        return false;
    as_list(src->next);
    as_list(dst->prev);
    if (dst->type == "Mix") {
        // The oldest input gives way: [A, B] joined by C becomes [B, C]. Joining A again gives [B,
        // A], so it also swaps the order.
        if (dst->prev.tags.size() >= 2) {
            const std::string oldest = dst->prev.tags.front();
            dst->prev.tags.erase(dst->prev.tags.begin());
            if (EditorNode* n = find(oldest))
                take_out(n->next, target, Links::list({}));
        }
    } else {
        // The former input must lose its link to this node as well, or the two sides would
        // disagree.
        for (const auto& t : dst->prev.tags)
            if (EditorNode* n = find(t))
                take_out(n->next, target, Links::list({}));
        dst->prev.tags.clear();
    }
    // Joining a pair that is already linked adds no second entry on either side.
    append_unique(src->next, target);
    append_unique(dst->prev, source);
    evaluate_pipeline();
    return true;
}

// Throws when either node is missing. When both exist but are not linked, the links stay as they
// are and the pipeline is only published again.
void PipelineGraph::remove_wire(const std::string& start, const std::string& target) {
    EditorNode* src = find(start);
    EditorNode* dst = find(target);
    if (!src || !dst)
        throw std::out_of_range("a wire between nodes that do not exist");
    take_out(src->next, target, Links::list({}));
    take_out(dst->prev, start, Links::list({}));
    evaluate_pipeline();
}

void PipelineGraph::unlink_everywhere(const std::string& tag) {
    for (auto& [t, n] : nodes_) {
        take_out(n.next, tag, Links::none());
        take_out(n.prev, tag, Links::none());
    }
}

// The filter is held across the erase and retired last, after the new pipeline without it was
// published, so that the release is not tried while the latest snapshot still lists it.
void PipelineGraph::delete_node(const std::string& tag) {
    std::shared_ptr<scripting::PyFilter> kept;
    if (EditorNode* n = find(tag))
        kept = n->instance;
    // An import still running for this node finds no ticket when it finishes and is dropped, even
    // if the tag is used again.
    script_loads_.erase(tag);
    unlink_everywhere(tag);
    nodes_.erase(
        std::remove_if(nodes_.begin(), nodes_.end(), [&](const auto& p) { return p.first == tag; }),
        nodes_.end());
    evaluate_pipeline();
    if (kept)
        retire(std::move(kept));
}

void PipelineGraph::clear_all_nodes() {
    remove_added_nodes();
}

void PipelineGraph::remove_added_nodes() {
    // One pass over the list, one publish and one release round, whatever
    // the number of nodes.
    auto is_end = [](const std::string& t) { return t == kInputTag || t == kOutputTag; };
    script_loads_.clear(); // a load still running has no node left to go to
    std::vector<std::string> gone;
    for (auto& [t, n] : nodes_) {
        if (is_end(t))
            continue;
        gone.push_back(t);
        // Queued directly and not through retire, which would start a release round for each node
        // while the old pipeline is still the published one.
        if (n.instance)
            pending_.push_back(std::move(n.instance));
    }
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
                                [&](const auto& p) { return !is_end(p.first); }),
                 nodes_.end());
    // The ends' outer links are cleared whole; their other side can only
    // name a node that just went.
    EditorNode* in = find(kInputTag);
    EditorNode* out = find(kOutputTag);
    if (in)
        in->next = Links::none();
    if (out)
        out->prev = Links::none();
    // The ends can also be linked on their inner sides' opposite fields, so the removed tags are
    // taken out there one by one.
    for (const auto& g : gone) {
        if (in)
            take_out(in->prev, g, Links::none());
        if (out)
            take_out(out->next, g, Links::none());
    }
    // The render thread lets go of the old filters with this publish, which
    // then starts their release.
    evaluate_pipeline();
}

// Swaps the filter without publishing: the change reaches the pipeline with the next
// evaluate_pipeline. Setting the same filter again does not retire it.
void PipelineGraph::set_instance(const std::string& tag,
                                 std::shared_ptr<scripting::PyFilter> instance) {
    EditorNode* n = find(tag);
    if (!n)
        throw std::out_of_range("the graph has no node '" + tag + "'");
    if (n->instance && n->instance != instance)
        retire(std::move(n->instance));
    n->instance = std::move(instance);
}

std::string PipelineGraph::load_script(const std::string& tag, const std::string& path) {
    const auto ticket = begin_script_load(tag, path);
    // The dereference relies on the ticket still being the current one; finish gives no value only
    // for an outdated load.
    return *finish_script_load(tag, ticket, import_script(path, hooks_.report_crash));
}

// Empties the node and hands out a ticket for its newest load. Nothing is published here, so the
// last pipeline stays in place until the load finishes.
unsigned long long PipelineGraph::begin_script_load(const std::string& tag,
                                                    const std::string& path) {
    EditorNode* n = find(tag);
    if (!n)
        throw std::out_of_range("the graph has no node '" + tag + "'");
    if (n->instance)
        retire(std::exchange(n->instance, nullptr));
    n->filepath = path;
    const auto ticket = ++next_script_load_;
    // Overwrites the ticket of an earlier load of the same node. If tickets 4 and 5 went to one
    // tag, the answer to 4 is dropped.
    script_loads_[tag] = ticket;
    return ticket;
}

// Uses only its arguments and no graph state, so a worker can call it. A failure becomes an error
// text with no filter, which finish_script_load passes to script_failed.
PipelineGraph::ImportedScript
PipelineGraph::import_script(const std::string& path,
                             const std::function<void(const std::string&)>& report_crash) {
    ImportedScript out;
    const std::filesystem::path file(path);
    try {
        auto instance = scripting::PyFilter::load_script(file, file.stem().string(), false);
        // Set before the filter is handed on, so it is in place by the time a pipeline can run it.
        if (report_crash)
            instance->set_report_crash(report_crash);
        out.name = instance->name();
        out.instance = std::move(instance);
    } catch (const std::exception& e) {
        out.instance = nullptr;
        out.error = e.what();
    }
    return out;
}

// Puts the import into its node if the ticket is still current. No value means outdated, an empty
// string means loaded, and other text is the error.
std::optional<std::string> PipelineGraph::finish_script_load(const std::string& tag,
                                                             unsigned long long ticket,
                                                             ImportedScript imported) {
    const auto it = script_loads_.find(tag);
    EditorNode* n = find(tag);
    if (it == script_loads_.end() || it->second != ticket || !n) {
        // The node went, or was given another script meanwhile.
        retire(std::move(imported.instance));
        return std::nullopt;
    }
    script_loads_.erase(it);
    if (!imported.instance)
        return script_failed(tag, imported.error);
    n->instance = std::move(imported.instance);
    n->title = imported.name;
    say("SUCCESS: Node loaded '" + imported.name + "' directly into memory.");
    evaluate_pipeline();
    return std::string();
}

// The message uses the file name without its folder. The pipeline is published again, so that it
// no longer holds the filter that the node had before the load.
std::string PipelineGraph::script_failed(const std::string& tag, const std::string& why) {
    EditorNode* n = find(tag);
    const std::string filename =
        n ? std::filesystem::path(n->filepath.value_or("")).filename().string() : std::string();
    const std::string error = "Initialization Error in " + filename + ":\n" + why;
    say("Failed to load script " + filename + ":\n" + error);
    if (n && n->instance)
        retire(std::exchange(n->instance, nullptr));
    evaluate_pipeline();
    return error;
}

// Each call builds a new snapshot and leaves earlier ones untouched, so whoever still holds one
// sees no change in its lists.
std::shared_ptr<const scripting::Pipeline> PipelineGraph::evaluate_pipeline() {
    auto next = std::make_shared<const scripting::Pipeline>(evaluate(nodes_));
    published_ = next;
    if (hooks_.publish)
        hooks_.publish(next);
    if (hooks_.show_script_settings)
        hooks_.show_script_settings(!next->topology.empty());
    say("Lumivane Pipeline Updated: " + std::to_string(next->topology.size()) +
        " custom scripts. AI_BG: False, AI_SUB: False");
    // Filters may have become releasable now that a new pipeline is out. When a round is already
    // scheduled, it is left to that one.
    if (!pending_.empty() && !drain_scheduled_)
        drain_releases();
    return next;
}

void PipelineGraph::retire(std::shared_ptr<scripting::PyFilter> instance) {
    if (!instance)
        return;
    pending_.push_back(std::move(instance));
    drain_releases();
}

// Drops the filters whose try_release succeeds and asks for another round while some remain.
// Without a schedule hook they wait for the next retire or evaluate_pipeline.
void PipelineGraph::drain_releases() {
    // Cleared first, because this call is the scheduled round; otherwise evaluate_pipeline would
    // keep waiting for one that has already run.
    drain_scheduled_ = false;
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](const auto& f) { return f->try_release(); }),
                   pending_.end());
    if (!pending_.empty() && hooks_.schedule) {
        drain_scheduled_ = true;
        // The callback can outlive the graph. It holds only a weak token, and once the graph and
        // its token are gone it does nothing.
        std::weak_ptr<int> alive = alive_;
        hooks_.schedule(5, [this, alive] {
            if (alive.lock())
                drain_releases();
        });
    }
}

} // namespace lumivane::node_editor
