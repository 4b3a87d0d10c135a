#include "onnx_check.h"

#include <set>
#include <string>
#include <vector>

namespace zrnn {
namespace {

enum Wire : uint32_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

constexpr uint64_t kMaxElements = uint64_t{1} << 26;
constexpr int kMaxDims = 8;

// A protobuf message being read; every read checks the bounds.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;

    bool Done() const { return p == end; }

    bool Varint(uint64_t* v) {
        *v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end) return false;
            const uint8_t b = *p++;
            *v |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool Key(uint32_t* field, uint32_t* wire) {
        uint64_t k = 0;
        if (!Varint(&k) || (k >> 3) == 0 || (k >> 3) > 0x1FFFFFFF) return false;
        *field = static_cast<uint32_t>(k >> 3);
        *wire = static_cast<uint32_t>(k & 7);
        return true;
    }
    bool Bytes(Reader* sub) {
        uint64_t n = 0;
        if (!Varint(&n) || n > static_cast<uint64_t>(end - p)) return false;
        *sub = Reader{p, p + n};
        p += n;
        return true;
    }
    bool Skip(uint32_t wire) {
        uint64_t v = 0;
        Reader sub{};
        switch (wire) {
            case kVarint: return Varint(&v);
            case kFixed64: return Advance(8);
            case kFixed32: return Advance(4);
            case kLen: return Bytes(&sub);
            default: return false;  // groups are not used by the format
        }
    }
    bool Advance(size_t n) {
        if (static_cast<size_t>(end - p) < n) return false;
        p += n;
        return true;
    }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(p), end - p); }
};

// Repeated integer field, packed or one by one; appends to `out`.
bool Ints(Reader& r, uint32_t wire, std::vector<int64_t>* out) {
    uint64_t v = 0;
    if (wire == kVarint) {
        if (!r.Varint(&v)) return false;
        out->push_back(static_cast<int64_t>(v));
        return true;
    }
    Reader packed{};
    if (wire != kLen || !r.Bytes(&packed)) return false;
    while (!packed.Done()) {
        if (!packed.Varint(&v)) return false;
        out->push_back(static_cast<int64_t>(v));
    }
    return true;
}

// Repeated fixed-width field, packed or one by one; counts the elements.
bool FixedCount(Reader& r, uint32_t wire, uint32_t width, uint64_t* count) {
    if (wire == (width == 4 ? kFixed32 : kFixed64)) {
        ++*count;
        return r.Advance(width);
    }
    Reader packed{};
    if (wire != kLen || !r.Bytes(&packed)) return false;
    const size_t n = static_cast<size_t>(packed.end - packed.p);
    if (n % width != 0) return false;
    *count += n / width;
    return true;
}

// Element size of the data types accepted; 0 for the others.
uint32_t ElementSize(int64_t type) {
    switch (type) {
        case 1: return 4;   // FLOAT
        case 2: return 1;   // UINT8
        case 3: return 1;   // INT8
        case 6: return 4;   // INT32
        case 7: return 8;   // INT64
        case 9: return 1;   // BOOL
        case 11: return 8;  // DOUBLE
        default: return 0;
    }
}

const char* CheckTensor(Reader r, std::string* name) {
    std::vector<int64_t> dims;
    int64_t type = 0;
    uint64_t rawBytes = 0, floats = 0, int32s = 0, int64s = 0, doubles = 0;
    int sources = 0;
    bool hasRaw = false;
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "tensor: bad key";
        uint64_t v = 0;
        Reader sub{};
        switch (field) {
            case 1:
                if (!Ints(r, wire, &dims)) return "tensor: bad dims";
                break;
            case 2:
                if (wire != kVarint || !r.Varint(&v)) return "tensor: bad data type";
                type = static_cast<int64_t>(v);
                break;
            case 4:
                if (!FixedCount(r, wire, 4, &floats)) return "tensor: bad float data";
                break;
            case 5: {
                std::vector<int64_t> values;
                if (!Ints(r, wire, &values)) return "tensor: bad int32 data";
                int32s += values.size();
                break;
            }
            case 7: {
                std::vector<int64_t> values;
                if (!Ints(r, wire, &values)) return "tensor: bad int64 data";
                int64s += values.size();
                break;
            }
            case 8:
                if (wire != kLen || !r.Bytes(&sub)) return "tensor: bad name";
                *name = sub.Text();
                break;
            case 9:
                if (wire != kLen || !r.Bytes(&sub)) return "tensor: bad raw data";
                rawBytes = static_cast<uint64_t>(sub.end - sub.p);
                hasRaw = true;
                break;
            case 10:
                if (!FixedCount(r, wire, 8, &doubles)) return "tensor: bad double data";
                break;
            case 3: return "tensor: segments are not supported";
            case 6: return "tensor: string data is not supported";
            case 11: return "tensor: uint64 data is not supported";
            case 13: return "tensor: external data is not supported";
            case 14:
                if (wire != kVarint || !r.Varint(&v) || v != 0) return "tensor: external data";
                break;
            default:
                if (!r.Skip(wire)) return "tensor: bad field";
        }
    }
    if (dims.size() > kMaxDims) return "tensor: too many dims";
    uint64_t elements = 1;
    for (int64_t d : dims) {
        if (d < 1 || static_cast<uint64_t>(d) > kMaxElements) return "tensor: dim below 1";
        elements *= static_cast<uint64_t>(d);
        if (elements > kMaxElements) return "tensor: too large";
    }
    const uint32_t size = ElementSize(type);
    if (size == 0) return "tensor: unsupported data type";
    sources = int(hasRaw) + int(floats > 0) + int(int32s > 0) + int(int64s > 0) + int(doubles > 0);
    if (sources != 1) return "tensor: needs exactly one data field";
    uint64_t typed = 0;
    switch (type) {
        case 1: typed = floats; break;
        case 7: typed = int64s; break;
        case 11: typed = doubles; break;
        default: typed = int32s; break;
    }
    if (hasRaw ? rawBytes != elements * size : typed != elements) {
        return "tensor: data size differs from its dims";
    }
    return nullptr;
}

bool IsPositiveAttribute(const std::string& name) {
    return name == "kernel_shape" || name == "strides" || name == "dilations" || name == "group";
}

const char* CheckAttribute(Reader r) {
    std::string name;
    uint64_t type = 0;
    std::vector<int64_t> ints;
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "attribute: bad key";
        Reader sub{};
        std::string ignored;
        switch (field) {
            case 1:
                if (wire != kLen || !r.Bytes(&sub)) return "attribute: bad name";
                name = sub.Text();
                break;
            case 20:
                if (wire != kVarint || !r.Varint(&type)) return "attribute: bad type";
                break;
            case 3:
            case 8:
                if (!Ints(r, wire, &ints)) return "attribute: bad ints";
                break;
            case 5:
            case 10:
                if (wire != kLen || !r.Bytes(&sub)) return "attribute: bad tensor";
                if (const char* why = CheckTensor(sub, &ignored)) return why;
                break;
            case 6:
            case 11:
                return "attribute: subgraphs are not supported";
            case 21:
                return "attribute: references are not supported";
            default:
                if (!r.Skip(wire)) return "attribute: bad field";
        }
    }
    if (name.empty()) return "attribute: no name";
    if (type < 1 || type > 14) return "attribute: bad type";
    for (int64_t v : ints) {
        if (IsPositiveAttribute(name) && v < 1) return "attribute: value below 1";
        if (name == "pads" && v < 0) return "attribute: negative pad";
    }
    return nullptr;
}

struct Node {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

const char* CheckNode(Reader r, Node* node) {
    std::string opType, domain;
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "node: bad key";
        Reader sub{};
        switch (field) {
            case 1:
            case 2:
            case 4:
            case 7:
                if (wire != kLen || !r.Bytes(&sub)) return "node: bad string";
                if (field == 1) node->inputs.push_back(sub.Text());
                if (field == 2) node->outputs.push_back(sub.Text());
                if (field == 4) opType = sub.Text();
                if (field == 7) domain = sub.Text();
                break;
            case 5:
                if (wire != kLen || !r.Bytes(&sub)) return "node: bad attribute";
                if (const char* why = CheckAttribute(sub)) return why;
                break;
            default:
                if (!r.Skip(wire)) return "node: bad field";
        }
    }
    if (opType.empty()) return "node: no operator";
    if (!domain.empty() && domain != "ai.onnx") return "node: custom domain";
    if (node->outputs.empty()) return "node: no output";
    for (const std::string& out : node->outputs) {
        if (out.empty()) return "node: empty output name";
    }
    return nullptr;
}

// Checks the shape of a graph input or output, when one is given.
const char* CheckValueInfo(Reader r, std::string* name) {
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "value: bad key";
        Reader sub{};
        if (field == 1) {
            if (wire != kLen || !r.Bytes(&sub)) return "value: bad name";
            *name = sub.Text();
        } else if (field == 2) {
            if (wire != kLen || !r.Bytes(&sub)) return "value: bad type";
            // TypeProto.tensor_type.shape.dim[].dim_value must be positive.
            std::vector<Reader> stack = {sub};
            const uint32_t path[] = {1, 2, 1, 1};  // tensor_type, shape, dim, dim_value
            for (uint32_t depth = 0; depth < 4; ++depth) {
                std::vector<Reader> next;
                for (Reader m : stack) {
                    while (!m.Done()) {
                        uint32_t f = 0, w = 0;
                        if (!m.Key(&f, &w)) return "value: bad type key";
                        if (f == path[depth] && depth < 3) {
                            Reader inner{};
                            if (w != kLen || !m.Bytes(&inner)) return "value: bad type field";
                            next.push_back(inner);
                        } else if (f == path[depth]) {
                            uint64_t v = 0;
                            if (w != kVarint || !m.Varint(&v)) return "value: bad dim";
                            if (static_cast<int64_t>(v) < 1) return "value: dim below 1";
                        } else if (!m.Skip(w)) {
                            return "value: bad type field";
                        }
                    }
                }
                stack.swap(next);
            }
        } else if (!r.Skip(wire)) {
            return "value: bad field";
        }
    }
    if (name->empty()) return "value: no name";
    return nullptr;
}

const char* CheckGraph(Reader r) {
    std::set<std::string> known;  // inputs, initializers and node outputs so far
    std::vector<Node> nodes;
    std::vector<std::string> outputs;
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "graph: bad key";
        Reader sub{};
        std::string name;
        switch (field) {
            case 1:
                if (wire != kLen || !r.Bytes(&sub)) return "graph: bad node";
                nodes.emplace_back();
                if (const char* why = CheckNode(sub, &nodes.back())) return why;
                break;
            case 5:
                if (wire != kLen || !r.Bytes(&sub)) return "graph: bad initializer";
                if (const char* why = CheckTensor(sub, &name)) return why;
                if (name.empty()) return "graph: unnamed initializer";
                known.insert(name);
                break;
            case 11:
            case 12:
                if (wire != kLen || !r.Bytes(&sub)) return "graph: bad value info";
                if (const char* why = CheckValueInfo(sub, &name)) return why;
                if (field == 11) known.insert(name);
                if (field == 12) outputs.push_back(name);
                break;
            case 15:
                return "graph: sparse initializers are not supported";
            default:
                if (!r.Skip(wire)) return "graph: bad field";
        }
    }
    if (nodes.empty()) return "graph: no nodes";
    if (outputs.empty()) return "graph: no outputs";
    // Nodes come in topological order: every input is known when used.
    for (const Node& node : nodes) {
        for (const std::string& in : node.inputs) {
            if (!in.empty() && known.count(in) == 0) return "graph: node input not defined";
        }
        for (const std::string& out : node.outputs) {
            if (!known.insert(out).second) return "graph: tensor defined twice";
        }
    }
    for (const std::string& out : outputs) {
        if (known.count(out) == 0) return "graph: output not produced";
    }
    return nullptr;
}

}  // namespace

const char* CheckOnnxModel(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return "model is empty";
    Reader r{data, data + size};
    int graphs = 0;
    while (!r.Done()) {
        uint32_t field = 0, wire = 0;
        if (!r.Key(&field, &wire)) return "model: bad key";
        if (field == 7) {
            Reader sub{};
            if (wire != kLen || !r.Bytes(&sub)) return "model: bad graph";
            if (const char* why = CheckGraph(sub)) return why;
            ++graphs;
        } else if (!r.Skip(wire)) {
            return "model: bad field";
        }
    }
    return graphs == 1 ? nullptr : "model: needs exactly one graph";
}

}  // namespace zrnn
