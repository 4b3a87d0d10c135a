/*
 * Checks the aligned allocator, the list of live driver buffers and the owning pointers built on
 * them, against a simulated host that records requests and releases and can be told to fail. An
 * aligned request is padded, passed to the host and entered in the list; a release finds the entry
 * by address and returns the host's own pointer. Counts are compared exactly, so the tests depend
 * on host counters, buffer list and log being empty at the start.
 */
#include "runtime/host_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_buffers_fixture.h"
#include "host_camera.h"
#include "log_capture.h"

namespace {

using HostMemoryTest = testsupport::HostBuffersTest;

// The expected request is the larger of size and 1048576, plus alignment plus 11. For 8 bytes at
// 4096 that is 1048576 + 4096 + 11 = 1052683; one byte above 1048576 raises it by one.
TEST_F(HostMemoryTest, AlignedMallocRequestSizes) {
    struct Case {
        size_t size;
        uint32_t alignment;
        uint32_t expectedRequest;
    };
    const Case cases[] = {
        {8, 4096, 1052683}, {1048576, 4096, 1052683}, {1048577, 4096, 1052684},
        {8, 128, 1048715},  {3000000, 4096, 3004107},
    };
    for (const Case& c : cases) {
        // The cases share one host, so without this calls[0] would still be the request of the
        // first case.
        hostsim::ResetCounters();
        void* p = lorvan::AlignedMalloc(c.size, c.alignment, "LORVAN", 0);
        ASSERT_NE(p, nullptr);
        const auto calls = hostsim::MallocCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].size, c.expectedRequest) << c.size;
        EXPECT_EQ(calls[0].tag, "lorvan_algo");
        ASSERT_TRUE(calls[0].hasParam);
        EXPECT_EQ(calls[0].word0, 0u);
        EXPECT_EQ(calls[0].word1, 1u);
        const uintptr_t raw = reinterpret_cast<uintptr_t>(calls[0].result);
        const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(addr % c.alignment, 0u);
        // Twelve bytes are kept free in front of the result, and rounding up to the alignment adds
        // at most alignment - 1 more. That gives the upper bound of alignment + 11, and it is why
        // the request is padded by that amount.
        EXPECT_GE(addr - raw, 12u);
        EXPECT_LE(addr - raw, c.alignment + 11u);
        EXPECT_LE(addr + c.size, raw + c.expectedRequest);
        uint32_t total = 0;
        // The 4 bytes that start 12 before the result hold the padded total, not the size the
        // caller asked for.
        std::memcpy(&total, reinterpret_cast<uint8_t*>(p) - 12, 4);
        EXPECT_EQ(total, c.expectedRequest);
        // The whole usable range is writable.
        std::memset(p, 0x5A, c.size);
        EXPECT_EQ(lorvan::BufferListSize(), 1u);
        lorvan::AlignedFree(p, c.alignment, "LORVAN", 0);
        const auto frees = hostsim::FreeCalls();
        ASSERT_EQ(frees.size(), 1u);
        // The host must get back its own pointer, not the aligned one inside it.
        EXPECT_EQ(frees[0].address, calls[0].result);
        EXPECT_EQ(frees[0].tag, "lorvan_algo");
        EXPECT_TRUE(frees[0].paramIsNull);
        EXPECT_EQ(lorvan::BufferListSize(), 0u);
    }
}

}  // namespace

namespace {

TEST_F(HostMemoryTest, ListBookkeepingAndInteriorAddresses) {
    void* a = lorvan::driver_mem_malloc(4096);
    void* b = lorvan::driver_mem_malloc(8192);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(lorvan::BufferListSize(), 2u);
    // An address inside a recorded buffer releases that buffer.
    lorvan::driver_mem_free(static_cast<uint8_t*>(b) + 100);
    EXPECT_EQ(lorvan::BufferListSize(), 1u);
    // The host receives the start of b, not the address 100 bytes into it that was passed in.
    ASSERT_EQ(hostsim::FreeCalls().size(), 1u);
    EXPECT_EQ(hostsim::FreeCalls()[0].address, b);
    // An address no record contains: nothing released, nothing logged.
    testlog::Clear();
    // A stack variable lies in none of the host's buffers.
    int unrelated = 0;
    lorvan::driver_mem_free(&unrelated);
    EXPECT_EQ(lorvan::BufferListSize(), 1u);
    EXPECT_TRUE(testlog::Lines().empty());
    lorvan::driver_mem_free(a);
    EXPECT_EQ(lorvan::BufferListSize(), 0u);
}

TEST_F(HostMemoryTest, FreeOfNullIsLogged) {
    lorvan::driver_mem_free(nullptr);
    // The search text stops after the function name, so an additional error line of
    // driver_mem_free would break the count of one.
    const auto lines = testlog::FindNormalized("[E] host_memory.cpp: driver_mem_free   ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].text,
        "[E] host_memory.cpp: driver_mem_free   Input ptr for driver_mem_free is NULL, return.");
    EXPECT_EQ(lines[0].tag, "LORVAN_AP_ROUTER");
    EXPECT_TRUE(hostsim::FreeCalls().empty());
}

TEST_F(HostMemoryTest, HostFailuresGiveNullAndLoseNoBuffer) {
    // The first host request fails. The logged size is the padded 1052683, not the 100 bytes asked
    // for.
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(lorvan::AlignedMalloc(100, 4096, "LORVAN", 0), nullptr);
    EXPECT_EQ(testlog::FindNormalized("[E] host_memory.cpp: driver_mem_malloc   allocate buffer is "
                                      "failed for driver_mem_malloc. size:1052683")
                  .size(),
              1u)
        << testlog::Dump();

    // A host that knows no descriptor gets its buffer handed back.
    testlog::Clear();
    hostsim::SetGetIbufReturnsNull(true);
    EXPECT_EQ(lorvan::driver_mem_malloc(64), nullptr);
    hostsim::SetGetIbufReturnsNull(false);
    EXPECT_EQ(lorvan::BufferListSize(), 0u);
    ASSERT_EQ(hostsim::FreeCalls().size(), 1u);
    // back() picks the latest request, since the failed one above may be recorded as well.
    EXPECT_EQ(hostsim::FreeCalls()[0].address, hostsim::MallocCalls().back().result);
    EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    const auto lines = testlog::FindNormalized("[E] host_memory.cpp: driver_mem_malloc   ");
    ASSERT_EQ(lines.size(), 1u);
    // The address that follows varies, so only the start is compared: rfind from position 0
    // returns 0 exactly when the line begins with this text.
    EXPECT_EQ(lines[0].text.rfind("[E] host_memory.cpp: driver_mem_malloc   driver_mem_malloc get "
                                  "ibuf fail p:0x",
                                  0),
              0u);
}

// Cut to 32 bits, these sizes would turn into small requests that succeed: 0xFFFFF000 + 4096 + 11
// becomes 11, 1 << 33 becomes 0, and 0x40000000 floats of 4 bytes also become 0. The host must not
// be asked at all.
TEST_F(HostMemoryTest, RequestsThatDoNotFitThirtyTwoBitsAreRefused) {
    EXPECT_EQ(lorvan::AlignedMalloc(0xFFFFF000u, 4096, "LORVAN", 0), nullptr);
    EXPECT_EQ(lorvan::AlignedMalloc(size_t{1} << 33, 4096, "LORVAN", 0), nullptr);
    EXPECT_EQ(lorvan::MakeUniquePtr<float>(0x40000000).get(), nullptr);
    EXPECT_TRUE(hostsim::MallocCalls().empty());
}

TEST_F(HostMemoryTest, UniqueOwners) {
    {
        // The count is in elements. These 16 bytes are below the 1048576 minimum, while the
        // 2000000 bytes further down exceed it and are requested as they are, plus padding.
        auto floats = lorvan::MakeUniquePtr<float>(4);
        ASSERT_NE(floats.get(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(floats.get()) % 4096, 0u);
        EXPECT_EQ(hostsim::MallocCalls().at(0).size, 1052683u);
        auto bytes = lorvan::MakeUniquePtr<uint8_t>(2000000);
        EXPECT_EQ(hostsim::MallocCalls().at(1).size, 2000000u + 4096 + 11);
        EXPECT_EQ(lorvan::BufferListSize(), 2u);
    }
    // Released in reverse order of creation.
    const auto frees = hostsim::FreeCalls();
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].address, hostsim::MallocCalls()[1].result);
    EXPECT_EQ(frees[1].address, hostsim::MallocCalls()[0].result);
    for (int count : {0, -5}) {
        testlog::Clear();
        auto empty = lorvan::MakeUniquePtr<char>(count);
        EXPECT_EQ(empty.get(), nullptr);
        // The deleter is null too, which is harmless because unique_ptr does not call its deleter
        // for a null pointer.
        EXPECT_EQ(empty.get_deleter(), nullptr);
        EXPECT_EQ(testlog::WithoutLineNumbers(testlog::Lines().at(0).text),
                  "[E] host_memory.cpp: MakeUniquePtr   sz is less than zero.");
    }
}

}  // namespace
