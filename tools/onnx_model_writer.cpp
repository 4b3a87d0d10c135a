#include "onnx_model_writer.h"

#include <cstdio>

namespace onnxw {
namespace {

constexpr int64_t kIrVersion = 7;
constexpr int64_t kOpsetVersion = 11;

void SetFloatTensor(onnx::ValueInfoProto* info, const std::string& name, int height, int width) {
    info->set_name(name);
    onnx::TypeProto_Tensor* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (int64_t d : {int64_t{1}, int64_t{1}, int64_t{height}, int64_t{width}}) {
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

// One node from "Placeholder" to "output" in a graph with both declared.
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
    node->add_input("Placeholder");
    node->add_output("output");
    SetFloatTensor(graph->add_input(), "Placeholder", height, width);
    SetFloatTensor(graph->add_output(), "output", height, width);
    return model;
}

}  // namespace

onnx::ModelProto IdentityModelProto(int height, int width) {
    return OneNodeModel("identity", "Identity", height, width);
}

onnx::ModelProto Conv3x3ModelProto(int height, int width, const float weights[9]) {
    onnx::ModelProto model = OneNodeModel("conv3x3", "Conv", height, width);
    onnx::GraphProto* graph = model.mutable_graph();
    onnx::NodeProto* node = graph->mutable_node(0);
    node->add_input("conv_weight");
    AddInts(node, "kernel_shape", {3, 3});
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
    for (float s : {1.0f, 1.0f, 2.0f, 2.0f}) {
        scales->add_float_data(s);
    }
    graph->mutable_output(0)->Clear();
    SetFloatTensor(graph->mutable_output(0), "output", 2 * height, 2 * width);
    return model;
}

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
    const bool closed = std::fclose(f) == 0;
    return written == bytes.size() && closed;
}

}  // namespace onnxw
