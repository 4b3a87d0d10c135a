// The frame's stage chain: crop and scale to the working square, optional
// dilation, the model, back to the ROI's size, mask, merge and paste.
// Error lines of this file name lorvan_pipeline.cpp: hosts filter on it and tests pin it.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include <cstring>

#include "imaging/crop_resize.h"
#include "imaging/dil_max.h"
#include "imaging/gaussian_blur.h"
#include "imaging/merge_gauss.h"
#include "imaging/nv12_blending.h"
#include "model/ai_lorvan.h"
#include "model/model_contract.h"
#include "pipeline/lorvan_handle.h"
#include "pipeline/moon_mask.h"
#include "runtime/dump_file.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr int kSquare = contract::kSquareSide;
using contract::kResizeBufferBytes;  // hosts see this size
using contract::kSquareChromaBytes;
using contract::kSquareLumaBytes;
using contract::kSquareNv12Bytes;
constexpr int kDilationRadius = 3;
constexpr int kGaussKernelSize = 11;
constexpr float kGaussSigma = 11.0f;

// Working buffers of one frame, declared in creation order so that scope exit
// releases them in reverse: gauss, mask, mergeYuv, srYuv, modelOutput,
// srcOnlyYResize, crop, srcYuvResize.
// Hosts see these requests, their order and their sizes (mask and gauss take
// a whole NV12 ROI): keep them as they are (CONTRIBUTING.md).
struct FrameBuffers {
    UniqueBuffer<uint8_t> srcYuvResize{nullptr, nullptr};
    UniqueBuffer<uint8_t> crop{nullptr, nullptr};
    UniqueBuffer<uint8_t> srcOnlyYResize{nullptr, nullptr};
    UniqueBuffer<uint8_t> modelOutput{nullptr, nullptr};
    UniqueBuffer<uint8_t> srYuv{nullptr, nullptr};
    UniqueBuffer<uint8_t> mergeYuv{nullptr, nullptr};
    UniqueBuffer<uint8_t> mask{nullptr, nullptr};
    UniqueBuffer<uint8_t> gauss{nullptr, nullptr};
};

struct ChainContext {
    LorvanAlgoHandle* handle;
    Roi roi;
    bool dumpOut;
    int roiNv12Bytes;  // 0 when W x H x 3 / 2 does not fit in 32 bits
    FrameBuffers buffers;
    // The crop as the scaler reads it: its luma, which the mask and the merge
    // read again, copied into the crop; its chroma, read once, where it lies
    // in the source frame (nothing writes the source during the chain), and
    // copied only for the crop's dump.
    Nv12View cropView;
    // The super-resolved square as the scaler reads it: the model's luma and
    // the square's chroma, each where it lies.
    Nv12View srView;
};

int RoiNv12Bytes(const Roi& roi) {
    const int64_t bytes = static_cast<int64_t>(roi.width) * roi.height * 3 / 2;
    return bytes <= INT32_MAX ? static_cast<int>(bytes) : 0;
}

// A result of a stage: carry on, or end the call with `code`.
struct StageResult {
    bool proceed;
    int32_t code;
};

constexpr StageResult kProceed{true, RC_OK};
StageResult Stop(int32_t code) { return StageResult{false, code}; }

StageResult CropAndResize(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    const LorvanAlgoProcessParam& p = c.handle->algoProcessParam;
    b.srcYuvResize = MakeUniquePtr<uint8_t>(kResizeBufferBytes);
    if (b.srcYuvResize.get() == nullptr) {
        LOGE_FN("LorvanAlgoProcess", "malloc yuvResizeResultUptr error ");
        return Stop(RC_NullPointer);
    }
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "srcYuvResizeBuf :%p",
            static_cast<void*>(b.srcYuvResize.get()));
    const StageClock start = ReadStageClock();
    const Roi& roi = c.roi;
    b.crop = MakeUniquePtr<uint8_t>(c.roiNv12Bytes);
    if (b.crop.get() == nullptr) {
        LOGE_FN("LorvanAlgoProcess", "malloc cropUptr error ");
        return Stop(RC_NullPointer);
    }
    const uint8_t* src = static_cast<const uint8_t*>(p.srcIbuf->get_va(p.srcIbuf));
    const CropRegion region{roi.left, roi.top, roi.width, roi.height};
    const bool cropped = CheckCropRegion(src, p.srcWidth, p.srcHeight, p.srcStride, region,
                                         b.crop.get(), roi.width) == 0 &&
                         (c.dumpOut ? CopyCropRegion(src, p.srcWidth, p.srcHeight, p.srcStride,
                                                     region, b.crop.get(), roi.width)
                                    : CopyCropLuma(src, p.srcHeight, p.srcStride, region,
                                                   b.crop.get(), roi.width)) == 0;
    if (!cropped) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "cropYuv error");
        return Stop(RC_NullPointer);
    }
    const Nv12View inFrame = CropRegionView(src, p.srcHeight, p.srcStride, region);
    c.cropView = Nv12View{b.crop.get(), roi.width, inFrame.chroma, inFrame.chromaStride};
    if (c.dumpOut) {
        DumpNv12("%s%s_lorvan_cropYuv_w%d_h%d_s%d.yuv", b.crop.get(), roi.width, roi.height,
                 roi.width, roi.height);
    }
    if (ResizeViewToDstYUV(c.cropView, roi.width, roi.height, b.srcYuvResize.get(), kSquare,
                           kSquare, kSquare) != 0) {
        LOGE_FN("LorvanAlgoProcess", "ResizeToDstYUV error ");
        return Stop(RC_Failed);
    }
    if (c.dumpOut) {
        DumpNv12("%s%s_lorvan_Resize_yuv420_w%d_h%d_s%d.yuv", b.srcYuvResize.get(), kSquare,
                 kSquare, kSquare, kSquare);
    }
    LogStageTime("CropAndResize", start);
    return kProceed;
}

StageResult LumaSquare(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    b.srcOnlyYResize = MakeUniquePtr<uint8_t>(kSquareLumaBytes);
    if (b.srcOnlyYResize.get() == nullptr) {
        LOGE_FN("LorvanAlgoProcess", "malloc srcOnlyYResizeUptr error ");
        return Stop(RC_NullPointer);
    }
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "srcOnlyYResizeBuf :%p",
            static_cast<void*>(b.srcOnlyYResize.get()));
    if (memcpy_s(b.srcOnlyYResize.get(), kSquareLumaBytes, b.srcYuvResize.get(),
                 kSquareLumaBytes) != 0) {
        LOGE_FN("LorvanAlgoProcess", "memcpy_s srcOnlyYResizeBuf error");
        return Stop(-1);
    }
    if (c.dumpOut) {
        DumpPlane("%s%s_lorvan_OnlyY_yuv420_w%d_h%d_s%d.yuv", b.srcOnlyYResize.get(), kSquare,
                  kSquare, kSquare);
    }
    return kProceed;
}

StageResult InputDilation(ChainContext& c) {
    if (c.handle->algoProcessParam.is_successful_fusion_processed == 0) {
        return kProceed;
    }
    uint8_t* square = c.buffers.srcOnlyYResize.get();
    const StageClock start = ReadStageClock();
    const int r = DilMax(square, square, kSquare, kSquare, kSquare, kDilationRadius);
    if (r != 0) {
        // The text hosts know, though DilMax wrote it (CONTRIBUTING.md).
        LOGE_FN("LorvanAlgoProcess", "Erosion_Dilation_Function_opt dilation is failed. ret:%d", r);
        // The frame was not enhanced; the host must be able to tell.
        return Stop(RC_Failed);
    }
    LogStageTime("InputDilation", start);
    if (c.dumpOut) {
        DumpPlane("%s%s_lorvan_OnlyYDilation_yuv420_w%d_h%d_s%d.yuv", square, kSquare, kSquare,
                  kSquare);
    }
    return kProceed;
}

StageResult RunModel(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    const StageClock start = ReadStageClock();
    b.modelOutput = MakeUniquePtr<uint8_t>(kSquareLumaBytes);
    if (b.modelOutput.get() == nullptr) {
        LOGE_FN("LorvanAlgoProcess", "malloc rgbUptr error ");
        return Stop(RC_NullPointer);
    }
    const int r = AiLorvanFloat(b.srcOnlyYResize.get(), b.modelOutput.get(), kSquare, kSquare, 1);
    if (r != 0) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "AiLorvan failed, ret=%d", -1);
        return Stop(-1);
    }
    LogStageTime("AiLorvanFloat", start);
    if (c.dumpOut) {
        DumpPlane("%s%s_lorvan_AiLorvan_w%d_h%d_s%d.yuv", b.modelOutput.get(), kSquare, kSquare,
                  kSquare);
    }
    return kProceed;
}

StageResult SuperResolvedSquare(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    b.srYuv = MakeUniquePtr<uint8_t>(kSquareNv12Bytes);
    if (b.srYuv.get() == nullptr) {
        LOGE_FN("LorvanAlgoProcess", "malloc srYuvUptr error");
        return Stop(RC_NullPointer);
    }
    // Only the luma is super-resolved; the chroma is the square's own. The
    // scaler reads both where they lie, so the square is put together only
    // for its dump.
    c.srView =
        Nv12View{b.modelOutput.get(), kSquare, b.srcYuvResize.get() + kSquareLumaBytes, kSquare};
    if (!c.dumpOut) {
        return kProceed;
    }
    if (memcpy_s(b.srYuv.get(), kSquareLumaBytes, b.modelOutput.get(), kSquareLumaBytes) != 0) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "memcpy_s error! ");
        return Stop(-1);
    }
    std::memcpy(b.srYuv.get() + kSquareLumaBytes, b.srcYuvResize.get() + kSquareLumaBytes,
                kSquareChromaBytes);
    DumpNv12("%s%s_lorvan_srYuv_w%d_h%d_s%d.yuv", b.srYuv.get(), kSquare, kSquare, kSquare,
             kSquare);
    return kProceed;
}

StageResult ResizeBack(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    const Roi& roi = c.roi;
    const StageClock start = ReadStageClock();
    b.mergeYuv = MakeUniquePtr<uint8_t>(c.roiNv12Bytes);
    if (b.mergeYuv.get() == nullptr) {
        // One text for mergeYuv, mask and gauss, as hosts know it (CONTRIBUTING.md).
        LOGE_FN("LorvanAlgoProcess", "malloc rgbResizeUptr error");
        return Stop(RC_NullPointer);
    }
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "roiWidth:%d, roiHeight:%d, mergeYuvBuffer:%p",
            roi.width, roi.height, static_cast<void*>(b.mergeYuv.get()));
    if (ResizeViewToDstYUV(c.srView, kSquare, kSquare, b.mergeYuv.get(), roi.width, roi.height,
                           roi.width) != 0) {
        LOGE_FN("LorvanAlgoProcess", "ResizeToDstYUV error ");
        return Stop(RC_Failed);
    }
    if (c.dumpOut) {
        DumpNv12("%s%s_lorvan_AiSr--Resize_yuv420_w%d_h%d_s%d.yuv", b.mergeYuv.get(), roi.width,
                 roi.height, roi.width, roi.height);
    }
    LogStageTime("ResizeToDstYUV", start);
    return kProceed;
}

// The merge of the soft mask's rows into the super-resolved luma.
struct MergeRows {
    const uint8_t* cropLuma;
    uint8_t* mergeLuma;
    int width;
};

void MergeRow(void* context, int y, const uint8_t* gaussRow) {
    const MergeRows& m = *static_cast<const MergeRows*>(context);
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * m.width;
    MergeGaussLuma(m.cropLuma + row, gaussRow, m.mergeLuma + row, m.width);
}

StageResult MaskAndMerge(ChainContext& c) {
    FrameBuffers& b = c.buffers;
    const int w = c.roi.width;
    const int h = c.roi.height;
    const StageClock start = ReadStageClock();
    b.mask = MakeUniquePtr<uint8_t>(c.roiNv12Bytes);
    if (b.mask.get() == nullptr) {
        // One text for mergeYuv, mask and gauss, as hosts know it (CONTRIBUTING.md).
        LOGE_FN("LorvanAlgoProcess", "malloc rgbResizeUptr error");
        return Stop(RC_NullPointer);
    }
    if (!MoonMask(b.crop.get(), b.mask.get(), w, h)) {
        LOGE_FN("LorvanAlgoProcess", "MoonMask error");
        return Stop(RC_Failed);
    }
    if (c.dumpOut) {
        DumpPlane("%s%s_lorvan_Binarization_w%d_h%d_s%d.yuv", b.mask.get(), w, h, w);
    }
    b.gauss = MakeUniquePtr<uint8_t>(c.roiNv12Bytes);
    if (b.gauss.get() == nullptr) {
        // One text for mergeYuv, mask and gauss, as hosts know it (CONTRIBUTING.md).
        LOGE_FN("LorvanAlgoProcess", "malloc rgbResizeUptr error");
        return Stop(RC_NullPointer);
    }
    // Each soft-mask row is merged as soon as the blur finishes it; the whole
    // soft mask is kept only for its dump.
    MergeRows merge{b.crop.get(), b.mergeYuv.get(), w};
    if (GaussianBlurSmallKernel(b.mask.get(), b.gauss.get(), w, h, kGaussKernelSize, kGaussSigma,
                                BlurRowSink{MergeRow, &merge}, c.dumpOut) != 0) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "maskGaussFlg error");
        return Stop(RC_Failed);
    }
    if (c.dumpOut) {
        DumpPlane("%s%s_lorvan_GaussianBlurBinarization_w%d_h%d_s%d.yuv", b.gauss.get(), w, h, w);
        DumpPlane("%s%s_lorvan_mergeGaussYuvBuffer_w%d_h%d_s%d.yuv", b.mergeYuv.get(), w, h, w);
    }
    LogStageTime("Binarization_MASK", start);
    return kProceed;
}

StageResult Paste(ChainContext& c) {
    const LorvanAlgoProcessParam& p = c.handle->algoProcessParam;
    const Roi& roi = c.roi;
    uint8_t* dst = static_cast<uint8_t*>(p.dstIbuf->get_va(p.dstIbuf));
    const int32_t roiRect[4] = {roi.left, roi.top, roi.left + roi.width, roi.top + roi.height};
    const int dstHeight = static_cast<int32_t>(p.dstHeight);
    const int dstStride = static_cast<int32_t>(p.dstStride);
    if (YuvNv12Blending(dst, 0, dstHeight, dstStride, c.buffers.mergeYuv.get(), roi.width,
                        roi.height, roi.width, roiRect) != 0) {
        LOGE_FN("LorvanAlgoProcess", "YuvNv12Blending error ");
        return Stop(RC_Failed);
    }
    if (c.dumpOut) {
        DumpNv12("%s%s_lorvan_dstResult_w%d_h%d_s%d.yuv", dst, static_cast<int32_t>(p.dstWidth),
                 dstHeight, dstStride, dstHeight);
    }
    return kProceed;
}

}  // namespace

int32_t RunStageChain(LorvanAlgoHandle* handle, const Roi& roi, const StageClock& callStart) {
    ChainContext context{handle,
                         roi,
                         handle->dumpOut.value,
                         RoiNv12Bytes(roi),
                         FrameBuffers{},
                         Nv12View{nullptr, 0, nullptr, 0},
                         Nv12View{nullptr, 0, nullptr, 0}};
    using Stage = StageResult (*)(ChainContext&);
    const Stage stages[] = {CropAndResize,       LumaSquare, InputDilation, RunModel,
                            SuperResolvedSquare, ResizeBack, MaskAndMerge,  Paste};
    for (Stage stage : stages) {
        const StageResult result = stage(context);
        if (!result.proceed) {
            return result.code;
        }
    }
    LogStageTime("LorvanAlgoProcess", callStart);
    return RC_OK;
}

}  // namespace lorvan
