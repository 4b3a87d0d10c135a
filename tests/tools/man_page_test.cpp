// The installed man pages and the README say what the programs' --help
// says: the same options, the same exit statuses, the version the programs
// print; and the prose that names the working square or the model's tensors
// names the library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "library_host.h"
#include "photo_enhance.h"
#include "tool_runner.h"

namespace {

struct Listed {
    std::set<std::string> options;
    std::set<std::string> exitStatuses;
};

// --help: option lines start with two spaces and a dash; after "Exit
// status:", status lines with two spaces and the number.
Listed FromHelp(const std::string& help) {
    Listed listed;
    const std::regex option("^  (-[^ ,]+)");
    const std::regex status("^  ([0-9]+)  ");
    std::istringstream lines(help);
    std::string line;
    bool inStatus = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.rfind("Exit status:", 0) == 0) {
            inStatus = true;
        } else if (inStatus && std::regex_search(line, m, status)) {
            listed.exitStatuses.insert(m[1]);
        } else if (!inStatus && std::regex_search(line, m, option)) {
            listed.options.insert(m[1]);
        }
    }
    return listed;
}

// The man page: the first word of the line after each .TP, in the OPTIONS
// and EXIT STATUS sections, with roff's escapes taken out.
Listed FromManPage(const std::string& page) {
    Listed listed;
    std::istringstream lines(page);
    std::string line, section;
    bool tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            tagNext = false;
            continue;
        }
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext)
            continue;
        tagNext = false;
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^\\.BI? +([^ ]+)")))
            continue;
        std::string tag = m[1];
        tag.erase(std::remove(tag.begin(), tag.end(), '\\'), tag.end());
        if (section == "OPTIONS")
            listed.options.insert(tag);
        else if (section == "EXIT STATUS")
            listed.exitStatuses.insert(tag);
    }
    return listed;
}

// The README's section on lorvan-enhance: the first column of its option
// table (the option itself, without its argument) and of its exit-status
// table.
Listed FromReadme(const std::string& readme) {
    Listed listed;
    const size_t start = readme.find("\n## Enhancing photos: `lorvan-enhance`");
    const size_t end = readme.find("\n## ", start + 1);
    std::istringstream lines(readme.substr(start, end - start));
    std::string line;
    std::set<std::string>* table = nullptr;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.rfind("| Option |", 0) == 0) {
            table = &listed.options;
        } else if (line.rfind("| Exit status |", 0) == 0) {
            table = &listed.exitStatuses;
        } else if (line.rfind("|", 0) != 0) {
            table = nullptr;
        } else if (table == &listed.options &&
                   std::regex_search(line, m, std::regex("^\\| `(-[^ `]+)"))) {
            table->insert(m[1]);
        } else if (table == &listed.exitStatuses &&
                   std::regex_search(line, m, std::regex("^\\| ([0-9]+) \\|"))) {
            table->insert(m[1]);
        }
    }
    return listed;
}

// Runs of white space as one blank, so that wrapped prose reads as one line.
std::string OneLine(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

std::string Join(const std::set<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + " ";
    return text;
}

TEST(ManPages, ListWhatHelpListsAndCarryTheVersion) {
    const tooltest::Run version = tooltest::RunProgram(LORVAN_ENHANCE_PATH, {"--version"});
    ASSERT_EQ(version.status, 0);
    std::smatch v;
    ASSERT_TRUE(std::regex_search(version.out, v, std::regex("([0-9]+\\.[0-9]+\\.[0-9]+)")));
    const struct {
        const char* program;
        const char* page;
    } kTools[] = {
        {LORVAN_ENHANCE_PATH, "lorvan-enhance.1"},
        {LORVAN_DUMP2PNG_PATH, "lorvan-dump2png.1"},
    };
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool.page);
        const tooltest::Run help = tooltest::RunProgram(tool.program, {"--help"});
        ASSERT_EQ(help.status, 0);
        const std::string page =
            tooltest::ReadBytes(std::string(LORVAN_SOURCE_DIR) + "/docs/man/" + tool.page);
        ASSERT_FALSE(page.empty());
        const Listed fromHelp = FromHelp(help.out);
        const Listed fromPage = FromManPage(page);
        EXPECT_FALSE(fromHelp.options.empty());
        EXPECT_FALSE(fromHelp.exitStatuses.empty());
        EXPECT_EQ(Join(fromPage.options), Join(fromHelp.options));
        EXPECT_EQ(Join(fromPage.exitStatuses), Join(fromHelp.exitStatuses));
        EXPECT_NE(page.find("\"lorvan " + v[1].str() + "\""), std::string::npos)
            << "the page's title line names another version than " << v[1];
    }
}

TEST(Readme, OptionAndExitStatusTablesListWhatHelpLists) {
    const tooltest::Run help = tooltest::RunProgram(LORVAN_ENHANCE_PATH, {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string readme = tooltest::ReadBytes(std::string(LORVAN_SOURCE_DIR) + "/README.md");
    ASSERT_NE(readme.find("\n## Enhancing photos: `lorvan-enhance`"), std::string::npos);
    const Listed fromHelp = FromHelp(help.out);
    const Listed fromReadme = FromReadme(readme);
    EXPECT_EQ(Join(fromReadme.options), Join(fromHelp.options));
    EXPECT_EQ(Join(fromReadme.exitStatuses), Join(fromHelp.exitStatuses));
}

// The square's side and the tensors as --help, the man page and the README
// give them are the library's.
TEST(Prose, NamesTheLibrarysWorkingSquareAndTensors) {
    const std::string side = std::to_string(lorvan_tool::kWorkingSquareSide);
    const tooltest::Run help = tooltest::RunProgram(LORVAN_ENHANCE_PATH, {"--help"});
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(
        OneLine(help.out).find("A moon rectangle over " + side + " pixels on a side is worked at " +
                               side + " x " + side + " by the library"),
        std::string::npos);
    const std::string page =
        OneLine(tooltest::ReadBytes(std::string(LORVAN_SOURCE_DIR) + "/docs/man/lorvan-enhance.1"));
    EXPECT_NE(
        page.find("a moon rectangle over " + side + " pixels on a side at " + side + " x " + side),
        std::string::npos);
    const std::string readme = tooltest::ReadBytes(std::string(LORVAN_SOURCE_DIR) + "/README.md");
    EXPECT_NE(
        readme.find("| 6 | model file missing, a folder, not usable, or declaring other tensors "
                    "than the library's (" +
                    lorvan_tool::ModelTensorsText() + ") |"),
        std::string::npos);
}

// The README's figures of the moon model are the recorded evaluation's own
// tables (tools/moon_model/readme_evaluation.py puts them there), never typed.
TEST(Readme, MoonModelFiguresAreTheRecordedEvaluations) {
    const std::string source(LORVAN_SOURCE_DIR);
    const std::string readme = tooltest::ReadBytes(source + "/README.md");
    const std::string begin =
        "<!-- moon evaluation: docs/moon_evaluation.md from its tables on -->\n";
    const std::string end = "\n<!-- end of moon evaluation -->";
    const size_t from = readme.find(begin);
    const size_t to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    ASSERT_LT(from, to);
    std::string record = tooltest::ReadBytes(source + "/docs/moon_evaluation.md");
    const size_t tables = record.find("\n**");
    ASSERT_NE(tables, std::string::npos);
    record = record.substr(tables + 1);
    while (!record.empty() && record.back() == '\n')
        record.pop_back();
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), record);
}

}  // namespace
