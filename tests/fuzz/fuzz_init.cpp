// LorvanAlgoInit and LorvanAlgoDeinit on arbitrary init records.
//
// Input: the 540-byte record, then a size word and the texts. The record's
// pointers are replaced by what a host may hand over (the first byte of each
// selects): no text or a text from the input; no allocator, the simulator's
// allocator, or one with a missing callback. The size is 540 or, for an odd
// size word, the word itself. A successful initialisation is undone, and the
// handle variable must change only then.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "host_camera.h"
#include "lorvan_algo.h"

namespace {

const zra_algo_mem_allocator_t* PickAllocator(uint8_t selector) {
    static zra_algo_mem_allocator_t partial[3];
    const zra_algo_mem_allocator_t* sim = hostsim::Allocator();
    partial[0] = {nullptr, sim->free, sim->get_ibuf};
    partial[1] = {sim->malloc, nullptr, sim->get_ibuf};
    partial[2] = {sim->malloc, sim->free, nullptr};
    switch (selector % 8) {
        case 0:
            return nullptr;
        case 1:
            return &partial[0];
        case 2:
            return &partial[1];
        case 3:
            return &partial[2];
        default:
            return sim;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(LorvanAlgoInitParam))
        return 0;
    LorvanAlgoInitParam param;
    std::memcpy(&param, data, sizeof(param));
    fuzz::Reader in(data + sizeof(param), size - sizeof(param));
    const uint64_t sizeWord = in.Take<uint64_t>();
    const uint64_t paramSize = (sizeWord & 1) != 0 ? sizeWord : sizeof(param);
    // Two texts from the rest: up to the first zero byte, then the remainder.
    const std::string rest(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
    const std::string config = rest.substr(0, rest.find('\0'));
    const std::string aux = config.size() < rest.size() ? rest.substr(config.size() + 1) : "";
    param.configPath = data[0] % 4 == 0 ? nullptr : config.c_str();
    param.auxString = data[8] % 4 == 0 ? nullptr : aux.c_str();
    param.allocator = PickAllocator(data[20]);

    void* const sentinel = &param;
    void* handle = sentinel;
    const bool noHandleVariable = data[1] % 16 == 0;
    const int32_t rc = LorvanAlgoInit(noHandleVariable ? nullptr : &handle, &param, paramSize);
    if (!fuzz::DefinedResult(rc))
        fuzz::Fail("init result", rc);
    if (rc != RC_OK) {
        if (handle != sentinel)
            fuzz::Fail("failed init changed the handle", rc);
        return 0;
    }
    if (handle == sentinel || handle == nullptr)
        fuzz::Fail("no handle", 0);
    if (LorvanAlgoDeinit(&handle) != RC_OK || handle != nullptr)
        fuzz::Fail("deinit", 0);
    if (LorvanAlgoDeinit(&handle) != RC_NullPointer)
        fuzz::Fail("second deinit", 0);
    if (hostsim::LiveAllocations() != 0)
        fuzz::Fail("buffers held", 0);
    return 0;
}
