/* A host written in plain C: the public headers compile as C11 and the
 * README's integration sequence links against the shared library. */
#include <stddef.h>

#include "lorvan_algo.h"

int32_t EnhanceOneFrame(const zra_algo_mem_allocator_t* hostAllocator, ibuf_t* srcDescriptor,
                        ibuf_t* dstDescriptor, int32_t w, int32_t h, int32_t stride);

/* Returns the init code if that step fails, with no handle to close; otherwise the process code,
   kept in rc across the deinit that follows in success and failure alike. */
int32_t EnhanceOneFrame(const zra_algo_mem_allocator_t* hostAllocator, ibuf_t* srcDescriptor,
                        ibuf_t* dstDescriptor, int32_t w, int32_t h, int32_t stride) {
    LorvanAlgoInitParam init = {0};
    init.configPath = "/vendor/etc/camera/lorvan.xml";
    init.allocator = hostAllocator;
    void* handle = NULL;
    int32_t rc = LorvanAlgoInit(&handle, &init, sizeof(init));
    if (rc != RC_OK) {
        return rc;
    }
    /* NV12 adds half a plane of chroma: 128 by 96 needs 128 * 144 = 18432 bytes. */
    const uint32_t bytes = (uint32_t)stride * (uint32_t)(3 * h / 2);
    LorvanAlgoProcessParam p = {0};
    p.srcIbuf = srcDescriptor;
    p.srcSize = bytes;
    p.srcWidth = w;
    p.srcHeight = h;
    p.srcStride = stride;
    /* A scanline equal to the height puts the chroma directly after the luma. */
    p.srcScanline = h;
    p.dstIbuf = dstDescriptor;
    p.dstSize = bytes;
    p.dstWidth = w;
    p.dstHeight = h;
    p.dstStride = stride;
    /* The centred half of the frame, for 128 by 96 a 64 by 48 rectangle at (32, 24). */
    p.moonPositionLeft = w / 4;
    p.moonPositionTop = h / 4;
    p.moonPositionWidth = w / 2;
    p.moonPositionHeight = h / 2;
    rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    LorvanAlgoDeinit(&handle);
    return rc;
}
