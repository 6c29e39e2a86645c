#pragma once
// Probing outside files in a child process of our own: a library that
// aborts or hangs on a file nobody has tried fails that file's probe, not
// the window or the batch that asked. One child answers many files and is
// started again after it dies.
#include "component/ChildProcess.h"
#include "probe/AVProbe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vidmorph {

// What the front ends need to know of a probed file.
struct TProbeReading {
    bool Loaded = false;
    std::string Error; // the probe's LastErrMsg, or why the probe process gave no answer
    std::string FileName;
    std::string ForceFormat;
    int64_t AudioBitRate = 0; // bits/s of the first audio stream
    int64_t VideoBitRate = 0; // bits/s of the first video stream
    int64_t DurationUs = 0;   // the container's; 0 or less when unknown
    int64_t FileSize = 0;
};

// Loads fileName on probe and reads it; the probe stays loaded.
TProbeReading ReadProbe(TAVProbe& probe, const std::string& fileName);

// The reading as the probe process's answer line.
std::string ProbeAnswerLine(const TProbeReading& reading);
// A request line for fileName, and the file name it asks for (throws
// std::runtime_error on a line that is no request).
std::string ProbeRequestLine(const std::string& fileName);
std::string ProbeRequestFile(const std::string& line);

class TProbeService {
public:
    using TLogHandler = std::function<void(const std::string& level, const std::string& message)>;

    // command: the program (first) and its arguments that start a probe
    // process. onLog receives the log lines the child sends with an answer.
    TProbeService(std::vector<std::string> command, TLogHandler onLog, int answerTimeoutS = 120);
    ~TProbeService();
    TProbeService(const TProbeService&) = delete;
    TProbeService& operator=(const TProbeService&) = delete;

    TProbeReading Probe(const std::string& fileName);

private:
    bool StartChild(std::string& error);
    TProbeReading AwaitAnswer(const std::string& fileName);
    bool HandleLine(const std::string& line, TProbeReading& answer);
    std::string ChildGoneMessage();

    const std::vector<std::string> command_;
    const TLogHandler onLog_;
    const int answerTimeoutS_;
    std::unique_ptr<TChildProcess> child_;
};

} // namespace vidmorph
