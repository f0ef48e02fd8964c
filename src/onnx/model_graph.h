#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a model's graph that the split and the rewrites read, over
// the file's own bytes (proto_wire.h): nodes, constants, names and types.
namespace lumivane::onnx::graph {

struct Node {
    std::string_view raw; // the whole node field, to copy unchanged
    std::string name, op_type, domain;
    std::vector<std::string> inputs, outputs;
    std::map<std::string, std::string_view> attributes; // name -> AttributeProto bytes
    bool has_subgraph = false;
};

// A NodeProto; `raw` is its field in the graph, `bytes` its payload.
Node read_node(std::string_view raw, std::string_view bytes);

// True for a node of the standard operator set.
bool standard(const Node& n);

// The name of a ValueInfoProto.
std::string name_of_value_info(std::string_view bytes);

// The name of a TensorProto; `external` set when its data lies in a file of
// its own.
std::string name_of_tensor(std::string_view bytes, bool& external);

// The element type of a ValueInfoProto's tensor (ONNX's code), 0 when it has
// none.
int element_type_of(std::string_view value_info);

struct Values {
    int type = 0; // ONNX's element type code
    std::vector<std::int64_t> dims;
    std::vector<double> values;
};

// The dimensions and numbers of a TensorProto of floats, doubles or
// integers; none for other types.
std::optional<Values> tensor_values(std::string_view tensor);

// An attribute's string (or tensor: `field`), its integer, its integers;
// none when the node has no such attribute.
std::optional<std::string_view> attribute_bytes(const Node& n, const std::string& name,
                                                std::uint32_t field);
std::optional<std::int64_t> attribute_int(const Node& n, const std::string& name);
std::optional<std::vector<std::int64_t>> attribute_ints(const Node& n, const std::string& name);

// Encoding a node: its attributes, and the node as a graph's field.
void put_int_attribute(std::string& node, const char* name, std::int64_t value);
void put_ints_attribute(std::string& node, const char* name,
                        const std::vector<std::int64_t>& values);
std::string node_field(const std::string& node);

// A graph's initializer field holding `values` as a float tensor.
std::string float_initializer_field(const std::string& name, const std::vector<std::int64_t>& dims,
                                    const std::vector<float>& values);

} // namespace lumivane::onnx::graph
