// The row files of a vector target with flags of its own (-msse4.1, -mavx2
// -mfma) are the only ones built with them. A global or weak symbol that
// such a file defines besides its rows (an inline helper outside an
// anonymous namespace, a template instance of a shared header) may be merged
// by the linker with a same-named copy from a file built for the baseline,
// and then run on a core without the wider instructions. CI has no such
// core, so the rule is checked on the objects: a generated row file
// defines only its family's table function, lorvan::<target>::<Family>VectorRows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ListedFiles(const char* list) {
    std::vector<std::string> files;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            files.push_back(line);
    }
    return files;
}

// "lorvan::Name_SSE4(args)" or "Ret lorvan::avx2::Name<T>(args)" -> the
// name with its scope ("lorvan::avx2::Name"); a data symbol keeps its whole
// name.
std::string ScopedName(std::string symbol) {
    const size_t paren = symbol.find('(');
    if (paren != std::string::npos)
        symbol.erase(paren);
    while (!symbol.empty() && symbol.back() == '>') {
        int depth = 0;
        size_t i = symbol.size();
        do {
            --i;
            depth += symbol[i] == '>' ? 1 : (symbol[i] == '<' ? -1 : 0);
        } while (i > 0 && depth != 0);
        symbol.erase(i);
    }
    const size_t space = symbol.rfind(' ');
    if (space != std::string::npos)
        symbol.erase(0, space + 1);
    return symbol;
}

// The same without its scope: "Name".
std::string FunctionName(const std::string& symbol0) {
    const std::string symbol = ScopedName(symbol0);
    const size_t scope = symbol.rfind("::");
    return scope == std::string::npos ? symbol : symbol.substr(scope + 2);
}

// The global and weak symbols an object defines whose names `allowed`
// (given the demangled symbol) refuses.
template <typename Allowed>
std::vector<std::string> Strangers(const std::string& object, Allowed allowed) {
    const std::string command = std::string(LORVAN_NM) + " -g --defined-only -C " + object;
    std::vector<std::string> strangers;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr)
        return strangers;
    char line[2048];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        // "address type name", the name demangled and possibly with blanks.
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::istringstream fields(text);
        std::string address, type;
        fields >> address >> type;
        std::string name;
        std::getline(fields >> std::ws, name);
        if (!allowed(name))
            strangers.push_back(type + " " + name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return strangers;
}

// "erosion_dilation" -> "ErosionDilation", "resizeACC" -> "ResizeACC".
std::string FamilyName(const std::string& file) {
    std::string name;
    bool start = true;
    for (char c : file) {
        if (c == '_') {
            start = true;
        } else {
            name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            start = false;
        }
    }
    return name;
}

TEST(VectorSymbolsTest, EachFlaggedVectorObjectDefinesOnlyItsOwnRows) {
    const std::vector<std::string> objects = ListedFiles(LORVAN_FLAGGED_VECTOR_OBJECT_LIST);
    if (objects.empty())
        GTEST_SKIP() << "this build carries no vector files with flags of their own";
    const std::regex objectName(".*/vector/(\\w+)_([a-z0-9]+)\\.cpp\\.o$");
    for (const std::string& object : objects) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(object, m, objectName)) << object;
        const std::string family = m[1];
        const std::string table =
            "lorvan::" + std::string(m[2]) + "::" + FamilyName(family) + "VectorRows";
        int tables = 0;
        const auto isTable = [&](const std::string& name) {
            const bool found = ScopedName(name) == table;
            tables += found;
            return found;
        };
        for (const std::string& s : Strangers(object, isTable))
            ADD_FAILURE() << object << " defines " << s << ", not " << table
                          << ": keep it in the anonymous namespace of " << family
                          << "_simd.h or of the target's vector layer";
        EXPECT_GE(tables, 1) << object << " does not define " << table;
    }
}

// The check finds the fault it is there for: a helper left outside the
// anonymous namespace, next to a row of its own.
TEST(VectorSymbolsTest, FindsAnInlineHelperOutsideTheAnonymousNamespace) {
    const std::vector<std::string> fixture = ListedFiles(LORVAN_LEAKY_FIXTURE_LIST);
    if (fixture.empty())
        GTEST_SKIP() << "this build carries no x86 vector files";
    ASSERT_EQ(fixture.size(), 1u);
    const std::vector<std::string> strangers = Strangers(
        fixture[0], [](const std::string& name) { return FunctionName(name) == "LeakyRow_SSE4"; });
    ASSERT_EQ(strangers.size(), 1u);
    EXPECT_EQ(strangers[0].substr(0, 2), "W ");
    EXPECT_NE(strangers[0].find("lorvan::MaxOfBytes("), std::string::npos) << strangers[0];
}

TEST(VectorSymbolsTest, NamesOfRowsAreTakenFromDemangledSymbols) {
    const struct {
        const char* symbol;
        const char* name;
    } cases[] = {
        {"lorvan::MinSumRow_SSE4(unsigned char const*, int, unsigned int*, unsigned long*)",
         "MinSumRow_SSE4"},
        {"lorvan::ErosionDilationRows<unsigned char> "
         "lorvan::ErosionDilationRows_AVX2<unsigned char>()",
         "ErosionDilationRows_AVX2"},
        {"lorvan::DilMaxRows_SSE4()", "DilMaxRows_SSE4"},
        {"lorvan::avx2::DilMaxVectorRows()", "DilMaxVectorRows"},
        {"lorvan::g_table", "g_table"},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)", "push_back"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FunctionName(c.symbol), c.name) << c.symbol;
    EXPECT_EQ(ScopedName("lorvan::ErosionDilationRows<unsigned char> "
                         "lorvan::sse4::ErosionDilationVectorRows<unsigned char>()"),
              "lorvan::sse4::ErosionDilationVectorRows");
}

}  // namespace
