// The probe process as the window and the command line use it, played by
// small shell scripts: answers, relayed log lines, a crash, a hang, and the
// process started again for the next file.
#include "component/ProbeService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vidmorph::test {
namespace {

// Drives the probe service against shell scripts that stand in for the probe program, reading a
// request line and printing answer lines. A probe or check sends its request, passes on lines that
// come before the answer, and returns the answer or an error that begins with the file's name. The
// process outlives a request, and a new one is started after it has died or been stopped. Request
// and answer lines are also checked by themselves, as text written and read back.
const std::string Answer = R"({"event":"probe","loaded":true,"error":"","FileName":"/m/a.mp4","ForceFormat":"",)"
                           R"("AudioBitRate":128000,"VideoBitRate":1000000,"Duration":3000000,"FileSize":4096})";
// Scripts print this and the answer inside single quotes, so neither may hold a single quote, nor
// a backslash, which some shells' echo would interpret.
const std::string LogLine = R"({"event":"log","index":-1,"level":"error","msg":"library says"})";

std::vector<std::string> Shell(const std::string& script)
{
    return {"/bin/sh", "-c", script};
}

// Collects relayed lines in order. The handler keeps a pointer to this object, so it has to
// outlive the service; the tests declare it first for that reason.
struct TLogged {
    std::vector<std::pair<std::string, std::string>> Lines;
    TProbeService::TLogHandler Handler()
    {
        return [this](const std::string& level, const std::string& msg) { Lines.emplace_back(level, msg); };
    }
};

TEST(ProbeService, AnAnswerComesBackWithTheLogLinesBeforeIt)
{
    TLogged logged;
    // Each request yields a log event, a plain line and then the answer; the loop lets one process
    // serve both probes.
    TProbeService service(Shell("while read l; do echo '" + LogLine + "'; echo 'printed by a library';"
                                "echo '" + Answer + "'; done"),
        logged.Handler());
    // The second round shows that nothing left over from the first is taken for its answer.
    for (int i = 0; i < 2; ++i) {
        const TProbeReading reading = service.Probe("/m/a.mp4");
        EXPECT_TRUE(reading.Loaded) << reading.Error;
        EXPECT_EQ(reading.FileName, "/m/a.mp4");
        EXPECT_EQ(reading.AudioBitRate, 128000);
        EXPECT_EQ(reading.VideoBitRate, 1000000);
        // Duration is in microseconds: 3000000 is three seconds.
        EXPECT_EQ(reading.DurationUs, 3000000);
        EXPECT_EQ(reading.FileSize, 4096);
    }
    // Text that is not an event is passed on at level "info", while an event keeps its own level.
    const std::vector<std::pair<std::string, std::string>> expected {{"error", "library says"},
        {"info", "printed by a library"}, {"error", "library says"}, {"info", "printed by a library"}};
    EXPECT_EQ(logged.Lines, expected);
}

// What the plan of a task's parts needs of its source crosses the process
// boundary whole: the key frames are a list in a flat line.
TEST(ProbeService, TheSourcesFramesComeBackForThePlanOfParts)
{
    TProbeReading sent;
    sent.Loaded = true;
    sent.Profile.NoAudio = true;
    // 29.97002997... has no short decimal form, so the line must carry enough digits to give the
    // same double back.
    sent.Profile.FrameRate = 30000.0 / 1001;
    sent.Profile.FrameCount = 1800;
    sent.Profile.KeyFrames = {0, 299, 598, 1794};
    sent.Profile.FirstFrameUs = 520000;
    TLogged logged;
    TProbeService service(Shell("while read l; do echo '" + ProbeAnswerLine(sent) + "'; done"), logged.Handler());
    const TTaskProfile got = service.Probe("/m/a.mp4").Profile;
    EXPECT_TRUE(got.NoAudio);
    EXPECT_DOUBLE_EQ(got.FrameRate, sent.Profile.FrameRate);
    EXPECT_EQ(got.FrameCount, 1800);
    EXPECT_EQ(got.KeyFrames, sent.Profile.KeyFrames);
    EXPECT_EQ(got.FirstFrameUs, 520000);
}

TEST(ProbeService, RequestsCarryAnyText)
{
    // A request is a single line, so a line break in a name has to be escaped. The last name holds
    // a byte that is not valid UTF-8 and must come back unchanged too.
    for (const std::string text : {"/m/a.mp4", "/m/a \"quoted\"\n\\name.mp4", "/m/\xE8\xA7\x86\xE9\xA2\x91.mp4", "/m/clip\xFF.avi"}) {
        EXPECT_EQ(ReadServiceRequest(ProbeRequestLine(text)).ProbeFile, text);
        const TServiceRequest check = ReadServiceRequest(CheckRequestLine("in.FileName=" + text, false));
        // An empty probe file is what tells a check from a probe.
        EXPECT_EQ(check.ProbeFile, "");
        EXPECT_EQ(check.TaskRecords, "in.FileName=" + text);
        EXPECT_FALSE(check.ExtOptionsOverRecords);
    }
    EXPECT_THROW(ReadServiceRequest(R"({"event":"probe"})"), std::runtime_error);
}

TEST(ProbeService, ACheckComesBackAsTheComponentGaveIt)
{
    // The script answers the first request and exits at the second. A fresh process would repeat
    // the first answer, so the test also shows that one process serves both checks.
    TProbeService service(Shell(R"(read l; echo '{"event":"check","accepted":false,"input_refused":false,"error":"Unknown option bogus"}';)"
                                R"(read l; exit 1)"),
        nullptr);
    const TTaskCheck refused = service.Check("out.FileName=/m/b.mp4", true, "/m/a.mp4");
    EXPECT_FALSE(refused.Accepted);
    EXPECT_FALSE(refused.InputRefused);
    EXPECT_EQ(refused.Error, "Unknown option bogus");
    const TTaskCheck gone = service.Check("out.FileName=/m/b.mp4", true, "/m/a.mp4");
    EXPECT_FALSE(gone.Accepted);
    // The error names the file given as the last argument, not the output named in the records.
    EXPECT_EQ(gone.Error, "/m/a.mp4: the probe process ended unexpectedly (exit status 1)");
}

TEST(ProbeService, ACrashOrHangFailsThatFileAndTheNextGetsANewProcess)
{
    // Each script reads the request before it fails, so the failure falls while an answer is
    // awaited. The exec puts sleep in the shell's place, so stopping the process leaves no sleep
    // behind.
    const struct {
        const char* Name;
        std::string Script;
        const char* Message;
    } cases[] = {
        {"crash", "read l; kill -ABRT $$", "/m/b.mp4: the probe process ended unexpectedly (signal 6)"},
        {"exit", "read l; exit 3", "/m/b.mp4: the probe process ended unexpectedly (exit status 3)"},
        {"hang", "read l; exec sleep 30", "/m/b.mp4: the probe process gave no answer in 1 s and was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first process fails; every later one answers.
        const std::string marker = ::testing::TempDir() + "probe_service_" + c.Name;
        // A marker left by an interrupted run would make the first process answer instead of fail.
        std::remove(marker.c_str());
        // The marker is created before the failing part, which never returns, so the next process
        // finds it and answers. The final 1 is the time limit in seconds that the hang runs into.
        TProbeService service(Shell("if [ -e '" + marker + "' ]; then while read l; do echo '" + Answer
                                  + "'; done; else touch '" + marker + "'; " + c.Script + "; fi"),
            nullptr, 1);
        const TProbeReading failed = service.Probe("/m/b.mp4");
        EXPECT_FALSE(failed.Loaded);
        EXPECT_EQ(failed.Error, c.Message);
        // The same service object is used again, without any reset by the caller.
        EXPECT_TRUE(service.Probe("/m/a.mp4").Loaded);
        std::remove(marker.c_str());
    }
}

TEST(ProbeService, AProgramThatCannotStartFailsEachProbeWithTheReason)
{
    TProbeService service({"/nonexistent/vidmorph-cli", "--probe-service"}, nullptr, 5);
    const TProbeReading reading = service.Probe("/m/a.mp4");
    EXPECT_FALSE(reading.Loaded);
    // Status 127 is the shell's convention for a command that was not found. The failure arrives
    // as an ended process, not as the 5 s limit running out.
    EXPECT_EQ(reading.Error, "/m/a.mp4: the probe process ended unexpectedly (exit status 127)");
}

} // namespace
} // namespace vidmorph::test
