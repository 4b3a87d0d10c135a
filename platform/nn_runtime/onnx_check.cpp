#include "onnx_check.h"

#include <onnx/checker.h>
#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <climits>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
// An empty tensor is let through only where `mayBeEmpty` says ONNX allows
// one and the importer never reads it.
std::string TensorData(const onnx::TensorProto& t, bool mayBeEmpty) {
    const std::string name = "tensor " + t.name() + ": ";
    if (t.data_location() == onnx::TensorProto::EXTERNAL || t.external_data_size() > 0) {
        return name + "external data is not supported";
    }
    if (mayBeEmpty && t.dims_size() == 1 && t.dims(0) == 0) {
        const bool holdsData = t.has_raw_data() ? !t.raw_data().empty() : TypedCount(t) > 0;
        return holdsData ? name + "data size differs from its dims" : std::string();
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

// Tensors that ONNX lets be empty and that only such inputs consume: a
// Resize's region of interest (used by no transformation the importer
// runs) and its scales when sizes are given.
std::set<std::string> OptionalEmptyInputs(const onnx::GraphProto& graph) {
    std::set<std::string> optional, elsewhere;
    for (const onnx::NodeProto& node : graph.node()) {
        for (int i = 0; i < node.input_size(); ++i) {
            const bool resize = node.op_type() == "Resize" && node.domain().empty();
            const bool sizesGiven = node.input_size() > 3 && !node.input(3).empty();
            if (resize && (i == 1 || (i == 2 && sizesGiven))) {
                optional.insert(node.input(i));
            } else {
                elsewhere.insert(node.input(i));
            }
        }
    }
    for (const std::string& name : elsewhere) {
        optional.erase(name);
    }
    return optional;
}

// What the ONNX checker leaves to the reader: run first, so that nothing
// of a refused model reaches the checker's file look-ups or its shape
// inference.
std::string BeyondTheChecker(const onnx::GraphProto& graph) {
    const std::set<std::string> optional = OptionalEmptyInputs(graph);
    for (const onnx::TensorProto& t : graph.initializer()) {
        const std::string why = TensorData(t, optional.count(t.name()) > 0);
        if (!why.empty()) {
            return why;
        }
    }
    for (const onnx::NodeProto& node : graph.node()) {
        const bool optionalConstant = node.op_type() == "Constant" && node.output_size() == 1 &&
                                      optional.count(node.output(0)) > 0;
        for (const onnx::AttributeProto& a : node.attribute()) {
            const std::string why = a.has_t() ? TensorData(a.t(), optionalConstant) : std::string();
            if (!why.empty()) {
                return why;
            }
        }
    }
    return Divisors(graph);
}

std::string DimsText(const onnx::TensorShapeProto& shape) {
    std::string text;
    for (const onnx::TensorShapeProto::Dimension& d : shape.dim()) {
        if (!text.empty())
            text += "x";
        text += d.has_dim_value() ? std::to_string(d.dim_value()) : "?";
    }
    return text.empty() ? "a scalar" : text;
}

std::string DimsText(const int64_t (&dims)[4]) {
    return std::to_string(dims[0]) + "x" + std::to_string(dims[1]) + "x" + std::to_string(dims[2]) +
           "x" + std::to_string(dims[3]);
}

// Why the value's type (`how` it is known: declared or inferred) is not a
// float tensor of `expected`'s sides, empty when it agrees. A side without a
// value agrees with any; so does a missing shape.
std::string Disagreement(const char* role, const onnx::ValueInfoProto& value,
                         const ExpectedTensor& expected, const char* how) {
    const std::string tensor = std::string(role) + " " + value.name();
    if (!value.type().has_tensor_type() ||
        value.type().tensor_type().elem_type() != onnx::TensorProto::FLOAT) {
        return tensor + " is not a float tensor";
    }
    const onnx::TypeProto_Tensor& type = value.type().tensor_type();
    if (!type.has_shape()) {
        return std::string();
    }
    bool agrees = type.shape().dim_size() == 4;
    for (int i = 0; agrees && i < 4; ++i) {
        const onnx::TensorShapeProto::Dimension& d = type.shape().dim(i);
        agrees = !d.has_dim_value() || d.dim_value() == expected.dims[i];
    }
    if (agrees) {
        return std::string();
    }
    return tensor + ": " + how + " shape " + DimsText(type.shape()) + ", the tensor's " +
           DimsText(expected.dims);
}

// The graph's inputs that are not initializers (models of older IR versions
// list their weights among the inputs).
std::vector<const onnx::ValueInfoProto*> FedInputs(const onnx::GraphProto& graph) {
    std::set<std::string> weights;
    for (const onnx::TensorProto& t : graph.initializer()) {
        weights.insert(t.name());
    }
    std::vector<const onnx::ValueInfoProto*> fed;
    for (const onnx::ValueInfoProto& v : graph.input()) {
        if (weights.count(v.name()) == 0) {
            fed.push_back(&v);
        }
    }
    return fed;
}

// The importer takes a graph output that no node produces, and fails only
// when the network runs.
std::string Unproduced(const onnx::GraphProto& graph) {
    for (const onnx::ValueInfoProto& out : graph.output()) {
        bool produced = false;
        for (const onnx::NodeProto& node : graph.node()) {
            for (const std::string& name : node.output()) {
                produced = produced || name == out.name();
            }
        }
        if (!produced) {
            return "no node produces the output " + out.name();
        }
    }
    return std::string();
}

// The declared interface against the tensors; on agreement binds the fed
// input's sides to the tensor's in `model`, so that shape inference gives
// the output's sides for exactly this input.
std::string BindInterface(onnx::ModelProto& model, const ExpectedTensor& input,
                          const ExpectedTensor& output) {
    onnx::GraphProto& graph = *model.mutable_graph();
    const std::vector<const onnx::ValueInfoProto*> fed = FedInputs(graph);
    if (fed.size() != 1 || fed[0]->name() != input.name) {
        return "the model's one input must be named " + std::string(input.name);
    }
    if (graph.output_size() != 1 || graph.output(0).name() != output.name) {
        return "the model's one output must be named " + std::string(output.name);
    }
    std::string why = Disagreement("input", *fed[0], input, "declared");
    if (why.empty()) {
        why = Disagreement("output", graph.output(0), output, "declared");
    }
    if (!why.empty()) {
        return why;
    }
    for (onnx::ValueInfoProto& v : *graph.mutable_input()) {
        if (v.name() == input.name) {
            onnx::TensorShapeProto* shape =
                v.mutable_type()->mutable_tensor_type()->mutable_shape();
            shape->clear_dim();
            for (int64_t d : input.dims) {
                shape->add_dim()->set_dim_value(d);
            }
        }
    }
    return std::string();
}

}  // namespace

CheckResult CheckOnnxModel(const uint8_t* data, size_t size, const ExpectedTensor& input,
                           const ExpectedTensor& output) {
    auto broken = [](std::string why) { return CheckResult{Verdict::kBroken, std::move(why)}; };
    auto differs = [](std::string why) {
        return CheckResult{Verdict::kTensorsDiffer, std::move(why)};
    };
    if (data == nullptr || size == 0) {
        return broken("model is empty");
    }
    if (size > static_cast<size_t>(INT_MAX)) {
        return broken("model is too large");
    }
    onnx::ModelProto model;
    if (!model.ParseFromArray(data, static_cast<int>(size))) {
        return broken("not a serialized ONNX model");
    }
    const std::string extra = BeyondTheChecker(model.graph());
    if (!extra.empty()) {
        return broken(extra);
    }
    try {
        onnx::checker::check_model(model);
    } catch (const std::exception& e) {
        return broken(e.what());
    }
    const std::string unproduced = Unproduced(model.graph());
    if (!unproduced.empty()) {
        return broken(unproduced);
    }
    const std::string declared = BindInterface(model, input, output);
    if (!declared.empty()) {
        return differs(declared);
    }
    try {
        // Strict: a node whose shapes do not follow from its inputs fails.
        onnx::shape_inference::InferShapes(model, onnx::OpSchemaRegistry::Instance(),
                                           onnx::ShapeInferenceOptions(true, 1, false));
    } catch (const std::exception& e) {
        return broken(e.what());
    }
    // Sides that inference leaves open are checked by the run itself.
    const std::string inferred =
        Disagreement("output", model.graph().output(0), output, "inferred");
    if (!inferred.empty()) {
        return differs(inferred);
    }
    return CheckResult{Verdict::kAccepted, std::string()};
}

}  // namespace zrnn
