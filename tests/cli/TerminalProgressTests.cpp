// vidmorph-cli on a terminal: a bar per running task, a total line with the
// time left from the source still to convert, a summary table at the end;
// plain lines when the text does not go to a terminal.
#include "cli/TerminalProgress.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace vidmorph::cli;
using vidmorph::test::MediaPath;
namespace fs = std::filesystem;

// Terminal codes that move the cursor up one line and clear that line. One of them takes back one
// drawn line.
const std::string Up = "\x1b[1A\x1b[2K";

// Counts matches that do not overlap, as the search goes on behind each match. part must not be
// empty, or the search would find it at the same place forever.
int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(TerminalProgress, BarsForRunningTasksAndATotalWithTheTimeLeft)
{
    // The number is the width in columns that the lines have to keep to.
    TTerminalProgress progress(100);
    progress.AddTask("/videos/first.mp4", 10000);
    progress.AddTask("/videos/second.mp4", 10000);
    EXPECT_EQ(progress.Lines(0).size(), 1u); // nothing runs yet: the total alone

    // The first report sets the start, at 1000 ms on the clock; rates are measured from there and
    // not from zero. The clock is passed in, so the test needs no waiting.
    progress.Progress(0, 0, 10000, 0, 1000);
    progress.Progress(0, 5000, 10000, 50, 3500); // 5 s of source in 2.5 s
    const auto lines = progress.Lines(3500);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("first.mp4", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" 50%"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("50 fps"), std::string::npos) << lines[0];
    // 5 s of source are left at twice real time, which is 2.5 s; the display cuts the fraction
    // off.
    EXPECT_NE(lines[0].find("ETA 0:00:02"), std::string::npos) << lines[0];
    // Both files' source left (15 s) at the batch's rate (2×).
    EXPECT_EQ(lines[1].rfind("total 0/2", 0), 0u) << lines[1];
    // 15 s at the same rate make 7.5 s, shown as 7 and not rounded to 8.
    EXPECT_NE(lines[1].find("ETA 0:00:07"), std::string::npos) << lines[1];
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 100u) << line;

    // An ended task loses its bar and moves to the count in the total line, so the second file now
    // comes first.
    progress.End(0, TTaskEnd::Finished, 2048, 6000);
    progress.Progress(1, 1000, 10000, 25, 7000);
    const auto later = progress.Lines(7000);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].rfind("second.mp4", 0), 0u) << later[0];
    EXPECT_EQ(later[1].rfind("total 1/2", 0), 0u) << later[1];
}

TEST(TerminalProgress, RedrawReplacesTheBlockDrawnLast)
{
    TTerminalProgress progress(80);
    progress.AddTask("a.mp4", 1000);
    progress.AddTask("b.mp4", 1000);
    progress.Progress(0, 100, 1000, 1, 10);
    progress.Progress(1, 100, 1000, 1, 10);
    const std::string first = progress.Redraw(20);
    // Nothing has been drawn yet, so there is nothing to take back; moving up here would wipe the
    // user's earlier lines.
    EXPECT_EQ(first.find(Up), std::string::npos);
    // Two bars and the total, each ended by a newline, which leaves the cursor below the block.
    EXPECT_EQ(Count(first, "\n"), 3);
    const std::string second = progress.Redraw(30);
    // One step up for each of the three lines drawn before.
    EXPECT_EQ(second.rfind(Up + Up + Up, 0), 0u);
    EXPECT_EQ(progress.Erase(), Up + Up + Up);
    // Erasing also forgets the block, so a second call must not clear lines that are not its own.
    EXPECT_EQ(progress.Erase(), "");
}

TEST(TerminalProgress, SummaryTableHasFileResultTimeAndSize)
{
    TTerminalProgress progress(100);
    for (const char* name : {"done.mp4", "broken.avi", "halted.mkv", "never.mp4"})
        progress.AddTask(name, 10000);
    // A task's time runs from its first report to its end. The first takes 0 to 65000 ms, 0:01:05;
    // the second 65000 to 66000, one second; the third four seconds.
    progress.Progress(0, 10, 10000, 1, 0);
    progress.End(0, TTaskEnd::Finished, 3 * 1024 * 1024, 65000);
    progress.Progress(1, 10, 10000, 1, 65000);
    progress.End(1, TTaskEnd::Failed, 0, 66000);
    progress.Progress(2, 10, 10000, 1, 66000);
    // The 10 bytes given here do not show in the table: a size is printed for a finished file, a
    // dash for the others.
    progress.End(2, TTaskEnd::Stopped, 10, 70000);
    EXPECT_EQ(progress.SummaryTable(),
        "file        result        time        size\n"
        "done.mp4    finished   0:01:05      3.0 MB\n"
        "broken.avi  failed     0:00:01           -\n"
        "halted.mkv  stopped    0:00:04           -\n"
        "never.mp4   not run          -           -\n");
}

// Returns what the command writes to standard output; errors are included when the command
// redirects them itself. The exit status is dropped, and a command that cannot be started gives an
// empty text.
std::string OutputOf(const std::string& command)
{
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// script(1) gives the command a terminal, as a user's shell would.
TEST(TerminalProgress, TheCommandLineDrawsBarsOnlyOnATerminal)
{
    const fs::path out = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("tty_" + std::to_string(::getpid()));
    fs::create_directories(out);
    // Paths stand in single quotes because the whole line is put in double quotes for script
    // below. They must hold neither kind of quote.
    const std::string cli = std::string(VIDMORPH_CLI_PATH) + " --preset 0 --out '" + out.string() + "' '"
        + MediaPath(vidmorph::test::kMp4H264Aac) + "' '" + MediaPath(vidmorph::test::kWavMono) + "'";
    // -q leaves out script's own messages, -c names the command and -e passes on its exit status.
    // The typescript goes to /dev/null, as the same text comes through the pipe.
    const std::string onTerminal = OutputOf("script -qec \"" + cli + "\" /dev/null");
    EXPECT_NE(onTerminal.find("total 2/2"), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find(Up), std::string::npos);
    EXPECT_NE(onTerminal.find("file"), std::string::npos);
    EXPECT_NE(onTerminal.find("h264_aac.mp4"), std::string::npos);
    // Once for each file. A plain "finished" line printed beside the table would raise the count.
    EXPECT_EQ(Count(onTerminal, "finished"), 2) << onTerminal;

    // The outputs of the first run are still there, hence --overwrite. Both streams go into the
    // pipe, so neither is a terminal.
    const std::string plain = OutputOf(cli + " --overwrite 2>&1");
    // Not one escape character may get into a log or a pipe.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_NE(plain.find("[1] finished: "), std::string::npos) << plain;
    fs::remove_all(out);
}

} // namespace
