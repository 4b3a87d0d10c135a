// Python bindings of the library's own steps for the moon model's data and
// evaluation scripts: the plane scaler and soft moon mask that make training
// pairs exactly as a frame reaches the network, a whole frame through
// LorvanAlgoProcess with the host simulator, and one float run through the
// runtime stand-in.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_camera.h"
#include "imaging/dil_max.h"
#include "imaging/gaussian_blur.h"
#include "imaging/image_scale.h"
#include "lorvan_algo.h"
#include "model/model_contract.h"
#include "pipeline/moon_mask.h"
#include "runtime/host_memory.h"
#include "zr_nn_records.h"

namespace py = pybind11;

namespace {

using U8 = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;
using F32 = py::array_t<float, py::array::c_style | py::array::forcecast>;

void CheckPlane(const py::buffer_info& b, const char* what) {
    if (b.ndim != 2 || b.shape[0] < 1 || b.shape[1] < 1) {
        throw std::invalid_argument(std::string(what) + ": expected a 2-D array");
    }
}

U8 Scale(U8 plane, int width, int height) {
    const py::buffer_info b = plane.request();
    CheckPlane(b, "scale");
    U8 out({height, width});
    const int rc = lorvan::ImageScaleLanczosFixedMono(
        static_cast<const uint8_t*>(b.ptr), static_cast<int>(b.shape[1]),
        static_cast<int>(b.shape[0]), out.mutable_data(), width, height, width);
    if (rc != 0)
        throw std::runtime_error("ImageScaleLanczosFixedMono failed");
    return out;
}

// The 7 x 7 maximum the fusion flag applies to the square before the network.
U8 DilateSquare(U8 plane) {
    const py::buffer_info b = plane.request();
    CheckPlane(b, "dil_max");
    const int h = static_cast<int>(b.shape[0]), w = static_cast<int>(b.shape[1]);
    U8 out({h, w});
    std::memcpy(out.mutable_data(), b.ptr, static_cast<size_t>(w) * h);
    if (lorvan::DilMax(out.data(), out.mutable_data(), w, h, w, 3) != 0)
        throw std::runtime_error("DilMax failed");
    return out;
}

// The merge's soft mask of a rectangle's luma, 0..255.
U8 SoftMask(U8 luma) {
    const py::buffer_info b = luma.request();
    CheckPlane(b, "soft_mask");
    const int h = static_cast<int>(b.shape[0]), w = static_cast<int>(b.shape[1]);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
    if (!lorvan::MoonMask(static_cast<const uint8_t*>(b.ptr), mask.data(), w, h)) {
        throw std::runtime_error("MoonMask failed");
    }
    U8 out({h, w});
    if (lorvan::GaussianBlurSmallKernel(mask.data(), out.mutable_data(), w, h, 11, 11.0f) != 0) {
        throw std::runtime_error("GaussianBlurSmallKernel failed");
    }
    return out;
}

// One NV12 frame (stride = width) through the exported entry points; returns
// (result code, destination frame).
py::tuple Process(U8 frame, int width, int height, int left, int top, int roiWidth, int roiHeight,
                  bool fusion) {
    const py::buffer_info b = frame.request();
    const uint32_t span = static_cast<uint32_t>(width) * (3 * height / 2);
    if (b.size != static_cast<py::ssize_t>(span)) {
        throw std::invalid_argument("process: frame size differs from width * height * 3 / 2");
    }
    hostsim::Frame src(span), dst(span);
    std::memcpy(src.data(), b.ptr, span);
    LorvanAlgoInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = hostsim::Allocator();
    void* handle = nullptr;
    int32_t rc = LorvanAlgoInit(&handle, &init, sizeof(init));
    if (rc != RC_OK)
        throw std::runtime_error("LorvanAlgoInit failed");
    const hostsim::FrameLayout layout{width, height, width};
    LorvanAlgoProcessParam p =
        hostsim::ProcessParamFor(src, layout, dst, layout, left, top, roiWidth, roiHeight, fusion);
    rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    LorvanAlgoDeinit(&handle);
    U8 out(static_cast<py::ssize_t>(span));
    std::memcpy(out.mutable_data(), dst.data(), span);
    return py::make_tuple(rc, out);
}

// The model bytes run once by the runtime stand-in on a float square
// input (the working square, or another side for tests), float output returned: for comparing the
// stand-in with training.
F32 StandInRun(py::bytes model, F32 input) {
    const std::string bytes = model;
    const py::buffer_info b = input.request();
    CheckPlane(b, "standin_run");
    const uint32_t h = static_cast<uint32_t>(b.shape[0]), w = static_cast<uint32_t>(b.shape[1]);
    const ModelManagerConfig mc = ZrNNManagerConfig();
    const TensorBufferConfig in = ZrNNTensorConfig(1, h, w, lorvan::contract::kInputName);
    const TensorBufferConfig out = ZrNNTensorConfig(1, h, w, lorvan::contract::kOutputName);
    const TensorBufferConfig* ins[] = {&in};
    const TensorBufferConfig* outs[] = {&out};
    const ModelLoadInfo info =
        ZrNNLoadInfo("lorvan", bytes.data(), static_cast<uint32_t>(bytes.size()), ins, outs);

    NNModelManager* m = NNModelManagerCreateWithConfig(&mc);
    NNTensorBuffer* ti = m ? NNTensorBufferCreateWithConfig(m, &in) : nullptr;
    NNTensorBuffer* to = m ? NNTensorBufferCreateWithConfig(m, &out) : nullptr;
    std::string error;
    F32 result({static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w)});
    if (m == nullptr || ti == nullptr || to == nullptr) {
        error = "stand-in: no manager or tensors";
    } else if (NNModelLoadFromBuffer(m, &info, 1) != 0) {
        error = "stand-in: model load failed";
    } else {
        float* pi = static_cast<float*>(NNTensorBufferGetData(ti));
        float* po = static_cast<float*>(NNTensorBufferGetData(to));
        std::memcpy(pi, b.ptr, sizeof(float) * w * h);
        NNTensorBuffer* ia[] = {ti};
        NNTensorBuffer* oa[] = {to};
        if (NNModelRun(m, "lorvan", ia, 1, oa, 1, 1000) != 0) {
            error = "stand-in: run failed";
        } else {
            std::memcpy(result.mutable_data(), po, sizeof(float) * w * h);
        }
    }
    if (to)
        NNTensorBufferDestroy(to);
    if (ti)
        NNTensorBufferDestroy(ti);
    if (m) {
        NNModelUnload(m);
        NNModelManagerDestroy(m);
    }
    if (!error.empty())
        throw std::runtime_error(error);
    return result;
}

}  // namespace

PYBIND11_MODULE(lorvan_moon, m) {
    m.doc() = "The library's own scaler, soft mask, frame path and runtime stand-in";
    // The primitives take their buffers from the host allocator.
    lorvan::SetMemAllocator(hostsim::Allocator());
    m.def("scale", &Scale, py::arg("plane"), py::arg("width"), py::arg("height"));
    m.def("soft_mask", &SoftMask, py::arg("luma"));
    m.def("process", &Process, py::arg("frame"), py::arg("width"), py::arg("height"),
          py::arg("left"), py::arg("top"), py::arg("roi_width"), py::arg("roi_height"),
          py::arg("fusion") = false);
    m.def("dil_max", &DilateSquare, py::arg("plane"));
    m.def("standin_run", &StandInRun, py::arg("model"), py::arg("input"));
}
