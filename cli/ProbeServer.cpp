#include "cli/ProbeServer.h"

#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "cli/TestFaults.h"
#include "component/Json.h"

#include <string>

namespace vidmorph::cli {

namespace {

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

TProbeReading ProbeHere(TAVProbe& probe, const std::string& fileName,
    const std::function<void(const std::string&)>& onFault)
{
    ActOnTestFault("VIDMORPH_TEST_PROBE_FAULT", fileName, onFault);
    TProbeReading reading = ReadProbe(probe, fileName);
    probe.Close();
    return reading;
}

int ServeProbes(TLogLevel level, std::FILE* in, std::FILE* out)
{
    TFFmpegVCL component;
    component.ApplyLogLevel(level);
    component.OnLog = [out](int, TLogLevel logLevel, const std::string& msg) { PrintLog(out, logLevel, msg); };
    const bool loaded = component.LoadLibraries(LibraryFolder(), true);
    std::string line;
    while (ReadRequestLine(in, line)) {
        std::string fileName;
        TProbeReading reading;
        try {
            fileName = ProbeRequestFile(line);
        } catch (const std::exception& e) {
            reading.Error = std::string("bad probe request: ") + e.what();
            PrintLine(out, ProbeAnswerLine(reading));
            continue;
        }
        if (loaded)
            reading = ProbeHere(component.Probe, AbsoluteFileName(fileName),
                [out](const std::string& msg) { PrintLog(out, llError, msg); });
        else
            reading.Error = component.LastErrMsg();
        PrintLine(out, ProbeAnswerLine(reading));
    }
    return ExitAllFinished;
}

} // namespace vidmorph::cli
