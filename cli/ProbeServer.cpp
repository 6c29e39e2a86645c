/*
 * Answers requests that arrive one to a line, with a single converter component serving the whole
 * run. ServeProbes loads the libraries once, then sends each parsed request to ProbeHere when it
 * names a file and to CheckHere when it does not. Log messages share the output stream with the
 * answers. A request that does not parse, or a failed library load, becomes an answer instead of
 * ending the loop.
 */
#include "cli/ProbeServer.h"

#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "cli/TestFaults.h"
#include "component/Json.h"
#include "component/RecordText.h"

#include <string>

namespace vidmorph::cli {

namespace {

// Flushed after each line, because a pipe is buffered in blocks and the process waiting for the
// answer would not see it yet.
void PrintLine(std::FILE* out, const std::string& line)
{
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void PrintLog(std::FILE* out, TLogLevel level, const std::string& msg)
{
    PrintLine(out, TJsonObject().Add("event", "log").Add("index", -1).Add("level", LogLevelName(level))
                       .Add("msg", msg).Text());
}

TProbeReading NotLoaded(std::string error)
{
    TProbeReading reading;
    reading.Error = std::move(error);
    return reading;
}

// Returns false only when the input ends with nothing read. A last line without a newline still
// counts, and an empty line returns true and goes on to the parser.
bool ReadRequestLine(std::FILE* in, std::string& line)
{
    line.clear();
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

} // namespace

// The fault acts before the file is touched. The reading is taken in full before the close, which
// leaves the shared probe free for the next request.
TProbeReading ProbeHere(TAVProbe& probe, const std::string& fileName,
    const std::function<void(const std::string&)>& onFault)
{
    ActOnTestFault("VIDMORPH_TEST_PROBE_FAULT", fileName, onFault);
    TProbeReading reading = ReadProbe(probe, fileName);
    probe.Close();
    return reading;
}

// Records that do not parse count as a refusal of the input, and the component is not asked.
TTaskCheck CheckHere(TFFmpegVCL& component, const std::string& recordsText, bool extOptionsOverRecords)
{
    TInputOptions input;
    TOutputOptions output;
    InitInputOptions(input);
    InitOutputOptions(output);
    TTaskCheck check;
    if (!RecordsFromText(recordsText, input, output, check.Error)) {
        check.InputRefused = true;
        return check;
    }
    // Set before each check: the component outlives the request and would otherwise keep the value
    // of an earlier one.
    component.ExtOptionsOverRecords = extOptionsOverRecords;
    check.Accepted = component.CheckRecords(input, output, check.InputRefused);
    if (!check.Accepted)
        check.Error = component.LastErrMsg();
    return check;
}

int ServeProbes(TLogLevel level, std::FILE* in, std::FILE* out)
{
    TFFmpegVCL component;
    component.ApplyLogLevel(level);
    // Installed before the libraries load, so that messages raised by the load are passed on too.
    component.OnLog = [out](int, TLogLevel logLevel, const std::string& msg) { PrintLog(out, logLevel, msg); };
    // Probing and checking open files and look codecs up; nothing here
    // filters or resamples.
    const bool loaded = component.LoadLibraries(LibraryFolder(), true, TLibAVSet::Copy);
    std::string line;
    while (ReadRequestLine(in, line)) {
        TServiceRequest request;
        try {
            request = ReadServiceRequest(line);
        } catch (const std::exception& e) {
            // The kind of a request that did not parse is unknown, so the answer takes the form of
            // a failed probe.
            PrintLine(out, ProbeAnswerLine(NotLoaded(std::string("bad request: ") + e.what())));
            continue;
        }
        // The load is not tried again. Each request gets the load error in the form of answer its
        // kind calls for.
        if (!loaded) {
            PrintLine(out, request.ProbeFile.empty() ? CheckAnswerLine({false, true, component.LastErrMsg()})
                                                     : ProbeAnswerLine(NotLoaded(component.LastErrMsg())));
            continue;
        }
        if (request.ProbeFile.empty()) {
            PrintLine(out, CheckAnswerLine(CheckHere(component, request.TaskRecords, request.ExtOptionsOverRecords)));
            continue;
        }
        PrintLine(out, ProbeAnswerLine(ProbeHere(component.Probe, AbsoluteFileName(request.ProbeFile),
                           [out](const std::string& msg) { PrintLog(out, llError, msg); })));
    }
    return ExitAllFinished;
}

} // namespace vidmorph::cli
