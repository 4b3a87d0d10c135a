// Parts of lorvan-enhance tested directly: output names, the model's digest
// and recipe, the memory gate of many photos.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory_gate.h"
#include "model_recipe.h"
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

// A model's metadata read from the protobuf wire format: a well-formed
// message gives its entries around fields of every wire type; a damaged one
// is refused without reading past its end.
TEST(ModelRecipe, MetadataFromTheWireFormat) {
    auto text = [](const std::string& s) { return std::string(1, char(s.size())) + s; };
    auto entry = [&](const std::string& key, const std::string& value) {
        const std::string body = "\x0a" + text(key) + "\x12" + text(value);
        return "\x72" + text(body);  // field 14, length-delimited
    };
    const std::string training = "{\"seed\": 1, \"step\": 12000}";
    const std::string good = std::string("\x08\x07", 2) +  // ir_version 7 (varint)
                             entry("lorvan.recipe_sha256", "0123456789abcdef") +
                             std::string("\x3d\x01\x02\x03\x04", 5) +  // a fixed32 field
                             entry("lorvan.training", training);
    std::vector<std::pair<std::string, std::string>> entries;
    auto read = [&](const std::string& bytes) {
        return lorvan_tool::OnnxMetadata(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), &entries);
    };
    ASSERT_TRUE(read(good));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].second, training);
    EXPECT_EQ(lorvan_tool::RecipeText(entries), " recipe 0123456789ab (12000 steps)");
    // Cut at every length, a length past the end, an unknown wire type, a
    // varint that never ends.
    for (size_t n = 1; n < good.size(); ++n) {
        read(good.substr(0, n));
    }
    EXPECT_FALSE(read(std::string("\x72\x7f\x0a", 3)));
    EXPECT_FALSE(read(std::string("\x0f\x00", 2)));
    EXPECT_FALSE(read(std::string(12, '\xff')));
    EXPECT_EQ(lorvan_tool::RecipeText({}), "");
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
