// A codec module's side of the boundary (see photo_codec_module.h): what its
// C++ code throws becomes a status and one message line.
#ifndef LORVAN_TOOLS_PHOTO_CODEC_GUARD_H
#define LORVAN_TOOLS_PHOTO_CODEC_GUARD_H

#include <cstring>
#include <exception>
#include <new>

#include "photo_codec_module.h"
#include "tool_error.h"

namespace lorvan_tool {

// Hands `size` bytes to the caller; throws bad_alloc when it has no room.
inline void PutPart(LorvanCodecPut put, void* sink, int part, const void* data, size_t size) {
    if (size > 0 && put(sink, part, data, size) != 0)
        throw std::bad_alloc();
}

inline int ReportCodecFailure(LorvanCodecPut put, void* sink, int status, const char* message) {
    return put(sink, LORVAN_CODEC_MESSAGE, message, std::strlen(message)) != 0
               ? LORVAN_CODEC_NO_MEMORY
               : status;
}

// Runs `work`: 0, or the status and message of what it threw.
template <typename Work>
int GuardCodec(LorvanCodecPut put, void* sink, Work work) noexcept {
    try {
        work();
        return 0;
    } catch (const ToolError& e) {
        return ReportCodecFailure(put, sink, e.code(), e.what());
    } catch (const std::bad_alloc&) {
        return LORVAN_CODEC_NO_MEMORY;
    } catch (const std::exception& e) {
        // The test of the message allocates: memory may be short already.
        try {
            if (SaysOutOfMemory(e))
                return LORVAN_CODEC_NO_MEMORY;
        } catch (...) {
            return LORVAN_CODEC_NO_MEMORY;
        }
        return ReportCodecFailure(put, sink, kExitInternal, e.what());
    } catch (...) {
        return ReportCodecFailure(put, sink, kExitInternal, "unknown failure");
    }
}

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PHOTO_CODEC_GUARD_H
