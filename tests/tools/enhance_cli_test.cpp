// lorvan-enhance as a command-line tool: standard streams, names of many
// outputs, detection alone, interrupts, dumps that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "photo_formats.h"
#include "tool_runner.h"

namespace {

using tooltest::Exists;
using tooltest::FolderEntries;
using tooltest::FreshFolder;
using tooltest::NightPhoto;
using tooltest::ReadBytes;
using tooltest::RunProgram;
using tooltest::WriteBytes;

// The size of each photo WritePhoto makes. The JSON lines expected below spell out 640 and 480 as
// text, and the moon rectangles are chosen to fit, so a change here has to be carried there.
constexpr int kWidth = 640, kHeight = 480;

tooltest::Run Enhance(std::vector<std::string> args) {
    return RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(std::move(args)));
}

// The enhancer under a shell line `before` (a redirection, a limit), with
// the arguments passed through untouched.
tooltest::Run EnhanceUnder(const std::string& shell, std::vector<std::string> args) {
    // After bash -c and its script, the next argument becomes $0 and the rest "$@". The script
    // therefore names the program as "$0" itself, and the arguments land at its end without being
    // parsed again, whatever spaces or quotes they hold.
    std::vector<std::string> all = {"-c", shell + " \"$@\"", LORVAN_ENHANCE_PATH};
    for (const std::string& a : tooltest::WithModel(std::move(args)))
        all.push_back(a);
    // Bash by name, because the scripts use pipefail and count on ulimit -f being in units of 1024
    // bytes.
    return RunProgram("/bin/bash", all);
}

// A centre of -500, -500 with radius 10 puts the disc wholly outside the frame, which is how the
// tests below get a photo without a moon.
void WritePhoto(const std::string& path, int cx, int cy, int r, unsigned seed = 7) {
    ASSERT_TRUE(cv::imwrite(path, NightPhoto(kWidth, kHeight, cx, cy, r, seed)));
}

// Starts the enhancer; waits until `ready` holds, sends `signal`, and
// returns the wait status.
int InterruptWhen(const std::vector<std::string>& args, const std::function<bool()>& ready,
                  int signal) {
    // Built before the fork and kept alive in both processes, since the child's argv points into
    // these strings until execv replaces it.
    const std::vector<std::string> full = tooltest::WithModel(args);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(LORVAN_ENHANCE_PATH));
        for (const std::string& a : full)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LORVAN_ENHANCE_PATH, argv.data());
        // Reached when execv fails. _exit ends the child at once, so it neither runs the test
        // program's exit handlers nor flushes a second copy of its buffered output.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!ready()) {
        // A child that ended early is reaped by this call, so the function has to return here: its
        // pid is no longer ours to signal or wait for.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "ended before it was interrupted";
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "never ready";
            // Leaves the loop instead of returning, so that a child that never got ready is still
            // signalled and reaped below.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, signal);
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> Matching(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& name : FolderEntries(folder)) {
        if (name.find(part) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

TEST(EnhanceCli, StandardInputAndOutput) {
    const std::string dir = FreshFolder("EnhanceCli.Streams");
    WritePhoto(dir + "/night.png", 400, 200, 70);
    ASSERT_TRUE(cv::imwrite(dir + "/night.jpg", NightPhoto(kWidth, kHeight, 400, 200, 70)));
    WriteBytes(dir + "/garbage", std::string(300, 'g'));
    const std::string temporary = FreshFolder("EnhanceCli.StreamsTemporary");
    // The child inherits this variable, so its scratch files go to a folder of the test's own,
    // which can be checked for leftovers at the end.
    setenv("TMPDIR", temporary.c_str(), 1);
    struct Case {
        std::string in;  // fed on standard input
        std::string out;
        // The signatures stop before the first zero byte of the format, because a C string cannot
        // carry one; in a little-endian TIFF it comes right after the asterisk.
        const char* decodes;  // what standard output or OUT holds, by its signature
    } cases[] = {
        {"night.png", "-", "\x89PNG"},
        {"night.jpg", "-", "\xFF\xD8\xFF"},
        {"night.png", "out.tiff", "II*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        const std::string out = c.out == "-" ? "-" : dir + "/" + c.out;
        const tooltest::Run r = EnhanceUnder("exec \"$0\" < '" + dir + "/" + c.in + "'",
                                             {"-", out, "--moon", "296,96,208,208"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = c.out == "-" ? r.out : ReadBytes(out);
        // rfind from position 0 can match at the very start or nowhere, so a result of 0 means the
        // bytes begin with the signature.
        EXPECT_EQ(bytes.rfind(c.decodes, 0), 0u);
        const cv::Mat picture =
            cv::imdecode(std::vector<uint8_t>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
        EXPECT_EQ(picture.cols, kWidth);
        EXPECT_EQ(picture.rows, kHeight);
        // The report moves off standard output when the photo takes it.
        const std::string& report = c.out == "-" ? r.err : r.out;
        EXPECT_NE(report.find("library: RC_OK"), std::string::npos) << report;
        EXPECT_NE(report.find(c.out == "-" ? "wrote standard output" : "wrote " + out),
                  std::string::npos);
    }
    const tooltest::Run garbage =
        EnhanceUnder("exec \"$0\" < '" + dir + "/garbage'", {"-", dir + "/out.png"});
    EXPECT_EQ(garbage.status, 3);
    EXPECT_EQ(garbage.err, "lorvan-enhance: standard input: not a " +
                               lorvan_tool::ReadFormatNames() + " picture\n");
    // Empty input has a message of its own, apart from the one for bytes in no known format, and
    // leaves standard output empty.
    const tooltest::Run empty = EnhanceUnder("exec \"$0\" < /dev/null", {"-", "-"});
    EXPECT_EQ(empty.status, 3);
    EXPECT_EQ(empty.err, "lorvan-enhance: standard input: empty\n");
    EXPECT_EQ(empty.out, "");
    // Rows run from 0 to 479, so a rectangle starting at 480 lies just below the photo. The
    // refusal must come before any byte of a picture goes out.
    const tooltest::Run outside = EnhanceUnder("exec \"$0\" < '" + dir + "/night.png'",
                                               {"-", "-", "--moon", "0,480,100,100"});
    EXPECT_EQ(outside.status, 5);
    EXPECT_EQ(outside.err.rfind("lorvan-enhance: standard input: moon rectangle", 0), 0u)
        << outside.err;
    EXPECT_EQ(outside.out, "");
    // A reader that goes away: a write error, and the scratch folder still removed.
    const tooltest::Run closed =
        EnhanceUnder("set -o pipefail; \"$0\" < '" + dir + "/night.png' \"$@\" | true; exit $?; ",
                     {"-", "-", "--moon", "296,96,208,208"});
    EXPECT_EQ(closed.status, 8);
    EXPECT_EQ(closed.err.rfind("lorvan-enhance: standard output: cannot write (", 0), 0u)
        << closed.err;
    // Checked after all the runs above, so refused and broken-off ones must have cleaned up as
    // well.
    EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{});
    unsetenv("TMPDIR");
}

TEST(EnhanceCli, OutputNamesFollowTheTemplateAndFoldersWithR) {
    const std::string dir = FreshFolder("EnhanceCli.Names");
    const std::string in = dir + "/in";
    ASSERT_EQ(std::system(("mkdir -p '" + in + "/sub/deeper'").c_str()), 0);
    WritePhoto(in + "/a.png", 400, 200, 70);
    WritePhoto(in + "/sub/b.tif", 200, 300, 60, 9);
    WritePhoto(in + "/sub/deeper/c.png", 300, 240, 90, 11);
    // In the template %f gives the name without its extension, %e the extension and %% a percent
    // sign, so sub/b.tif under %f-%e.png becomes sub/b-tif.png. A suffix goes in front of the
    // extension even when a template is given: 100%%_%f.jpg with -x makes 100%_a-x.jpg. Subfolders
    // are entered with -r alone, and are then repeated below OUTDIR.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> written;  // below OUTDIR, found with find(1)
    } cases[] = {
        {{}, {"a.png"}},
        {{"-r"}, {"a.png", "sub/b.tif", "sub/deeper/c.png"}},
        {{"-r", "--suffix", "_moon"}, {"a_moon.png", "sub/b_moon.tif", "sub/deeper/c_moon.png"}},
        {{"-r", "--name", "%f-%e.png"}, {"a-png.png", "sub/b-tif.png", "sub/deeper/c-png.png"}},
        {{"--name", "100%%_%f.jpg", "--suffix", "-x"}, {"100%_a-x.jpg"}},
    };
    int run = 0;
    for (const Case& c : cases) {
        // A folder for each case, numbered by its place in the table, so that one case's files
        // cannot show up in another's listing.
        const std::string out = dir + "/out" + std::to_string(run++);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out, "-q", in});
        std::string joined;
        for (const std::string& a : args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        const tooltest::Run r = Enhance(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The folder is passed as $0, which spares quoting it inside the script. find prints names
        // with a leading ./ that sed removes, and sort gives the order the table is written in.
        const tooltest::Run listed = RunProgram(
            "/bin/sh", {"-c", "cd \"$0\" && find . -type f | sed 's|^./||' | sort", out});
        std::string expected;
        for (const std::string& w : c.written)
            expected += w + "\n";
        EXPECT_EQ(listed.out, expected);
    }
    // out3 belongs to the fourth case, the one that turns a TIFF into a PNG; the result has to be
    // a readable picture of the full width.
    const cv::Mat converted = cv::imread(dir + "/out3/sub/b-tif.png");
    EXPECT_EQ(converted.cols, kWidth);
}

TEST(EnhanceCli, ExistingOutputsAndPhotosWithoutAMoon) {
    const std::string dir = FreshFolder("EnhanceCli.Existing");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    WritePhoto(dir + "/b.png", 200, 300, 60, 9);
    WritePhoto(dir + "/dark1.png", -500, -500, 10);
    WritePhoto(dir + "/dark2.png", -500, -500, 10, 3);
    const std::string out = dir + "/out";
    ASSERT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
    // Not a picture at all, so any rewriting of the file would show.
    WriteBytes(out + "/a.png", "keep me");

    // -n keeps what is there and does the rest.
    tooltest::Run r = Enhance({"-o", out, "-n", dir + "/a.png", dir + "/b.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dir + "/a.png: " + out + "/a.png exists; kept (-n)"), std::string::npos)
        << r.out;
    // A photo kept because of -n is counted apart from the skipped ones, which are those without a
    // moon, and it does not spoil the status.
    EXPECT_NE(r.out.find("done 1, skipped 0, failed 0, kept 1 existing"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadBytes(out + "/a.png"), "keep me");
    EXPECT_TRUE(Exists(out + "/b.png"));

    // Without -f a photo is not written over itself; with it, it is.
    const std::string original = ReadBytes(dir + "/b.png");
    // The output folder is the photo's own, so the default name leads back to the input. The photo
    // must come through the refusal byte for byte.
    r = Enhance({"-o", dir, dir + "/b.png"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "lorvan-enhance: " + dir + "/b.png: would replace itself in " + dir +
                         " (-f to allow)\n");
    EXPECT_EQ(ReadBytes(dir + "/b.png"), original);
    r = Enhance({"-o", dir, "-f", "-q", dir + "/b.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadBytes(dir + "/b.png"), original);
    const std::string once = ReadBytes(dir + "/b.png");
    // The same rule in the IN OUT form, with one path given twice. The bytes of the first pass are
    // kept aside so that this second pass has to show a change of its own.
    r = Enhance({dir + "/b.png", dir + "/b.png", "-f", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadBytes(dir + "/b.png"), once);

    // Nothing with a moon: the batch says so in its status.
    r = Enhance({"-o", out, dir + "/dark1.png", dir + "/dark2.png"});
    // Status 4 needs a batch in which no photo had a moon; one with a moon among them gives 0, as
    // the folder case of the detection test shows.
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.out.find("done 0, skipped 2, failed 0"), std::string::npos) << r.out;
    // The two files are left from the first run, so a photo without a moon must not produce an
    // output, not even a plain copy.
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(EnhanceCli, DetectPrintsTheRectangleAndWritesNothing) {
    const std::string dir = FreshFolder("EnhanceCli.Detect");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    WritePhoto(dir + "/dark.png", -500, -500, 10);
    const std::vector<std::string> before = FolderEntries(dir);
    // The lines are beginnings: the rectangle found and the reason for finding none are left open.
    // With -j 1 the photos finish in the order given, which the comparison by position needs. In
    // the last case the 3 inside the line is that photo's own status, while the batch as a whole
    // ends with 9, and two photos give two lines because JSON output has no summary on this
    // stream.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // standard output, in order
    } cases[] = {
        {{"--detect", dir + "/a.png"}, 0, {dir + "/a.png: moon "}},
        {{"--detect", "--json", dir + "/a.png"},
         0,
         {"{\"file\":\"" + dir + "/a.png\",\"width\":640,\"height\":480,\"moon\":["}},
        {{"--detect", dir + "/dark.png"}, 4, {dir + "/dark.png: no moon found ("}},
        {{"--detect", "--json", dir + "/dark.png"},
         4,
         {"{\"file\":\"" + dir +
          "/dark.png\",\"width\":640,\"height\":480,\"moon\":null,\"why\":"}},
        {{"--detect", "-j", "1", dir},
         0,
         {dir + "/a.png: moon ", dir + "/dark.png: no moon found", "done 1, skipped 1, failed 0"}},
        {{"--detect", "--json", "-j", "1", dir + "/dark.png", dir + "/missing.png"},
         9,
         {"{\"file\":\"" + dir + "/dark.png\"",
          "{\"file\":\"" + dir + "/missing.png\",\"error\":\"" + dir +
              "/missing.png: cannot open (No such file or directory)\",\"status\":3}"}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        const tooltest::Run r = Enhance(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> lines;
        // A last line without a newline counts as well: substr stops at the end of the text when
        // find returns npos, and the position is then set to the end to finish the loop. Empty
        // output gives no lines.
        for (size_t at = 0; at < r.out.size();) {
            const size_t end = r.out.find('\n', at);
            lines.push_back(r.out.substr(at, end - at));
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        // Detection must leave the folder as it was, with no output, index or temporary file.
        EXPECT_EQ(FolderEntries(dir), before);
    }
}

TEST(EnhanceCli, JsonLinesOfEnhancedPhotos) {
    const std::string dir = FreshFolder("EnhanceCli.Json");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    WritePhoto(dir + "/dark.png", -500, -500, 10);
    const std::string out = dir + "/out";
    // One thread keeps the lines in the order of the arguments, so the first can be sought at the
    // start, the second right after a closing brace and newline, and the third at the very end.
    tooltest::Run r = Enhance(
        {"-o", out, "-j", "1", "--json", dir + "/a.png", dir + "/dark.png", dir + "/gone.png"});
    // A failed photo decides the batch's status even though another succeeded and a third was
    // merely skipped.
    EXPECT_EQ(r.status, 9) << r.err;
    const std::string a =
        "{\"file\":\"" + dir + "/a.png\",\"out\":\"" + out + "/a.png\",\"moon\":[";
    const std::string dark = "{\"file\":\"" + dir + "/dark.png\",\"moon\":null,\"why\":\"";
    const std::string gone = "{\"file\":\"" + dir + "/gone.png\",\"error\":\"" + dir +
                             "/gone.png: cannot open (No such file or directory)\",\"status\":3}\n";
    EXPECT_EQ(r.out.rfind(a, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(",\"given\":false,\"library\":\"RC_OK\",\"ms\":"), std::string::npos);
    EXPECT_NE(r.out.find("}\n" + dark), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - gone.size()), gone) << r.out;
    // Three photos, three lines, whatever became of each.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // The summary is no JSON: it goes to standard error with the error line.
    EXPECT_NE(r.err.find("done 1, skipped 1, failed 1"), std::string::npos) << r.err;

    // One photo given its rectangle, to standard output as a picture: the
    // line moves to standard error.
    r = EnhanceUnder("exec \"$0\" < '" + dir + "/a.png'",
                     {"-", "-", "--json", "--moon", "296,96,208,208"});
    // The rectangle comes back unchanged and marked as given, where the photo above, whose moon
    // was searched for, says false.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(r.err.rfind("{\"file\":\"standard input\",\"out\":\"standard output\",\"moon\":["
                          "296,96,208,208],\"given\":true,\"library\":\"RC_OK\"",
                          0),
              0u)
        << r.err;
}

TEST(EnhanceCli, WarnsOfEveryPropertyLineTheLibraryWouldNotReadAsMeant) {
    const std::string dir = FreshFolder("EnhanceCli.Props");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    const std::string props = dir + "/switches.props";
    // Warnings number the file's lines from 1, with comments and blank lines counted, so the blank
    // fifth line moves dumpin to 6. The comment, the blank line and pressTest=0 must pass in
    // silence. A name runs up to its equals sign, so the space before it becomes part of the name
    // and makes it unknown to the library.
    WriteBytes(props,
               "# the forced rectangle stays off\n"
               "vendor.lorvan.pressTest=0\n"
               "vendor.lorvan.dumpout = 1\n"
               "vendor.lorvan.frobnicate=1\n"
               "\n"
               "vendor.lorvan.dumpin=true\n"
               "dumpout\n");
    const tooltest::Run r = Enhance({dir + "/a.png", dir + "/out.png", "--props", props});
    // Warnings alone leave the status at 0, and the photo is still written.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string w = "lorvan-enhance: warning: " + props;
    EXPECT_EQ(r.err, w + ":3: 'vendor.lorvan.dumpout ' holds a space; ignored\n" + w +
                         ":4: unknown switch 'vendor.lorvan.frobnicate'; ignored\n" + w +
                         ":6: vendor.lorvan.dumpin='true' turns the switch off (a value "
                         "starting with 1 turns it on)\n" +
                         w + ":7: not a name=value line; ignored\n");
    EXPECT_TRUE(Exists(dir + "/out.png"));
}

TEST(EnhanceCli, DumpsThatCannotBeWrittenFailTheRunAndLeaveNone) {
    const std::string dir = FreshFolder("EnhanceCli.DumpErrors");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    const std::string temporary = FreshFolder("EnhanceCli.DumpErrorsTemporary");
    setenv("TMPDIR", temporary.c_str(), 1);
    // A file-size limit of 100 KiB: the 208 x 208 crop fits, the 512 x 512
    // square does not.
    const std::string limit = "ulimit -f 100 && exec \"$0\"";
    // With --dump the folder is the one named, with --compare a scratch folder below TMPDIR whose
    // name ends differently from run to run, hence a beginning only.
    struct Case {
        std::vector<std::string> args;
        std::string folder;  // where the dumps went
    } cases[] = {
        {{"--dump", dir + "/dumps"}, dir + "/dumps"},
        {{"--compare", dir + "/compare.png"}, temporary + "/lorvan-enhance-dumps-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> args = {dir + "/a.png", dir + "/out.png", "--moon",
                                         "296,96,208,208"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tooltest::Run r = EnhanceUnder(limit, args);
        // The limit has to come back as a write error with its reason, not end the tool by the
        // signal the system sends for it.
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_EQ(r.err.rfind("lorvan-enhance: " + c.folder, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("_lorvan_Resize_yuv420_w512_h512_s512.yuv: cannot write the "
                             "library's dump (File too large)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The stages after the failed dump must not add complaints of their own to the one line.
        EXPECT_EQ(r.err.find("soft mask"), std::string::npos) << r.err;
        // Not even the dump folder the run made.
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"a.png"});
        EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{});
    }
    unsetenv("TMPDIR");
}

TEST(EnhanceCli, ManyPhotosDumpIntoAFolderEach) {
    const std::string dir = FreshFolder("EnhanceCli.DumpFolders");
    const std::string in = dir + "/in";
    ASSERT_EQ(std::system(("mkdir -p '" + in + "/sub'").c_str()), 0);
    WritePhoto(in + "/a.png", 400, 200, 70);
    WritePhoto(in + "/sub/b.png", 200, 300, 60, 9);
    const std::string dumps = dir + "/dumps";
    tooltest::Run r = Enhance({"-o", dir + "/out", "-r", "-q", "--dump", dumps, in});
    ASSERT_EQ(r.status, 0) << r.err;
    // The dump folders repeat the input's tree with each photo's name, less its extension, as the
    // last folder. Stage names are the same for each photo, so a shared folder would mix their
    // frames.
    ASSERT_EQ(FolderEntries(dumps), (std::vector<std::string>{"a", "sub"}));
    ASSERT_EQ(FolderEntries(dumps + "/sub"), std::vector<std::string>{"b"});
    // Each folder holds one frame: its own crop, every stage once.
    const std::vector<std::string> a = FolderEntries(dumps + "/a");
    const std::vector<std::string> b = FolderEntries(dumps + "/sub/b");
    // Ten dumps make one frame here; a frame dumped twice, or the other photo's dumps in the same
    // folder, would raise the count.
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(b.size(), 10u);
    const std::vector<std::string> cropA = Matching(dumps + "/a", "_cropYuv_");
    const std::vector<std::string> cropB = Matching(dumps + "/sub/b", "_cropYuv_");
    ASSERT_EQ(cropA.size(), 1u);
    ASSERT_EQ(cropB.size(), 1u);
    // The two moons differ in size, so do their crops.
    EXPECT_NE(cropA[0].substr(cropA[0].find("_w")), cropB[0].substr(cropB[0].find("_w")));
    // Given the parent folder, the converter has to go down to the folders that hold dumps, write
    // an index in each and link them from one page at the top.
    r = RunProgram(LORVAN_DUMP2PNG_PATH, {"-q", dumps});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string page = ReadBytes(dumps + "/index.html");
    EXPECT_NE(page.find("href=\"a/index.html\""), std::string::npos) << page;
    EXPECT_NE(page.find("href=\"sub/b/index.html\""), std::string::npos) << page;
    for (const std::string& folder : {dumps + "/a", dumps + "/sub/b"}) {
        const std::string one = ReadBytes(folder + "/index.html");
        EXPECT_NE(one.find("Frame 1"), std::string::npos) << folder;
        // A second frame would mean that the stage order went back, so that dumps of more than one
        // photo had landed together.
        EXPECT_EQ(one.find("Frame 2"), std::string::npos) << folder;
    }
}

TEST(EnhanceCli, InterruptedCompareLeavesNoScratchFolder) {
    const std::string dir = FreshFolder("EnhanceCli.Interrupt");
    // A photo this large keeps the tool busy long enough after its first dump for the signal to
    // reach it in the middle of its work.
    ASSERT_TRUE(cv::imwrite(dir + "/big.png", NightPhoto(4000, 3000, 2000, 1500, 600)));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string temporary = FreshFolder("EnhanceCli.InterruptTemporary");
        setenv("TMPDIR", temporary.c_str(), 1);
        // Interrupted once the library has dumped into the scratch folder.
        const int status = InterruptWhen(
            {dir + "/big.png", dir + "/out.png", "--compare", dir + "/compare.png"},
            [&] {
                for (const std::string& f : Matching(temporary, "lorvan-enhance-dumps-")) {
                    // The scratch folder alone is not enough: waiting for a file in it makes sure
                    // that the cleanup has something to remove.
                    if (!FolderEntries(temporary + "/" + f).empty())
                        return true;
                }
                return false;
            },
            signal);
        // The tool has to clean up and then still die of the signal, not exit with a number, so
        // that a shell that started it sees the interruption.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{});
        // Neither the output nor the comparison picture may be left, whole or in part.
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"big.png"});
    }
    unsetenv("TMPDIR");
}

TEST(EnhanceCli, InterruptedDumpLeavesNoPartialFrameOfDumps) {
    const std::string dir = FreshFolder("EnhanceCli.InterruptDump");
    ASSERT_TRUE(cv::imwrite(dir + "/big.png", NightPhoto(4000, 3000, 2000, 1500, 600)));
    // Both command forms are tried because they place the dumps differently: for one photo
    // straight in the folder named, for -o in a folder below it called after the photo, here
    // dumps/big.
    for (const bool many : {false, true}) {
        SCOPED_TRACE(many ? "-o" : "IN OUT");
        const std::string dumps = dir + "/dumps";
        // Interrupted once the library has written its first dump.
        std::vector<std::string> args = {"--dump", dumps};
        if (many) {
            args.insert(args.end(), {"-o", dir + "/out", dir + "/big.png"});
        } else {
            args.insert(args.end(), {dir + "/big.png", dir + "/out.png"});
        }
        const int status = InterruptWhen(
            args,
            [&] {
                const std::string folder = many ? dumps + "/big" : dumps;
                // The folder does not exist until the tool makes it, so that is asked before its
                // entries are.
                return tooltest::Exists(folder) && !FolderEntries(folder).empty();
            },
            SIGTERM);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // The folders the run made went with the frame's dumps.
        EXPECT_FALSE(tooltest::Exists(dumps)) << FolderEntries(dumps).size();
        if (many) {
            // OUTDIR is the user's to keep, with nothing half-written in it.
            EXPECT_EQ(FolderEntries(dir + "/out"), std::vector<std::string>{});
            // Removes the output folder so that the check below holds for both forms. rmdir works
            // on empty folders alone and so confirms the check before it.
            ASSERT_EQ(::rmdir((dir + "/out").c_str()), 0);
        }
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"big.png"});
    }
}

TEST(EnhanceCli, CtrlCStopsABatchAfterThePhotosUnderWay) {
    const std::string dir = FreshFolder("EnhanceCli.Stop");
    // Many more photos than the two threads can have under way when the first output appears, so
    // that some are still waiting when the signal comes.
    const int count = 24;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/in'").c_str()), 0);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/in/%02d.png", i);
        ASSERT_TRUE(cv::imwrite(dir + name, NightPhoto(1600, 1200, 800, 600, 300, i)));
    }
    const std::string out = dir + "/out";
    const std::string err = dir + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
        const std::vector<std::string> args =
            tooltest::WithModel({"-o", out, "-j", "2", dir + "/in"});
        std::vector<char*> argv = {const_cast<char*>(LORVAN_ENHANCE_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Standard error goes to a file because the summary is read from it after the child has
        // ended. Both descriptors are put in place before execv, which leaves them open for the
        // tool.
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = open("/dev/null", O_WRONLY);
        dup2(errFd, STDERR_FILENO);
        dup2(nullFd, STDOUT_FILENO);
        execv(LORVAN_ENHANCE_PATH, argv.data());
        _exit(127);
    }
    // Interrupted once the first photo is out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Goes on while all entries are temporary files, which means that no photo is finished. With 3
    // entries of which 2 are temporary the counts differ and the wait ends.
    while (FolderEntries(out).size() == Matching(out, ".tmp-").size() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the shell's way of reporting an interruption. Here it
    // must be a normal exit, since the batch finishes its work under way and prints a summary,
    // unlike the single photo above, which dies of the signal.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string text = ReadBytes(err);
    // Searched for, not expected at the start, as other text may stand before the summary.
    const size_t at = text.find("lorvan-enhance: interrupted: done ");
    ASSERT_NE(at, std::string::npos) << text;
    int done = 0, skipped = 0, failed = 0, notDone = 0;
    ASSERT_EQ(
        std::sscanf(text.c_str() + at,
                    "lorvan-enhance: interrupted: done %d, skipped %d, failed %d, %d not done",
                    &done, &skipped, &failed, &notDone),
        4)
        << text;
    // Proves that the signal cut the batch short; the sum after it proves that each of the 24
    // photos is accounted for once.
    EXPECT_GT(notDone, 0);
    EXPECT_EQ(done + skipped + failed + notDone, count);
    // What was started was finished: every output whole, no temporary left.
    const std::vector<std::string> written = FolderEntries(out);
    // One file for each photo done. A temporary left behind, or an output missing, would upset the
    // count.
    EXPECT_EQ(static_cast<int>(written.size()), done);
    for (const std::string& name : written)
        EXPECT_EQ(cv::imread(out + "/" + name).cols, 1600) << name;
}

TEST(EnhanceCli, ProgressBarShowsTheTimeLeft) {
    const std::string dir = FreshFolder("EnhanceCli.Eta");
    WritePhoto(dir + "/a.png", 400, 200, 70);
    WritePhoto(dir + "/b.png", 200, 300, 60, 9);
    WritePhoto(dir + "/c.png", 300, 240, 90, 11);
    // Run on a terminal, where the bar is drawn. One thread makes the count pass through 1/3, the
    // first point at which a finished photo gives a time to estimate from.
    const tooltest::Run shown = tooltest::RunOnTerminal(
        LORVAN_ENHANCE_PATH, tooltest::WithModel({"-o", dir + "/out", "-j", "1", dir + "/a.png",
                                                  dir + "/b.png", dir + "/c.png"}));
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("] 1/3  done 1  skipped 0  failed 0  ETA "), std::string::npos)
        << shown.out;
    // The carriage return right after the counts shows that the finished bar no longer carries a
    // time left.
    EXPECT_NE(shown.out.find("] 3/3  done 3  skipped 0  failed 0\r"), std::string::npos)
        << shown.out;
}

}  // namespace
