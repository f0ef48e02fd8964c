#include "onnx/cpu_rewrite.h"
#include "onnx/model_graph.h"
#include "onnx/own_ops.h"
#include "onnx/proto_wire.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace lumivane::onnx {

namespace {

using namespace wire;
using namespace graph;

// The graph as the rewrites read it.
struct Model {
    std::string_view graph_bytes;
    std::vector<Node> nodes;
    std::map<std::string, std::string_view> constants; // name -> TensorProto
    std::set<std::string> initializers;                // the graph's, none also an input
    std::set<std::string> outputs;
    std::map<std::string, std::vector<std::size_t>> readers; // tensor -> nodes reading it
    std::map<std::string, std::size_t> makers;               // tensor -> the node making it
    bool single_precision = true;
    bool external = false; // a tensor's data lies in a file of its own

    // The one node that reads `name`, when nothing else (no output) does.
    std::optional<std::size_t> sole_reader(const std::string& name) const {
        const auto it = readers.find(name);
        if (outputs.count(name) || it == readers.end() || it->second.size() != 1)
            return std::nullopt;
        return it->second[0];
    }

    bool values_are(const std::string& name, const std::vector<double>& want) const {
        const auto c = constants.find(name);
        if (c == constants.end())
            return false;
        const auto v = tensor_values(c->second);
        return v && v->values == want;
    }
};

// None when the bytes hold no graph.
std::optional<Model> read_model(std::string_view model_bytes) {
    Model m;
    bool has_graph = false;
    std::set<std::string> inputs;
    Reader r(model_bytes);
    Field f;
    while (r.next(f))
        if (f.number == kModelGraph && f.wire == kBytes) {
            m.graph_bytes = f.payload;
            has_graph = true;
        }
    if (!has_graph)
        return std::nullopt;
    Reader g(m.graph_bytes);
    while (g.next(f)) {
        if (f.wire != kBytes)
            continue;
        if (f.number == kGraphNode) {
            m.nodes.push_back(read_node(f.raw, f.payload));
        } else if (f.number == kGraphInitializer) {
            const std::string name = name_of_tensor(f.payload, m.external);
            m.constants[name] = f.payload;
            m.initializers.insert(name);
        } else if (f.number == kGraphOutput) {
            m.outputs.insert(name_of_value_info(f.payload));
        } else if (f.number == kGraphInput) {
            inputs.insert(name_of_value_info(f.payload));
            // Half, double or bfloat16 inputs: not a single-precision model.
            const int t = element_type_of(f.payload);
            if (t == 10 || t == 11 || t == 16)
                m.single_precision = false;
        }
    }
    // An initializer that is also an input is a default the caller may replace.
    for (const auto& in : inputs)
        m.initializers.erase(in);
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const Node& n = m.nodes[i];
        for (const auto& in : n.inputs)
            if (!in.empty())
                m.readers[in].push_back(i);
        for (const auto& out : n.outputs)
            m.makers[out] = i;
        if (n.op_type == "Constant" && standard(n) && n.outputs.size() == 1)
            if (const auto t = attribute_bytes(n, "value", kAttrTensor))
                m.constants[n.outputs[0]] = *t;
    }
    return m;
}

// What the rewrites do to the graph.
struct Edits {
    std::map<std::size_t, std::string> replaced; // node index -> the node field in its place
    std::set<std::size_t> removed;
    std::set<std::string> gone_tensors;              // made by no node any more, or reshaped
    std::map<std::string, std::string> initializers; // name -> the initializer field in its place
};

bool string_attribute_is(const Node& n, const std::string& name,
                         std::initializer_list<std::string_view> allowed) {
    const auto v = attribute_bytes(n, name, kAttrString);
    return v && std::find(allowed.begin(), allowed.end(), *v) != allowed.end();
}

// The axis a Slice cuts (2 or 3 of a rank-4 tensor) from 0 with step 1.
std::optional<int> cut_axis(const Model& m, const Node& s) {
    if (s.op_type != "Slice" || !standard(s) || s.inputs.size() < 4 || s.outputs.size() != 1 ||
        !m.values_are(s.inputs[1], {0}))
        return std::nullopt;
    if (s.inputs.size() > 4 && !s.inputs[4].empty() && !m.values_are(s.inputs[4], {1}))
        return std::nullopt;
    constexpr std::pair<double, int> kAxes[] = {{2, 2}, {3, 3}, {-2, 2}, {-1, 3}};
    for (const auto& [axis, as] : kAxes)
        if (m.values_are(s.inputs[3], {axis}))
            return as;
    return std::nullopt;
}

// A standard Resize of one output, linear with half-pixel centres, over all
// axes and without antialiasing: the resizes our operators compute.
bool linear_half_pixel(const Node& r) {
    return r.op_type == "Resize" && standard(r) && r.outputs.size() == 1 &&
           string_attribute_is(r, "mode", {"linear"}) &&
           string_attribute_is(r, "coordinate_transformation_mode",
                               {"half_pixel", "pytorch_half_pixel"}) &&
           attribute_int(r, "exclude_outside").value_or(0) == 0 &&
           attribute_int(r, "antialias").value_or(0) == 0 && !r.attributes.count("axes");
}

bool upsamples_by_two(const Model& m, const Node& up) {
    return linear_half_pixel(up) && up.inputs.size() >= 3 &&
           m.values_are(up.inputs[2], {1, 1, 2, 2}) &&
           (up.inputs.size() < 4 || up.inputs[3].empty());
}

// The start of the node that takes `old`'s place and output: its inputs,
// output, name (old's with `suffix`) and operator; attributes follow.
std::string node_in_place_of(const Node& old, const std::vector<std::string>& inputs,
                             const char* suffix, const char* op_type) {
    std::string node;
    for (const auto& in : inputs)
        put_bytes(node, kNodeInput, in);
    put_bytes(node, kNodeOutput, old.outputs[0]);
    put_bytes(node, kNodeName, (old.name.empty() ? old.outputs[0] : old.name) + suffix);
    put_bytes(node, kNodeOpType, op_type);
    return node;
}

std::string encode_join(const Node& join, const std::vector<std::string>& inputs, std::int64_t x_at,
                        std::int64_t pad) {
    std::string node = node_in_place_of(join, inputs, "_upsample_join", kUpsampleJoinOp);
    put_int_attribute(node, "x_at", x_at);
    if (pad > 0)
        put_int_attribute(node, "pad", pad);
    put_bytes(node, kNodeDomain, kOwnDomain);
    return node_field(node);
}

// The runtime's fast convolutions take channels in blocks of 8 (AVX2), and
// a convolution whose input channels are no multiple of it runs a slower
// kernel that expands every window in memory. When a join's sole reader is
// such a convolution, the join gives the zero channels that round its input
// up to a block and the weights get zeros for them: the sums are the same.
// Convolutions with fewer than a block of input channels are left alone:
// the runtime has a fast kernel for those.
// The zero channels to add, with the padded weights put in `edits`.
std::int64_t pad_for_blocks(const Model& m, const std::string& joined, Edits& edits) {
    constexpr std::int64_t kBlock = 8;
    const auto c = m.sole_reader(joined);
    if (!c)
        return 0;
    const Node& conv = m.nodes[*c];
    if (conv.op_type != "Conv" || !standard(conv) || conv.inputs.size() < 2 ||
        conv.inputs[0] != joined || attribute_int(conv, "group").value_or(1) != 1 ||
        !m.initializers.count(conv.inputs[1]) || m.sole_reader(conv.inputs[1]) != c ||
        edits.initializers.count(conv.inputs[1]))
        return 0;
    const auto weights = tensor_values(m.constants.at(conv.inputs[1]));
    if (!weights || weights->type != 1 || weights->dims.size() != 4)
        return 0;
    const auto& d = weights->dims;
    const std::int64_t pad = (kBlock - d[1] % kBlock) % kBlock;
    if (pad == 0 || d[1] < kBlock ||
        static_cast<std::int64_t>(weights->values.size()) != d[0] * d[1] * d[2] * d[3])
        return 0;
    const std::size_t window = static_cast<std::size_t>(d[2] * d[3]);
    const std::size_t in_row = static_cast<std::size_t>(d[1]) * window;
    const std::size_t out_row = static_cast<std::size_t>(d[1] + pad) * window;
    std::vector<float> padded(static_cast<std::size_t>(d[0]) * out_row, 0.0f);
    for (std::size_t o = 0; o < static_cast<std::size_t>(d[0]); ++o)
        for (std::size_t k = 0; k < in_row; ++k)
            padded[o * out_row + k] = static_cast<float>(weights->values[o * in_row + k]);
    edits.initializers[conv.inputs[1]] =
        float_initializer_field(conv.inputs[1], {d[0], d[1] + pad, d[2], d[3]}, padded);
    return pad;
}

// Resize -> Slice -> Slice -> Concat, each the sole reader of the one
// before, becomes one UpsampleJoin in the Concat's place.
int join_upsamplings(const Model& m, Edits& edits, int& padded) {
    int joins = 0;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const Node& up = m.nodes[i];
        if (!upsamples_by_two(m, up))
            continue;
        const auto a = m.sole_reader(up.outputs[0]);
        if (!a || m.nodes[*a].inputs[0] != up.outputs[0])
            continue;
        const Node& first = m.nodes[*a];
        const auto first_axis = cut_axis(m, first);
        const auto b = first_axis ? m.sole_reader(first.outputs[0]) : std::nullopt;
        if (!b || m.nodes[*b].inputs[0] != first.outputs[0])
            continue;
        const Node& second = m.nodes[*b];
        const auto second_axis = cut_axis(m, second);
        if (!second_axis || *second_axis == *first_axis)
            continue;
        const auto c = m.sole_reader(second.outputs[0]);
        if (!c || edits.replaced.count(*c))
            continue;
        const Node& join = m.nodes[*c];
        if (join.op_type != "Concat" || !standard(join) || join.outputs.size() != 1 ||
            attribute_int(join, "axis").value_or(0) != 1 ||
            join.inputs.size() > kUpsampleJoinMaxOthers + 1)
            continue;
        const std::string& cut = second.outputs[0];
        const Node& height = *first_axis == 2 ? first : second;
        const Node& width = *first_axis == 2 ? second : first;
        std::vector<std::string> inputs{up.inputs[0], height.inputs[2], width.inputs[2]};
        for (const auto& in : join.inputs)
            if (in != cut)
                inputs.push_back(in);
        if (std::any_of(inputs.begin(), inputs.end(), [](const auto& s) { return s.empty(); }))
            continue;
        const auto at =
            std::find(join.inputs.begin(), join.inputs.end(), cut) - join.inputs.begin();
        const std::int64_t pad = pad_for_blocks(m, join.outputs[0], edits);
        edits.replaced[*c] = encode_join(join, inputs, at, pad);
        edits.removed.insert({i, *a, *b});
        edits.gone_tensors.insert({up.outputs[0], first.outputs[0], cut});
        if (pad > 0) {
            edits.gone_tensors.insert(join.outputs[0]);
            ++padded;
        }
        ++joins;
    }
    return joins;
}

// A linear Resize with half-pixel centres to the sizes in its fourth input.
bool resizes_to_sizes(const Model& m, const Node& r) {
    return linear_half_pixel(r) && r.inputs.size() == 4 && !r.inputs[3].empty() &&
           (r.inputs[2].empty() || m.values_are(r.inputs[2], {})) &&
           (!r.attributes.count("keep_aspect_ratio_policy") ||
            string_attribute_is(r, "keep_aspect_ratio_policy", {"stretch"}));
}

// Add(Mul(Resize(a), x), Resize(b)), in either order of each pair's inputs,
// each node the sole reader of the one before, becomes one UpsampleAffine in
// the Add's place: a guided filter's last step at the frame's full size.
int fuse_upsample_affines(const Model& m, Edits& edits) {
    int fused = 0;
    // The node making `name` when it is of the kind and `reader` alone reads it.
    auto sole_maker = [&](const std::string& name, std::size_t reader,
                          const std::string& op) -> std::optional<std::size_t> {
        const auto it = m.makers.find(name);
        if (m.sole_reader(name) != reader || it == m.makers.end())
            return std::nullopt;
        const Node& n = m.nodes[it->second];
        if (n.op_type != op || n.outputs.size() != 1 || edits.removed.count(it->second) ||
            edits.replaced.count(it->second))
            return std::nullopt;
        return it->second;
    };
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const Node& add = m.nodes[i];
        if (add.op_type != "Add" || !standard(add) || add.inputs.size() != 2 ||
            add.outputs.size() != 1 || edits.replaced.count(i))
            continue;
        for (int order = 0; order < 2; ++order) {
            const auto mul = sole_maker(add.inputs[order], i, "Mul");
            const auto rb = sole_maker(add.inputs[1 - order], i, "Resize");
            if (!mul || !rb || !resizes_to_sizes(m, m.nodes[*rb]))
                continue;
            const Node& product = m.nodes[*mul];
            if (!standard(product) || product.inputs.size() != 2)
                continue;
            const auto resize_at = [&](int side) {
                const auto r = sole_maker(product.inputs[side], *mul, "Resize");
                return r && resizes_to_sizes(m, m.nodes[*r]) ? r : std::nullopt;
            };
            int side = 0;
            auto ra = resize_at(side);
            if (!ra) {
                side = 1;
                ra = resize_at(side);
            }
            const std::string& x = product.inputs[1 - side];
            if (!ra || x.empty())
                continue;
            const Node& up_a = m.nodes[*ra];
            const Node& up_b = m.nodes[*rb];
            const auto ctm = attribute_bytes(up_a, "coordinate_transformation_mode", kAttrString);
            if (ctm != attribute_bytes(up_b, "coordinate_transformation_mode", kAttrString))
                continue;
            std::string node = node_in_place_of(
                add, {up_a.inputs[0], up_b.inputs[0], x, up_a.inputs[3], up_b.inputs[3]},
                "_upsample_affine", kUpsampleAffineOp);
            put_int_attribute(node, "pytorch", *ctm == "pytorch_half_pixel" ? 1 : 0);
            put_bytes(node, kNodeDomain, kOwnDomain);
            edits.replaced[i] = node_field(node);
            edits.removed.insert({*ra, *rb, *mul});
            edits.gone_tensors.insert({up_a.outputs[0], up_b.outputs[0], product.outputs[0]});
            ++fused;
            break;
        }
    }
    return fused;
}

// Each linear Resize with half-pixel centres to four constant sizes that the
// rules above left becomes one UpsampleLinear.
int own_resizes(const Model& m, Edits& edits) {
    int resizes = 0;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const Node& r = m.nodes[i];
        if (edits.removed.count(i) || edits.replaced.count(i) || !resizes_to_sizes(m, r))
            continue;
        const auto c = m.constants.find(r.inputs[3]);
        const auto sizes = c == m.constants.end() ? std::nullopt : tensor_values(c->second);
        if (!sizes || sizes->values.size() != 4)
            continue;
        const auto ctm = attribute_bytes(r, "coordinate_transformation_mode", kAttrString);
        std::string node =
            node_in_place_of(r, {r.inputs[0], r.inputs[3]}, "_upsample_linear", kUpsampleLinearOp);
        put_int_attribute(node, "pytorch", *ctm == "pytorch_half_pixel" ? 1 : 0);
        put_bytes(node, kNodeDomain, kOwnDomain);
        edits.replaced[i] = node_field(node);
        ++resizes;
    }
    return resizes;
}

// A depthwise convolution whose weights are all 1 / (its kernel's size),
// without bias, stride or dilation, is an average over the kernel counting
// the padding. The runtime's layout for convolutions pads a few channels to
// its block size and reorders them on the way in and out; a pool reads them
// as they are.
int pool_box_filters(const Model& m, Edits& edits) {
    int pools = 0;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const Node& conv = m.nodes[i];
        if (conv.op_type != "Conv" || !standard(conv) || conv.outputs.size() != 1 ||
            conv.inputs.size() < 2 || (conv.inputs.size() > 2 && !conv.inputs[2].empty()) ||
            edits.replaced.count(i))
            continue;
        const auto w = m.constants.find(conv.inputs[1]);
        const auto weights = w == m.constants.end() ? std::nullopt : tensor_values(w->second);
        if (!weights || weights->dims.size() != 4 || weights->dims[1] != 1 ||
            attribute_int(conv, "group").value_or(1) != weights->dims[0] || weights->values.empty())
            continue;
        const std::vector<std::int64_t> kernel{weights->dims[2], weights->dims[3]};
        const double box = 1.0 / static_cast<double>(kernel[0] * kernel[1]);
        auto is_box = [&](double v) { return std::abs(v - box) <= 1e-7 * box; };
        auto all_ones = [&](const char* name) {
            const auto v = attribute_ints(conv, name);
            return !v || std::all_of(v->begin(), v->end(), [](auto x) { return x == 1; });
        };
        const auto auto_pad = attribute_bytes(conv, "auto_pad", kAttrString);
        if (!std::all_of(weights->values.begin(), weights->values.end(), is_box) ||
            !all_ones("strides") || !all_ones("dilations") || (auto_pad && *auto_pad != "NOTSET"))
            continue;
        std::string node = node_in_place_of(conv, {conv.inputs[0]}, "_box_pool", "AveragePool");
        put_ints_attribute(node, "kernel_shape", kernel);
        if (const auto pads = attribute_ints(conv, "pads"))
            put_ints_attribute(node, "pads", *pads);
        put_int_attribute(node, "count_include_pad", 1);
        edits.replaced[i] = node_field(node);
        ++pools;
    }
    return pools;
}

// The model again, field by field, with the edits made; `own_ops` adds our
// operators' domain to the model's operator sets.
std::string encode(std::string_view model_bytes, const Model& m, const Edits& edits, bool own_ops) {
    std::string graph;
    std::size_t node_index = 0;
    Reader g(m.graph_bytes);
    Field f;
    while (g.next(f)) {
        if (f.number == kGraphNode && f.wire == kBytes) {
            const std::size_t n = node_index++;
            if (edits.removed.count(n))
                continue;
            const auto rep = edits.replaced.find(n);
            graph.append(rep != edits.replaced.end() ? std::string_view(rep->second) : f.raw);
        } else if (f.number == kGraphInitializer && f.wire == kBytes) {
            bool external = false;
            const auto rep = edits.initializers.find(name_of_tensor(f.payload, external));
            graph.append(rep != edits.initializers.end() ? std::string_view(rep->second) : f.raw);
        } else if (f.number != kGraphValueInfo || f.wire != kBytes ||
                   !edits.gone_tensors.count(name_of_value_info(f.payload))) {
            graph.append(f.raw);
        }
    }
    std::string model;
    bool has_domain = false;
    Reader r(model_bytes);
    while (r.next(f)) {
        if (f.number == kModelGraph && f.wire == kBytes) {
            put_bytes(model, kModelGraph, graph);
            continue;
        }
        if (f.number == kModelOpsetImport && f.wire == kBytes) {
            Reader o(f.payload);
            Field of;
            while (o.next(of))
                if (of.number == kOpsetDomain && of.wire == kBytes && of.payload == kOwnDomain)
                    has_domain = true;
        }
        model.append(f.raw);
    }
    if (own_ops && !has_domain) {
        std::string opset;
        put_bytes(opset, kOpsetDomain, kOwnDomain);
        put_number(opset, kOpsetVersion, 1);
        put_bytes(model, kModelOpsetImport, opset);
    }
    return model;
}

} // namespace

RewrittenModel rewrite_for_cpu(std::string_view model_bytes) {
    RewrittenModel result;
    try {
        const std::optional<Model> m = read_model(model_bytes);
        // A model with data in files of its own is read by the runtime from
        // its path; rewritten bytes would lose the way there.
        if (!m || !m->single_precision || m->external)
            return result;
        Edits edits;
        result.joins = join_upsamplings(*m, edits, result.padded);
        result.affines = fuse_upsample_affines(*m, edits);
        result.resizes = own_resizes(*m, edits);
        result.pools = pool_box_filters(*m, edits);
        if (result.changed())
            result.model =
                encode(model_bytes, *m, edits, result.joins + result.affines + result.resizes > 0);
    } catch (const std::exception&) {
        // Not a model we can read: it goes to the runtime as it is, which
        // says what is wrong with it.
        result = {};
    }
    return result;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A read that broke off is no model: the runtime then says what is wrong.
    if (!in.good() && !in.eof())
        return {};
    return bytes;
}

} // namespace lumivane::onnx
