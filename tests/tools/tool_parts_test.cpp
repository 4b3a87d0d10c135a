// Parts of lorvan-enhance tested directly: output names, the model's digest,
// the memory gate of many photos.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "memory_gate.h"
#include "options.h"
#include "sha256.h"

namespace {

TEST(OutputNames, TemplateAndSuffix) {
    struct Case {
        const char* nameTemplate;
        const char* suffix;
        const char* input;
        const char* name;
    } cases[] = {
        {"%f.%e", "", "/photos/night.jpg", "night.jpg"},
        {"%f.%e", "_moon", "/photos/night.jpg", "night_moon.jpg"},
        {"%f.png", "", "night.tar.jpg", "night.tar.png"},
        {"%f.%e", "", "/photos/README", "README"},
        {"%f.%e", "_moon", "/photos/README", "README_moon"},
        {"%f.%e", "", "/photos/.hidden", ".hidden"},
        {"moon-%f-%e.tiff", "", "a.JPG", "moon-a-JPG.tiff"},
        {"100%%-%f.jpg", "-x", "a.png", "100%-a-x.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(lorvan_tool::OutputName(c.nameTemplate, c.suffix, c.input), c.name);
    }
    for (const char* bad : {"", "%", "%f.%x", "out/%f.jpg", "%d.jpg"})
        EXPECT_NE(lorvan_tool::CheckNameTemplate(bad), "") << bad;
    EXPECT_EQ(lorvan_tool::CheckNameTemplate("%%%f_%e.png"), "");
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Padding that spills into a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        lorvan_tool::Sha256 hash;
        // In uneven pieces, so that blocks are filled across calls.
        for (size_t at = 0; at < c.message.size(); at += 7) {
            const size_t n = std::min<size_t>(7, c.message.size() - at);
            hash.Add(reinterpret_cast<const uint8_t*>(c.message.data()) + at, n);
        }
        EXPECT_EQ(hash.Hex(), c.digest) << c.message.size();
    }
}

TEST(MemoryGate, AdmitsWhatFitsAndAlwaysOneJob) {
    lorvan_tool::MemoryGate gate(100);
    gate.Enter(500);  // alone, however large
    std::atomic<bool> second{false};
    std::thread waiting([&] {
        gate.Enter(10);
        second = true;
        gate.Leave(10);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second);
    gate.Leave(500);
    waiting.join();
    EXPECT_TRUE(second);
    EXPECT_TRUE(gate.waited());

    lorvan_tool::MemoryGate roomy(100);
    roomy.Enter(40);
    roomy.Enter(60);
    EXPECT_FALSE(roomy.waited());
    roomy.Leave(40);
    roomy.Leave(60);

    // The machine's memory, read through whatever control groups it has:
    // never nothing, never more than the machine holds.
    const uint64_t available = lorvan_tool::AvailableMemory();
    EXPECT_GT(available, 64ull << 20);
    EXPECT_LT(available, static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

}  // namespace
