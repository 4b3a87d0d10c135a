/*
 * Builds small ONNX graphs in memory as protobuf messages, serializes them and writes the bytes to
 * disk. The model builders start from OneNodeModel, which declares the graph's input and output,
 * and then add the node's further inputs, attributes and tensors. A separate rewrite takes a
 * finished model and replaces its Resize nodes with slices, concatenations and a transposed
 * convolution. Nodes and tensors are linked only by name, so value names must stay unique within a
 * graph, and operators read their inputs by position.
 */
#include "onnx_model_writer.h"

#include <cstdint>
#include <cstdio>
#include <set>

namespace onnxw {
namespace {

// Since IR version 4 an initializer need not be listed as a graph input too; the weights, scales
// and slice bounds added here rely on that.
constexpr int64_t kIrVersion = 7;
// The node forms below depend on this version: Resize takes its region of interest and scales as
// inputs, and Slice takes its bounds and axes as inputs.
constexpr int64_t kOpsetVersion = 11;
constexpr const char* kInput = lorvan::contract::kInputName;
constexpr const char* kOutput = lorvan::contract::kOutputName;

// Appends the dims in N, C, H, W order, so info must not have a shape yet; a second call on it
// would leave eight dims.
void SetFloatTensor(onnx::ValueInfoProto* info, const std::string& name, int height, int width) {
    info->set_name(name);
    onnx::TypeProto_Tensor* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (int64_t d : {int64_t{lorvan::contract::kBatch}, int64_t{lorvan::contract::kChannels},
                      int64_t{height}, int64_t{width}}) {
        tensor->mutable_shape()->add_dim()->set_dim_value(d);
    }
}

onnx::AttributeProto* AddInts(onnx::NodeProto* node, const std::string& name,
                              std::initializer_list<int64_t> values) {
    onnx::AttributeProto* a = node->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (int64_t v : values) {
        a->add_ints(v);
    }
    return a;
}

// One node from the model's input to its output in a graph with both declared.
onnx::ModelProto OneNodeModel(const std::string& nodeName, const std::string& opType, int height,
                              int width) {
    onnx::ModelProto model;
    model.set_ir_version(kIrVersion);
    model.set_producer_name("lorvan_make_model");
    onnx::OperatorSetIdProto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(kOpsetVersion);
    onnx::GraphProto* graph = model.mutable_graph();
    graph->set_name("lorvan");
    onnx::NodeProto* node = graph->add_node();
    node->set_name(nodeName);
    node->set_op_type(opType);
    node->add_input(kInput);
    node->add_output(kOutput);
    SetFloatTensor(graph->add_input(), kInput, height, width);
    SetFloatTensor(graph->add_output(), kOutput, height, width);
    return model;
}

onnx::TensorProto* AddInt64s(onnx::GraphProto* graph, const std::string& name,
                             std::initializer_list<int64_t> values) {
    onnx::TensorProto* t = graph->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    t->add_dims(static_cast<int64_t>(values.size()));
    for (int64_t v : values) {
        t->add_int64_data(v);
    }
    return t;
}

// The node is named after its output. The returned pointer stays valid while more nodes are added,
// because protobuf's repeated message fields hold pointers to their elements.
onnx::NodeProto* AddNode(onnx::GraphProto* graph, const std::string& op,
                         std::initializer_list<std::string> inputs, const std::string& output) {
    onnx::NodeProto* node = graph->add_node();
    node->set_op_type(op);
    node->set_name(output);
    for (const std::string& in : inputs) {
        node->add_input(in);
    }
    node->add_output(output);
    return node;
}

// Output channels of the Conv that produces `value`, 0 if none does.
int64_t ConvChannels(const onnx::GraphProto& graph, const std::string& value) {
    for (const onnx::NodeProto& node : graph.node()) {
        if (node.op_type() != "Conv" || node.output_size() != 1 || node.output(0) != value ||
            node.input_size() < 2) {
            continue;
        }
        for (const onnx::TensorProto& t : graph.initializer()) {
            // ONNX lays a Conv weight out as [out, in / group, kH, kW], so dims(0) is the output
            // channel count. Only a weight stored as an initializer is found.
            if (t.name() == node.input(1) && t.dims_size() == 4) {
                return t.dims(0);
            }
        }
    }
    return 0;
}

// The earlier form's nodes from `in` to `out` for `channels` channels,
// appended to `graph`; names start with `prefix`.
void AppendTransposedUpsampling(onnx::GraphProto* graph, const std::string& prefix,
                                const std::string& in, const std::string& out, int64_t channels) {
    // Slice clamps an end beyond the axis length, so start -1 with this end keeps exactly the last
    // row or column.
    const int64_t kEnd = INT64_MAX;
    AddInt64s(graph, prefix + "first", {0});
    AddInt64s(graph, prefix + "one", {1});
    AddInt64s(graph, prefix + "last", {-1});
    AddInt64s(graph, prefix + "end", {kEnd});
    std::string current = in;
    // Height is padded first, then width on the already padded result, so the corners are repeated
    // too. A 4 x 6 plane becomes 6 x 6, then 6 x 8.
    for (int64_t axis : {2, 3}) {
        const std::string a = prefix + "axis" + std::to_string(axis);
        AddInt64s(graph, a, {axis});
        const std::string head =
            AddNode(graph, "Slice", {current, prefix + "first", prefix + "one", a}, a + "_head")
                ->output(0);
        const std::string tail =
            AddNode(graph, "Slice", {current, prefix + "last", prefix + "end", a}, a + "_tail")
                ->output(0);
        onnx::NodeProto* cat = AddNode(graph, "Concat", {head, current, tail}, a + "_padded");
        onnx::AttributeProto* axisAttr = cat->add_attribute();
        axisAttr->set_name("axis");
        axisAttr->set_type(onnx::AttributeProto::INT);
        axisAttr->set_i(axis);
        current = cat->output(0);
    }
    onnx::TensorProto* kernel = graph->add_initializer();
    kernel->set_name(prefix + "kernel");
    kernel->set_data_type(onnx::TensorProto::FLOAT);
    // With group equal to channels the weight is [channels, 1, 4, 4]: one kernel per channel, and
    // no mixing between channels.
    for (int64_t d : {channels, int64_t{1}, int64_t{4}, int64_t{4}}) {
        kernel->add_dims(d);
    }
    // Along one axis, output 0 after the crop is position 3 of the transposed result: 0.25 of the
    // repeated edge plus 0.75 of pixel 0. Output 1 is position 4: 0.75 of pixel 0 plus 0.25 of
    // pixel 1. These are the half-pixel bilinear weights.
    const float taps[4] = {0.25f, 0.75f, 0.75f, 0.25f};
    for (int64_t c = 0; c < channels; ++c) {
        for (float ty : taps) {
            for (float tx : taps) {
                kernel->add_float_data(ty * tx);
            }
        }
    }
    onnx::NodeProto* up =
        AddNode(graph, "ConvTranspose", {current, prefix + "kernel"}, prefix + "transposed");
    AddInts(up, "strides", {2, 2});
    AddInts(up, "kernel_shape", {4, 4});
    onnx::AttributeProto* group = up->add_attribute();
    group->set_name("group");
    group->set_type(onnx::AttributeProto::INT);
    group->set_i(channels);
    // A padded length n + 2 leaves the transposed convolution as 2(n + 1) + 4 = 2n + 6, so cutting
    // 3 from each end gives 2n: 4 becomes 6, then 14, then 8.
    AddInt64s(graph, prefix + "crop_start", {3, 3});
    AddInt64s(graph, prefix + "crop_end", {-3, -3});
    AddInt64s(graph, prefix + "crop_axes", {2, 3});
    onnx::NodeProto* crop = AddNode(
        graph, "Slice",
        {up->output(0), prefix + "crop_start", prefix + "crop_end", prefix + "crop_axes"}, out);
    // The output keeps the replaced Resize's value name, which later nodes read; only the node's
    // own name gets the prefix.
    crop->set_name(prefix + "crop");
}

}  // namespace

// The rewrite succeeds or fails as a whole: if a Resize's input comes from no Conv with a known
// channel count, or there is no Resize, the given model is returned unchanged. Nodes are picked by
// op type alone, so the caller must ensure that each Resize is a bilinear 2x one.
onnx::ModelProto WithTransposedUpsampling(const onnx::ModelProto& model, std::string* why) {
    onnx::ModelProto rewritten = model;
    onnx::GraphProto* graph = rewritten.mutable_graph();
    // Inputs, outputs and initializers stay. The loop refills the nodes in their old order, with
    // each replacement in its Resize's place, which keeps the topological order.
    graph->clear_node();
    int count = 0;
    for (const onnx::NodeProto& node : model.graph().node()) {
        if (node.op_type() != "Resize") {
            *graph->add_node() = node;
            continue;
        }
        const int64_t channels = ConvChannels(model.graph(), node.input(0));
        if (channels < 1) {
            *why = "Resize " + node.name() + " does not follow a Conv";
            return model;
        }
        // The counter gives each replacement its own prefix, up0_, up1_ and so on, so their
        // tensors and values do not collide.
        AppendTransposedUpsampling(graph, "up" + std::to_string(count++) + "_", node.input(0),
                                   node.output(0), channels);
    }
    if (count == 0) {
        *why = "no Resize to rewrite";
        return model;
    }
    // The Resizes' region of interest and scales, read by nothing now.
    std::set<std::string> read;
    // Gathered after the replacements, so a tensor that a remaining node still reads is kept.
    for (const onnx::NodeProto& node : graph->node()) {
        read.insert(node.input().begin(), node.input().end());
    }
    onnx::GraphProto kept = *graph;
    kept.clear_node();
    kept.clear_initializer();
    for (const onnx::NodeProto& node : graph->node()) {
        if (node.op_type() != "Constant" || read.count(node.output(0)) > 0) {
            *kept.add_node() = node;
        }
    }
    for (const onnx::TensorProto& t : graph->initializer()) {
        if (read.count(t.name()) > 0) {
            *kept.add_initializer() = t;
        }
    }
    *graph = kept;
    why->clear();
    return rewritten;
}

onnx::ModelProto IdentityModelProto(int height, int width) {
    return OneNodeModel("identity", "Identity", height, width);
}

onnx::ModelProto Conv3x3ModelProto(int height, int width, const float weights[9]) {
    onnx::ModelProto model = OneNodeModel("conv3x3", "Conv", height, width);
    onnx::GraphProto* graph = model.mutable_graph();
    onnx::NodeProto* node = graph->mutable_node(0);
    // Conv takes the weight as its second input; with no third input there is no bias.
    node->add_input("conv_weight");
    AddInts(node, "kernel_shape", {3, 3});
    // One row or column of zeros on each side keeps the size: (H + 2 - 3) / 1 + 1 = H, matching
    // the output declared by OneNodeModel.
    AddInts(node, "pads", {1, 1, 1, 1});
    AddInts(node, "strides", {1, 1});
    onnx::TensorProto* w = graph->add_initializer();
    w->set_name("conv_weight");
    w->set_data_type(onnx::TensorProto::FLOAT);
    for (int64_t d : {1, 1, 3, 3}) {
        w->add_dims(d);
    }
    for (int i = 0; i < 9; ++i) {
        w->add_float_data(weights[i]);
    }
    return model;
}

onnx::ModelProto Upscale2xModelProto(int height, int width, bool roiAsConstant) {
    onnx::ModelProto model = OneNodeModel("upscale2x", "Resize", height, width);
    onnx::GraphProto* graph = model.mutable_graph();
    onnx::NodeProto* node = graph->mutable_node(0);
    // Resize expects data, region of interest and scales in this order. The half_pixel mode does
    // not use the region, but its slot must be filled for the scales to come third.
    node->add_input("resize_roi");
    node->add_input("resize_scales");
    for (const char* name : {"mode", "coordinate_transformation_mode"}) {
        onnx::AttributeProto* a = node->add_attribute();
        a->set_name(name);
        a->set_type(onnx::AttributeProto::STRING);
        a->set_s(std::string(name) == "mode" ? "linear" : "half_pixel");
    }
    onnx::TensorProto roi;
    roi.set_name("resize_roi");
    roi.set_data_type(onnx::TensorProto::FLOAT);
    roi.add_dims(0);
    if (roiAsConstant) {
        onnx::NodeProto* constant = graph->add_node();
        constant->set_name("roi");
        constant->set_op_type("Constant");
        constant->add_output("resize_roi");
        onnx::AttributeProto* value = constant->add_attribute();
        value->set_name("value");
        value->set_type(onnx::AttributeProto::TENSOR);
        *value->mutable_t() = roi;
        // Nodes in topological order: the constant first.
        graph->mutable_node()->SwapElements(0, 1);
    } else {
        *graph->add_initializer() = roi;
    }
    onnx::TensorProto* scales = graph->add_initializer();
    scales->set_name("resize_scales");
    scales->set_data_type(onnx::TensorProto::FLOAT);
    scales->add_dims(4);
    // One factor per axis in N, C, H, W order: batch and channels stay, height and width double.
    for (float s : {1.0f, 1.0f, 2.0f, 2.0f}) {
        scales->add_float_data(s);
    }
    // OneNodeModel declared the output at the input's size. It is cleared first because
    // SetFloatTensor appends dims; a 64 x 48 input then declares a 128 x 96 output.
    graph->mutable_output(0)->Clear();
    SetFloatTensor(graph->mutable_output(0), kOutput, 2 * height, 2 * width);
    return model;
}

// An empty result means that serialization failed.
std::vector<uint8_t> Serialize(const onnx::ModelProto& model) {
    std::vector<uint8_t> bytes(model.ByteSizeLong());
    if (!bytes.empty() && !model.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        bytes.clear();
    }
    return bytes;
}

std::vector<uint8_t> IdentityModel(int height, int width) {
    return Serialize(IdentityModelProto(height, width));
}

std::vector<uint8_t> Conv3x3Model(int height, int width, const float weights[9]) {
    return Serialize(Conv3x3ModelProto(height, width, weights));
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Buffered data may reach the disk only at fclose, so its result counts as much as fwrite's.
    // The file is closed even after a short write, and a partial file is left in place.
    const bool closed = std::fclose(f) == 0;
    return written == bytes.size() && closed;
}

}  // namespace onnxw
