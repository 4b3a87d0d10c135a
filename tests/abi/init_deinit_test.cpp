/*
 * Checks the library from outside, in two ways. The Exports tests run symbol tools on the built
 * file and search their output for what it exports, needs and contains. The InitTest cases call
 * LorvanAlgoInit and LorvanAlgoDeinit with good and bad arguments and compare return codes, the
 * handle and the log. The allocator is shared by all handles, so a test that installs its own has
 * to put the simulator's back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_camera.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"

namespace {

using testhost::MakeInitParam;

// Starts each test with no properties, fresh counters and an empty log, but opens no handle; a
// test that opens one has to close it.
class InitTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::SetProperties({});
        hostsim::ResetCounters();
        testlog::Clear();
    }
};

// Output lines of a binutils command on the library (the build's own
// binutils, which read the target's files in a cross build).
std::vector<std::string> ToolLines(const char* tool, const char* options) {
    const std::string command = std::string(tool) + " " + options + " " + LORVAN_LIBRARY_PATH;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    // A longer output line arrives in pieces of up to 511 characters, each stored as its own
    // entry.
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
        lines.emplace_back(line);
    // A tool that fails is reported here, but the lines read so far are still returned.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

// Collects symbol names from nm output. A defined symbol has address, type and name, and the first
// pattern takes the third word. An undefined one has no address, so that pattern finds no third
// word and the second, which wants a U, takes over. Lines that fit neither, such as undefined weak
// symbols, are dropped.
std::set<std::string> SymbolNames(const char* options) {
    std::set<std::string> symbols;
    for (const std::string& line : ToolLines(LORVAN_NM, options)) {
        // Room for the 399 characters the patterns allow and the terminator.
        char name[400];
        if (std::sscanf(line.c_str(), "%*s %*s %399s", name) == 1 ||
            std::sscanf(line.c_str(), " U %399s", name) == 1) {
            symbols.insert(name);
        }
    }
    return symbols;
}

TEST(Exports, ExactlyTheThreeEntryPoints) {
    // The sets must be equal, so an extra symbol that leaks out of the library fails the test just
    // as a lost entry point does.
    EXPECT_EQ(SymbolNames("-D --defined-only"),
              (std::set<std::string>{"LorvanAlgoDeinit", "LorvanAlgoInit", "LorvanAlgoProcess"}));
}

// The platform's liblog is loaded beside the library, never copied into it.
TEST(Exports, LogComesFromTheSharedLiblog) {
    bool needsLiblog = false;
    // The missing closing bracket in the searched text also accepts a name with something after
    // ".so".
    for (const std::string& line : ToolLines(LORVAN_READELF, "-d")) {
        needsLiblog = needsLiblog || (line.find("(NEEDED)") != std::string::npos &&
                                      line.find("[liblog.so") != std::string::npos);
    }
    EXPECT_TRUE(needsLiblog);
    const std::set<std::string> undefined = SymbolNames("-D --undefined-only");
    EXPECT_EQ(undefined.count("__android_log_vprint"), 1u);
    // Without -D this reads the full symbol table, where a statically linked copy would appear as
    // defined.
    EXPECT_EQ(SymbolNames("--defined-only").count("__android_log_vprint"), 0u);
}

// The scalar references live apart from the product: none of them may be
// linked into the library.
TEST(Exports, NoReferenceCodeInside) {
    // -C demangles the names, so that the namespace can be found as plain text.
    const std::string command = std::string("nm -C ") + LORVAN_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> references;
    bool sawEntry = false;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const std::string text(line);
        sawEntry = sawEntry || text.find(" LorvanAlgoProcess") != std::string::npos;
        if (text.find("lorvan::ref::") != std::string::npos) {
            references.push_back(text);
        }
    }
    ASSERT_EQ(pclose(pipe), 0);
    // A stripped library would list no symbols and pass the search for nothing; seeing a known
    // entry point proves that there was a table to search.
    ASSERT_TRUE(sawEntry) << "no symbol table to check";
    // The message is evaluated when the expectation fails, and then front() has an element.
    EXPECT_TRUE(references.empty()) << references.front();
}

TEST_F(InitTest, BannerAndSizeMismatch) {
    const LorvanAlgoInitParam param = MakeInitParam();
    // A made-up address that is compared and not followed: a refused call must leave the caller's
    // handle as it was.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    // The neighbours of the accepted 540, and zero.
    for (uint64_t size : {uint64_t{539}, uint64_t{541}, uint64_t{0}}) {
        testlog::Clear();
        void* handle = sentinel;
        EXPECT_EQ(LorvanAlgoInit(&handle, &param, size), RC_InvalidArgument);
        EXPECT_EQ(handle, sentinel);
        const auto lines = testlog::Lines();
        // The banner comes first, as a warning (5), even for a refused call; the error (6)
        // follows.
        ASSERT_EQ(lines.size(), 2u) << testlog::Dump();
        EXPECT_EQ(lines[0].priority, 5);
        EXPECT_EQ(lines[0].tag, "LORVAN_AP_ALGO");
        EXPECT_EQ(lines[0].text.rfind("use map instead of unordered_map, Compiled at ", 0), 0u);
        EXPECT_EQ(lines[1].priority, 6);
        char expected[256];
        // Built at run time because the line contains the addresses of this call's arguments.
        std::snprintf(expected, sizeof(expected),
                      "[LorvanAlgoInit] handle = %p, param = %p, sizeofParam = %d, "
                      "sizeof(LorvanAlgoInitParam) = 540",
                      static_cast<void*>(&handle), static_cast<const void*>(&param),
                      static_cast<int>(size));
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[1].text), expected);
    }
    EXPECT_EQ(LorvanAlgoInit(nullptr, &param, sizeof(param)), RC_InvalidArgument);
    void* handle = nullptr;
    EXPECT_EQ(LorvanAlgoInit(&handle, nullptr, sizeof(param)), RC_InvalidArgument);
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
}

TEST_F(InitTest, CheckInitParamFailures) {
    const zra_algo_mem_allocator_t* sim = hostsim::Allocator();
    // Each table lacks one of the three functions, and a single gap must be enough to refuse it.
    const zra_algo_mem_allocator_t noMalloc = {nullptr, sim->free, sim->get_ibuf};
    const zra_algo_mem_allocator_t noFree = {sim->malloc, nullptr, sim->get_ibuf};
    const zra_algo_mem_allocator_t noIbuf = {sim->malloc, sim->free, nullptr};
    struct Case {
        const char* configPath;
        const zra_algo_mem_allocator_t* allocator;
        const char* firstLine;
    };
    // The texts are prefixes that end where an address begins. The last two rows share one, since
    // malloc is present in both, so there the return code and the closing line carry the test.
    const Case cases[] = {
        {nullptr, sim, "[CheckInitParam] configPath = (nil), allocator = "},
        {"/cfg", nullptr, "[CheckInitParam] configPath = 0x"},
        {"/cfg", &noMalloc, "[CheckInitParam]  malloc = (nil), free = 0x"},
        {"/cfg", &noFree, "[CheckInitParam]  malloc = 0x"},
        {"/cfg", &noIbuf, "[CheckInitParam]  malloc = 0x"},
    };
    for (const Case& c : cases) {
        testlog::Clear();
        LorvanAlgoInitParam param = MakeInitParam(c.configPath, c.allocator);
        void* handle = nullptr;
        // As in processing, the caller gets RC_Failed while the log names the inner result, here
        // RC_NullPointer.
        EXPECT_EQ(LorvanAlgoInit(&handle, &param, sizeof(param)), RC_Failed);
        EXPECT_EQ(handle, nullptr);
        const auto lines = testlog::Lines();
        ASSERT_EQ(lines.size(), 3u) << testlog::Dump();
        EXPECT_EQ(lines[1].priority, 6);
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[1].text).rfind(c.firstLine, 0), 0u)
            << lines[1].text;
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[2].text),
                  "[LorvanAlgoInit] CheckInitParam failed, ret = RC_NullPointer");
        EXPECT_EQ(lines[2].priority, 6);
    }
}

TEST_F(InitTest, SuccessLogsParametersAndSwitches) {
    LorvanAlgoInitParam param = MakeInitParam("");
    // A null auxString must not stop initialisation, unlike a null configPath or allocator.
    param.auxString = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(LorvanAlgoInit(&handle, &param, sizeof(param)), RC_OK);
    ASSERT_NE(handle, nullptr);
    const auto check = testlog::FindNormalized("[CheckInitParam] configPath = , allocator = ");
    ASSERT_EQ(check.size(), 1u) << testlog::Dump();
    EXPECT_EQ(check[0].priority, 4);
    const auto switches = testlog::FindNormalized("[LorvanAlgoInit] bypassalgo:");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].text, testhost::kSwitchesOffLine);
    EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_OK);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(InitTest, SwitchValuesFromProperties) {
    struct Case {
        const char* value;
        bool on;
    };
    // The on values begin with the digit 1, whatever follows it. " 1" stays off, so leading blanks
    // are not skipped, and words such as "true" do not count.
    const Case cases[] = {{"1", true},     {"10", true},  {"1abc", true}, {"0", false},
                          {"true", false}, {" 1", false}, {"", false},    {"yes", false}};
    // Same order as labels below; the index which links a property to its place in the log line.
    const char* names[] = {"vendor.lorvan.bypassalgo",
                           "vendor.lorvan.dumpin",
                           "vendor.lorvan.dumpout",
                           "vendor.lorvan.pushback",
                           "vendor.camera.MoonDetection.stop",
                           "vendor.lorvan.pressTest"};
    for (const Case& c : cases) {
        for (int which = 0; which < 6; ++which) {
            testhost::SetProperties({{names[which], c.value}});
            testlog::Clear();
            void* handle = testhost::InitHandle();
            std::string expected = "[LorvanAlgoInit] ";
            const char* labels[] = {"bypassalgo", "dumpIn",          "dumpOut",
                                    "pushBack",   "bypassDetection", "pressTest"};
            // Builds the full line, so the test also proves that one property leaves the other
            // five switches at 0. For dumpin set to "1" it starts "bypassalgo:0, dumpIn:1,
            // dumpOut:0".
            for (int i = 0; i < 6; ++i) {
                expected += std::string(i ? ", " : "") + labels[i] + ":" +
                            ((i == which && c.on) ? "1" : "0");
            }
            const auto lines = testlog::FindNormalized("[LorvanAlgoInit] bypassalgo:");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, expected) << names[which] << "=" << c.value;
            LorvanAlgoDeinit(&handle);
        }
    }
}

TEST_F(InitTest, DeinitTwiceAndNullHandlePointer) {
    void* handle = testhost::InitHandle();
    EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_OK);
    EXPECT_EQ(handle, nullptr);
    testlog::Clear();
    // The first call has set the handle to null, so a second one is refused instead of releasing
    // twice. The log tells a null handle (*handle) from a null pointer to it (handle).
    EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_NullPointer);
    EXPECT_EQ(testlog::WithoutLineNumbers(testlog::Lines().at(0).text),
              "[LorvanAlgoDeinit] *handle = (nil)");
    testlog::Clear();
    EXPECT_EQ(LorvanAlgoDeinit(nullptr), RC_NullPointer);
    EXPECT_EQ(testlog::WithoutLineNumbers(testlog::Lines().at(0).text),
              "[LorvanAlgoDeinit] handle = (nil)");
    EXPECT_EQ(testlog::Lines().at(0).priority, 6);
}

// Init overwrites the variable without closing the instance it held. The caller has to keep the
// old pointer, here first, and close it separately; its RC_OK shows that it was still valid.
TEST_F(InitTest, InitOverALiveHandleReplacesIt) {
    void* handle = testhost::InitHandle();
    void* first = handle;
    const LorvanAlgoInitParam param = MakeInitParam();
    ASSERT_EQ(LorvanAlgoInit(&handle, &param, sizeof(param)), RC_OK);
    EXPECT_NE(handle, first);
    EXPECT_EQ(LorvanAlgoDeinit(&first), RC_OK);
    EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_OK);
}

// An allocator that forwards to the simulator and counts its requests.
int g_secondAllocatorCalls = 0;
// Memory comes from the simulator, which is why its own free function can be paired with this one.
void* CountingMalloc(uint32_t size, const char* tag, malloc_param_v1* param) {
    ++g_secondAllocatorCalls;
    return hostsim::Allocator()->malloc(size, tag, param);
}

TEST_F(InitTest, LatestInitialisationDecidesTheAllocator) {
    void* first = testhost::InitHandle();
    const zra_algo_mem_allocator_t counting = {&CountingMalloc, hostsim::Allocator()->free,
                                               hostsim::Allocator()->get_ibuf};
    const LorvanAlgoInitParam param = MakeInitParam("/cfg", &counting);
    void* second = nullptr;
    ASSERT_EQ(LorvanAlgoInit(&second, &param, sizeof(param)), RC_OK);
    // A frame on the first handle now draws from the second allocator.
    testhost::Nv12Frame src(64, 64, 64), dst(64, 64, 64);
    LorvanAlgoProcessParam p = testhost::MakeProcessParam(src, dst, 0, 0, 32, 32);
    // Reset after both initialisations, so that the count covers the frame alone.
    g_secondAllocatorCalls = 0;
    LorvanAlgoProcess(first, &p, sizeof(p));
    EXPECT_GT(g_secondAllocatorCalls, 0);
    // Both handles are still open here, so the frame must have returned all it requested by
    // itself.
    EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    // Put the plain simulator back for the tests that follow.
    void* third = testhost::InitHandle();
    LorvanAlgoDeinit(&third);
    LorvanAlgoDeinit(&second);
    LorvanAlgoDeinit(&first);
}

}  // namespace
