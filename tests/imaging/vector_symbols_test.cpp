// The x86 vector files are the only ones built with -msse4.1 or -mavx2. A
// global or weak symbol that such a file defines besides its own rows (an
// inline helper outside an anonymous namespace, a template instance of a
// shared header) may be merged by the linker with a same-named copy from a
// file built for the baseline, and then run on a core without the wider
// instructions. CI has no such core, so the rule is checked on the objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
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

// "lorvan::Name_SSE4(args)" or "Ret lorvan::Name_AVX2<T>(args)" -> the
// unqualified name; a data symbol keeps its whole name.
std::string FunctionName(std::string symbol) {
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
    const size_t scope = symbol.rfind("::");
    return scope == std::string::npos ? symbol : symbol.substr(scope + 2);
}

// The global and weak symbols an object defines that are not in `rows`.
std::vector<std::string> Strangers(const std::string& object, const std::set<std::string>& rows) {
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
        if (rows.count(FunctionName(name)) == 0)
            strangers.push_back(type + " " + name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return strangers;
}

// The rows (or table functions) of one instruction set that a family's rows
// header declares.
std::set<std::string> DeclaredRows(const std::string& header, const std::string& set) {
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    std::set<std::string> rows;
    const std::regex declaration("\\b(\\w+_" + set + ")\\s*\\(");
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it) {
        rows.insert((*it)[1]);
    }
    return rows;
}

TEST(VectorSymbolsTest, EachX86VectorObjectDefinesOnlyItsOwnRows) {
    const std::vector<std::string> objects = ListedFiles(LORVAN_X86_VECTOR_OBJECT_LIST);
    if (objects.empty())
        GTEST_SKIP() << "this build carries no x86 vector files";
    const std::regex objectName(".*/(\\w+)_(sse4|avx2)\\.cpp\\.o$");
    for (const std::string& object : objects) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(object, m, objectName)) << object;
        const std::string family = m[1];
        const std::string set = m[2] == "sse4" ? "SSE4" : "AVX2";
        const std::set<std::string> rows =
            DeclaredRows(std::string(LORVAN_IMAGING_SOURCE_DIR) + "/" + family + "_rows.h", set);
        EXPECT_FALSE(rows.empty()) << family << "_rows.h declares no " << set << " rows";
        for (const std::string& s : Strangers(object, rows))
            ADD_FAILURE() << object << " defines " << s << ", not a row of " << family
                          << "_rows.h: keep it in the file's anonymous namespace";
    }
}

// The check finds the fault it is there for: a helper left outside the
// anonymous namespace, next to a row of its own.
TEST(VectorSymbolsTest, FindsAnInlineHelperOutsideTheAnonymousNamespace) {
    const std::vector<std::string> fixture = ListedFiles(LORVAN_LEAKY_FIXTURE_LIST);
    if (fixture.empty())
        GTEST_SKIP() << "this build carries no x86 vector files";
    ASSERT_EQ(fixture.size(), 1u);
    const std::vector<std::string> strangers = Strangers(fixture[0], {"LeakyRow_SSE4"});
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
        {"lorvan::g_table", "g_table"},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)", "push_back"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FunctionName(c.symbol), c.name) << c.symbol;
}

}  // namespace
