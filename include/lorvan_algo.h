/*
 * liblorvan: moon enhancement for NV12 camera frames.
 *
 * The host calls LorvanAlgoInit once, LorvanAlgoProcess once per frame and
 * LorvanAlgoDeinit to destroy the handle. Records are packed little-endian
 * binary interfaces; the caller passes their size and the library checks it.
 */
#ifndef LORVAN_ALGO_H
#define LORVAN_ALGO_H

#include <stddef.h>
#include <stdint.h>

#include "lorvan_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the three exported functions; C++ gets its own cast, so
 * that -Wold-style-cast stays quiet. */
#ifdef __cplusplus
#define LORVAN_RESULT_CODE(value) (static_cast<int32_t>(value))
#else
#define LORVAN_RESULT_CODE(value) ((int32_t)(value))
#endif
#define RC_OK LORVAN_RESULT_CODE(0)
#define RC_Failed LORVAN_RESULT_CODE(0x80000000u)
#define RC_NullPointer LORVAN_RESULT_CODE(0x80000002u)
#define RC_InvalidArgument LORVAN_RESULT_CODE(0x80000007u)
/* -1 is returned when the rounded moon rectangle is empty, a working copy
 * failed or the model failed. */

/* The hosts' layouts, byte for byte: the asserts below hold every offset. */
#pragma pack(push, 1)

typedef struct LorvanAlgoInitParam {
    const char* configPath;                    /* must not be null; only stored */
    const char* auxString;                     /* may be null; only stored */
    uint32_t auxValue;                         /* only stored */
    const zra_algo_mem_allocator_t* allocator; /* must not be null */
    uint8_t reserved[512];                     /* host-defined, never read */
} LorvanAlgoInitParam;

typedef struct LorvanAlgoProcessParam {
    uint32_t algoType;
    uint8_t reserved0[4];
    int32_t refFrameIndex;
    int32_t cameraId;
    int32_t iso;
    int32_t expo;
    ibuf_t* srcIbuf;
    uint32_t srcSize;
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t srcStride;
    int32_t srcScanline; /* luma rows reserved; only the source dump uses it */
    uint8_t reserved1[12];
    void* metaData;
    uint8_t reserved2[4];
    int32_t moonPositionLeft;
    int32_t moonPositionTop;
    int32_t moonPositionWidth;
    int32_t moonPositionHeight;
    uint8_t is_successful_fusion_processed; /* non-zero: dilate the luma first */
    ibuf_t* dstIbuf;
    int64_t dstWidth;  /* low 32 bits used */
    int64_t dstHeight; /* low 32 bits used */
    int64_t dstStride; /* low 32 bits used */
    uint64_t dstSize;
    uint8_t reserved3[16];
    uint8_t reserved4[447];
} LorvanAlgoProcessParam;

#pragma pack(pop)

/* Compile-time checks in every C and C++ standard: the language's own from
 * C11 and C++11, before them an array type whose size is negative when the
 * check fails. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define LORVAN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define LORVAN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define LORVAN_JOIN_NAME2(a, b) a##b
#define LORVAN_JOIN_NAME(a, b) LORVAN_JOIN_NAME2(a, b)
#define LORVAN_STATIC_ASSERT(cond, msg) \
    typedef char LORVAN_JOIN_NAME(lorvan_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

LORVAN_STATIC_ASSERT(sizeof(LorvanAlgoInitParam) == 540, "init record is 540 bytes");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoInitParam, configPath) == 0, "configPath at 0");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoInitParam, auxString) == 8, "auxString at 8");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoInitParam, auxValue) == 16, "auxValue at 16");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoInitParam, allocator) == 20, "allocator at 20");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoInitParam, reserved) == 28, "reserved at 28");

LORVAN_STATIC_ASSERT(sizeof(LorvanAlgoProcessParam) == 596, "process record is 596 bytes");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, algoType) == 0, "algoType at 0");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, refFrameIndex) == 8, "refFrameIndex at 8");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, cameraId) == 12, "cameraId at 12");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, iso) == 16, "iso at 16");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, expo) == 20, "expo at 20");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcIbuf) == 24, "srcIbuf at 24");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcSize) == 32, "srcSize at 32");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcWidth) == 36, "srcWidth at 36");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcHeight) == 40, "srcHeight at 40");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcStride) == 44, "srcStride at 44");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, srcScanline) == 48, "srcScanline at 48");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, metaData) == 64, "metaData at 64");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, moonPositionLeft) == 76, "left at 76");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, moonPositionTop) == 80, "top at 80");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, moonPositionWidth) == 84, "width at 84");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, moonPositionHeight) == 88, "height at 88");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, is_successful_fusion_processed) == 92,
                     "fusion flag at 92");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, dstIbuf) == 93, "dstIbuf at 93");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, dstWidth) == 101, "dstWidth at 101");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, dstHeight) == 109, "dstHeight at 109");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, dstStride) == 117, "dstStride at 117");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, dstSize) == 125, "dstSize at 125");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, reserved3) == 133, "reserved3 at 133");
LORVAN_STATIC_ASSERT(offsetof(LorvanAlgoProcessParam, reserved4) == 149, "reserved4 at 149");

/* Creates a handle into *handle. paramSize must be sizeof(LorvanAlgoInitParam). */
int32_t LorvanAlgoInit(void** handle, const LorvanAlgoInitParam* param, uint64_t paramSize);

/* Enhances one frame. The call may correct the moon rectangle in *param.
 * paramSize must be sizeof(LorvanAlgoProcessParam). */
int32_t LorvanAlgoProcess(void* handle, LorvanAlgoProcessParam* param, uint64_t paramSize);

/* Destroys *handle and sets it to null. */
int32_t LorvanAlgoDeinit(void** handle);

#ifdef __cplusplus
}
#endif

#endif /* LORVAN_ALGO_H */
