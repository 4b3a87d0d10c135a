/* A small camera host in C: enhances the moon in one NV12 frame file with
 * liblorvan, the way a camera service calls it.
 *
 *   nv12_host IN.nv12 WIDTH HEIGHT LEFT,TOP,W,H OUT.nv12
 *
 * IN holds WIDTH x HEIGHT NV12 without row padding; OUT gets the result. The
 * library reads its model from the path it was built with. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lorvan/lorvan_algo.h>

/* Every buffer the library or the host uses is a block with its descriptor
 * at the front, so that get_ibuf finds a block by its data's address. */
typedef struct Block {
    ibuf_t ops; /* first, as the descriptor */
    struct Block* next;
    uint32_t size;
    void* data;
} Block;

static Block* g_blocks = NULL;

static void* BlockVa(ibuf_t* self) { return ((Block*)self)->data; }
static uint32_t BlockIova(ibuf_t* self) { return (uint32_t)(uintptr_t)((Block*)self)->data; }
static uint32_t BlockSize(ibuf_t* self) { return ((Block*)self)->size; }

static Block* NewBlock(uint32_t size) {
    Block* block = calloc(1, sizeof(Block));
    if (block == NULL)
        return NULL;
    block->data = malloc(size);
    if (block->data == NULL) {
        free(block);
        return NULL;
    }
    block->ops.get_va = BlockVa;
    block->ops.get_iova = BlockIova;
    block->ops.get_size = BlockSize;
    block->size = size;
    block->next = g_blocks;
    g_blocks = block;
    return block;
}

static void FreeBlock(void* data) {
    for (Block** at = &g_blocks; *at != NULL; at = &(*at)->next) {
        if ((*at)->data == data) {
            Block* block = *at;
            *at = block->next;
            free(block->data);
            free(block);
            return;
        }
    }
}

/* The allocator callbacks. The library calls them under its own lock. */
static void* HostMalloc(uint32_t size, const char* tag, malloc_param_v1* param) {
    (void)tag;
    (void)param;
    Block* block = NewBlock(size);
    return block != NULL ? block->data : NULL;
}

static void HostFree(void* address, const char* tag, malloc_param_v1* param) {
    (void)tag;
    (void)param;
    FreeBlock(address);
}

static ibuf_t* HostGetIbuf(void* address) {
    for (Block* block = g_blocks; block != NULL; block = block->next) {
        if (block->data == address)
            return &block->ops;
    }
    return NULL;
}

static const char* ResultName(int32_t rc) {
    switch (rc) {
        case RC_OK:
            return "RC_OK";
        case RC_Failed:
            return "RC_Failed";
        case RC_NullPointer:
            return "RC_NullPointer";
        case RC_InvalidArgument:
            return "RC_InvalidArgument";
        default:
            return "-1 (empty rectangle or model failure)";
    }
}

/* Reads the frame, runs it through the library, writes the result; returns
 * the exit status. */
static int Enhance(const char* inPath, const char* outPath, int width, int height,
                   const int moon[4], Block* src, Block* dst) {
    const uint32_t bytes = src->size;
    FILE* in = fopen(inPath, "rb");
    const size_t got = in != NULL ? fread(src->data, 1, bytes, in) : 0;
    const int extra = in != NULL ? fgetc(in) : EOF;
    if (in != NULL)
        fclose(in);
    if (got != bytes || extra != EOF) {
        fprintf(stderr, "nv12_host: %s: not a %d x %d NV12 frame of %u bytes\n", inPath, width,
                height, bytes);
        return 3;
    }

    static const zra_algo_mem_allocator_t allocator = {HostMalloc, HostFree, HostGetIbuf};
    LorvanAlgoInitParam init;
    memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = &allocator;
    void* handle = NULL;
    int32_t rc = LorvanAlgoInit(&handle, &init, sizeof(init));
    if (rc != RC_OK) {
        fprintf(stderr, "nv12_host: LorvanAlgoInit returned %s\n", ResultName(rc));
        return 7;
    }

    LorvanAlgoProcessParam p;
    memset(&p, 0, sizeof(p));
    p.srcIbuf = &src->ops;
    p.srcSize = bytes;
    p.srcWidth = width;
    p.srcHeight = height;
    p.srcStride = width;
    p.srcScanline = height;
    p.dstIbuf = &dst->ops;
    p.dstSize = bytes;
    p.dstWidth = width;
    p.dstHeight = height;
    p.dstStride = width;
    p.moonPositionLeft = moon[0];
    p.moonPositionTop = moon[1];
    p.moonPositionWidth = moon[2];
    p.moonPositionHeight = moon[3];
    rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    LorvanAlgoDeinit(&handle);
    printf("LorvanAlgoProcess: %s, moon %d,%d,%d,%d\n", ResultName(rc), p.moonPositionLeft,
           p.moonPositionTop, p.moonPositionWidth, p.moonPositionHeight);
    if (rc != RC_OK)
        return 7;

    /* Written beside OUT and renamed, so that a failure leaves no partial file. */
    char partial[4096];
    if (snprintf(partial, sizeof(partial), "%s.partial", outPath) >= (int)sizeof(partial)) {
        fprintf(stderr, "nv12_host: %s: name too long\n", outPath);
        return 8;
    }
    FILE* out = fopen(partial, "wb");
    int written = out != NULL && fwrite(dst->data, 1, bytes, out) == bytes;
    if (out != NULL && fclose(out) != 0)
        written = 0;
    if (!written || rename(partial, outPath) != 0) {
        remove(partial);
        fprintf(stderr, "nv12_host: %s: cannot write\n", outPath);
        return 8;
    }
    printf("wrote %s\n", outPath);
    return 0;
}

int main(int argc, char** argv) {
    int width = 0, height = 0, moon[4] = {0, 0, 0, 0};
    if (argc != 6 || sscanf(argv[2], "%d", &width) != 1 || sscanf(argv[3], "%d", &height) != 1 ||
        sscanf(argv[4], "%d,%d,%d,%d", &moon[0], &moon[1], &moon[2], &moon[3]) != 4 || width <= 0 ||
        height <= 0 || width > 16384 || height > 16384) {
        fprintf(stderr, "usage: nv12_host IN.nv12 WIDTH HEIGHT LEFT,TOP,W,H OUT.nv12\n");
        return 2;
    }
    const uint32_t bytes = (uint32_t)width * (uint32_t)(3 * height / 2);
    Block* src = NewBlock(bytes);
    Block* dst = NewBlock(bytes);
    int status = 1;
    if (src != NULL && dst != NULL) {
        status = Enhance(argv[1], argv[5], width, height, moon, src, dst);
    } else {
        fprintf(stderr, "nv12_host: out of memory\n");
    }
    if (dst != NULL)
        FreeBlock(dst->data);
    if (src != NULL)
        FreeBlock(src->data);
    return status;
}
