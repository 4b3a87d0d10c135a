#include "onnx_model_writer.h"

#include <cstdio>
#include <cstring>

namespace onnxw {
namespace {

// Protobuf wire format: a key is (field << 3) | wire type.
enum WireType : uint32_t { kVarint = 0, kFixed32 = 5, kLengthDelimited = 2 };

using Bytes = std::vector<uint8_t>;

void PutVarint(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void PutKey(Bytes& out, uint32_t field, WireType type) { PutVarint(out, (field << 3) | type); }

void PutInt(Bytes& out, uint32_t field, int64_t v) {
    PutKey(out, field, kVarint);
    PutVarint(out, static_cast<uint64_t>(v));
}

void PutBytes(Bytes& out, uint32_t field, const void* data, size_t size) {
    PutKey(out, field, kLengthDelimited);
    PutVarint(out, size);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

void PutString(Bytes& out, uint32_t field, const std::string& s) {
    PutBytes(out, field, s.data(), s.size());
}

void PutMessage(Bytes& out, uint32_t field, const Bytes& message) {
    PutBytes(out, field, message.data(), message.size());
}

// ONNX field numbers and enum values used below.
constexpr int64_t kIrVersion = 7;
constexpr int64_t kOpsetVersion = 11;
constexpr int64_t kElemFloat = 1;         // TensorProto.DataType FLOAT
constexpr int64_t kAttributeInts = 7;     // AttributeProto.AttributeType INTS

// ValueInfoProto of a float tensor with fixed dims.
Bytes FloatValueInfo(const std::string& name, const std::vector<int64_t>& dims) {
    Bytes shape;  // TensorShapeProto
    for (int64_t d : dims) {
        Bytes dim;  // Dimension
        PutInt(dim, 1, d);  // dim_value
        PutMessage(shape, 1, dim);
    }
    Bytes tensorType;  // TypeProto.Tensor
    PutInt(tensorType, 1, kElemFloat);  // elem_type
    PutMessage(tensorType, 2, shape);   // shape
    Bytes type;  // TypeProto
    PutMessage(type, 1, tensorType);    // tensor_type
    Bytes info;
    PutString(info, 1, name);  // name
    PutMessage(info, 2, type); // type
    return info;
}

Bytes IntsAttribute(const std::string& name, const std::vector<int64_t>& values) {
    Bytes a;
    PutString(a, 1, name);  // name
    for (int64_t v : values) {
        PutInt(a, 8, v);  // ints
    }
    PutInt(a, 20, kAttributeInts);  // type
    return a;
}

struct Node {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string name;
    std::string opType;
    std::vector<Bytes> attributes;
};

Bytes EncodeNode(const Node& n) {
    Bytes out;
    for (const std::string& s : n.inputs) PutString(out, 1, s);
    for (const std::string& s : n.outputs) PutString(out, 2, s);
    PutString(out, 3, n.name);
    PutString(out, 4, n.opType);
    for (const Bytes& a : n.attributes) PutMessage(out, 5, a);
    return out;
}

Bytes FloatInitializer(const std::string& name, const std::vector<int64_t>& dims,
                       const float* values, size_t count) {
    Bytes t;  // TensorProto
    for (int64_t d : dims) PutInt(t, 1, d);  // dims
    PutInt(t, 2, kElemFloat);                // data_type
    PutString(t, 8, name);                   // name
    Bytes raw(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        for (int b = 0; b < 4; ++b) raw[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    PutMessage(t, 9, raw);  // raw_data, little-endian
    return t;
}

Bytes Model(const Node& node, const std::vector<Bytes>& initializers, int height, int width) {
    const std::vector<int64_t> dims = {1, 1, height, width};
    Bytes graph;
    PutMessage(graph, 1, EncodeNode(node));  // node
    PutString(graph, 2, "lorvan");           // name
    for (const Bytes& t : initializers) PutMessage(graph, 5, t);  // initializer
    PutMessage(graph, 11, FloatValueInfo("Placeholder", dims));  // input
    PutMessage(graph, 12, FloatValueInfo("output", dims));       // output

    Bytes opset;  // OperatorSetIdProto, default domain
    PutString(opset, 1, "");
    PutInt(opset, 2, kOpsetVersion);

    Bytes model;
    PutInt(model, 1, kIrVersion);            // ir_version
    PutString(model, 2, "lorvan_make_model");// producer_name
    PutMessage(model, 7, graph);             // graph
    PutMessage(model, 8, opset);             // opset_import
    return model;
}

}  // namespace

std::vector<uint8_t> IdentityModel(int height, int width) {
    Node node{{"Placeholder"}, {"output"}, "identity", "Identity", {}};
    return Model(node, {}, height, width);
}

std::vector<uint8_t> Conv3x3Model(int height, int width, const float weights[9]) {
    Node node{{"Placeholder", "conv_weight"},
              {"output"},
              "conv3x3",
              "Conv",
              {IntsAttribute("kernel_shape", {3, 3}), IntsAttribute("pads", {1, 1, 1, 1}),
               IntsAttribute("strides", {1, 1})}};
    return Model(node, {FloatInitializer("conv_weight", {1, 1, 3, 3}, weights, 9)}, height,
                 width);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    const bool closed = std::fclose(f) == 0;
    return written == bytes.size() && closed;
}

}  // namespace onnxw
