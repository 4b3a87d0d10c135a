/*
 * Host camera service interface: the allocator callbacks and the buffer
 * descriptor through which the library reaches host memory.
 */
#ifndef LORVAN_HOST_H
#define LORVAN_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Two words sent with every host allocation; the library sends 0 then 1. */
typedef struct malloc_param_v1 {
    uint32_t version;
    uint32_t flags;
} malloc_param_v1;

typedef struct ibuf_t ibuf_t;

/* The operation table sits at the start of the descriptor itself. Every
 * operation takes the descriptor's own address. A host may keep more data
 * behind the table. */
struct ibuf_t {
    void* (*get_va)(ibuf_t* self);
    uint32_t (*get_iova)(ibuf_t* self);
    uint32_t (*get_size)(ibuf_t* self);
};

typedef struct zra_algo_mem_allocator_t {
    void* (*malloc)(uint32_t size, const char* tag, malloc_param_v1* param);
    void (*free)(void* address, const char* tag, malloc_param_v1* param);
    ibuf_t* (*get_ibuf)(void* address);
} zra_algo_mem_allocator_t;

#ifdef __cplusplus
}
#endif

#endif /* LORVAN_HOST_H */
