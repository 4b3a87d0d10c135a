#include "onnx_check.h"

#include <onnx/checker.h>
#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <climits>
#include <exception>
#include <string>

namespace zrnn {
namespace {

// Attributes that OpenCV's importer or the ONNX library's own shape
// inference divides by: a stride of 0 stops the process in the shape
// inference, a group of 0 in the importer.
std::string Divisors(const onnx::GraphProto& graph) {
    for (const onnx::NodeProto& node : graph.node()) {
        for (const onnx::AttributeProto& a : node.attribute()) {
            if (a.name() != "strides" && a.name() != "group") {
                continue;
            }
            bool below = a.has_i() && a.i() < 1;
            for (int64_t v : a.ints()) {
                below = below || v < 1;
            }
            if (below) {
                return "node " + node.name() + ": attribute " + a.name() + " below 1";
            }
        }
    }
    return std::string();
}

constexpr uint64_t kMaxElements = uint64_t{1} << 26;

// Bytes per element of the fixed-size types; 0 for strings and unknown
// types, whose data is left to the importer.
uint64_t ElementSize(int32_t type) {
    switch (type) {
        case onnx::TensorProto::UINT8:
        case onnx::TensorProto::INT8:
        case onnx::TensorProto::BOOL:
            return 1;
        case onnx::TensorProto::UINT16:
        case onnx::TensorProto::INT16:
        case onnx::TensorProto::FLOAT16:
        case onnx::TensorProto::BFLOAT16:
            return 2;
        case onnx::TensorProto::FLOAT:
        case onnx::TensorProto::INT32:
        case onnx::TensorProto::UINT32:
            return 4;
        case onnx::TensorProto::INT64:
        case onnx::TensorProto::UINT64:
        case onnx::TensorProto::DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Typed data fields: which one holds the elements of each type.
uint64_t TypedCount(const onnx::TensorProto& t) {
    switch (t.data_type()) {
        case onnx::TensorProto::FLOAT:
            return static_cast<uint64_t>(t.float_data_size());
        case onnx::TensorProto::INT64:
            return static_cast<uint64_t>(t.int64_data_size());
        case onnx::TensorProto::DOUBLE:
            return static_cast<uint64_t>(t.double_data_size());
        case onnx::TensorProto::UINT32:
        case onnx::TensorProto::UINT64:
            return static_cast<uint64_t>(t.uint64_data_size());
        default:
            return static_cast<uint64_t>(t.int32_data_size());
    }
}

// The importer sizes a tensor's buffer from its dims and copies from its
// data field without comparing the two (a tensor whose data is shorter than
// its dims is read past its end), divides by the dims (a zero dim stops the
// process), and ignores external data (which the ONNX checker looks for on
// the file system) so that the tensor has none.
std::string TensorData(const onnx::TensorProto& t) {
    const std::string name = "tensor " + t.name() + ": ";
    if (t.data_location() == onnx::TensorProto::EXTERNAL || t.external_data_size() > 0) {
        return name + "external data is not supported";
    }
    uint64_t elements = 1;
    for (int64_t d : t.dims()) {
        if (d < 1 || static_cast<uint64_t>(d) > kMaxElements) {
            return name + "dim below 1";
        }
        elements *= static_cast<uint64_t>(d);
        if (elements > kMaxElements) {
            return name + "too large";
        }
    }
    const uint64_t size = ElementSize(t.data_type());
    if (size == 0) {
        return std::string();
    }
    const uint64_t given = t.has_raw_data() ? t.raw_data().size() : TypedCount(t) * size;
    if (given != elements * size) {
        return name + "data size differs from its dims";
    }
    return std::string();
}

// What the ONNX checker leaves to the reader: run first, so that nothing
// of a refused model reaches the checker's file look-ups or its shape
// inference.
std::string BeyondTheChecker(const onnx::GraphProto& graph) {
    for (const onnx::TensorProto& t : graph.initializer()) {
        const std::string why = TensorData(t);
        if (!why.empty()) {
            return why;
        }
    }
    for (const onnx::NodeProto& node : graph.node()) {
        for (const onnx::AttributeProto& a : node.attribute()) {
            const std::string why = a.has_t() ? TensorData(a.t()) : std::string();
            if (!why.empty()) {
                return why;
            }
        }
    }
    return Divisors(graph);
}

}  // namespace

std::string CheckOnnxModel(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) {
        return "model is empty";
    }
    if (size > static_cast<size_t>(INT_MAX)) {
        return "model is too large";
    }
    onnx::ModelProto model;
    if (!model.ParseFromArray(data, static_cast<int>(size))) {
        return "not a serialized ONNX model";
    }
    const std::string extra = BeyondTheChecker(model.graph());
    if (!extra.empty()) {
        return extra;
    }
    try {
        onnx::checker::check_model(model);
        // Strict: a node whose shapes do not follow from its inputs fails.
        onnx::shape_inference::InferShapes(model, onnx::OpSchemaRegistry::Instance(),
                                           onnx::ShapeInferenceOptions(true, 1, false));
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace zrnn
