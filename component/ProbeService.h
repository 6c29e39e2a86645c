#pragma once
// Probing outside files, and checking the tasks made for them, in a child
// process of our own: a library that aborts or hangs on a file nobody has
// tried fails that file, not the window or the batch that asked. One child
// answers many files and is started again after it dies.
#include "component/BatchPlanner.h"
#include "component/ChildProcess.h"
#include "component/Json.h"
#include "probe/AVProbe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    int Width = 0;            // of the first video stream; 0 when there is none
    int Height = 0;
    int Rotation = 0;         // clockwise degrees the pictures are turned by; Width and Height are the turned ones
    int64_t DurationUs = 0;   // the container's; 0 or less when unknown
    int64_t FileSize = 0;
    TTaskProfile Profile;     // the batch plan's view of the source
};

// Loads fileName on probe and reads it; the probe stays loaded.
TProbeReading ReadProbe(TAVProbe& probe, const std::string& fileName);

// Whether a task's records and files would be accepted, as adding the task
// to the component checks them (its input opened, its output prepared,
// nothing created).
struct TTaskCheck {
    bool Accepted = false;
    bool InputRefused = false; // else the output was
    std::string Error;         // the component's LastErrMsg, or why the process gave no answer
};

// The lines of the probe process: requests, and the answers to them.
struct TServiceRequest {
    std::string ProbeFile;   // a probe of this file, or else:
    std::string TaskRecords; // a check of these records (RecordsToText)
    bool ExtOptionsOverRecords = true;
};
std::string ProbeRequestLine(const std::string& fileName);
std::string CheckRequestLine(const std::string& recordsText, bool extOptionsOverRecords);
// Throws std::runtime_error on a line that is no request.
TServiceRequest ReadServiceRequest(const std::string& line);
std::string ProbeAnswerLine(const TProbeReading& reading);
std::string CheckAnswerLine(const TTaskCheck& check);

class TProbeService {
public:
    using TLogHandler = std::function<void(const std::string& level, const std::string& message)>;

    // command: the program (first) and its arguments that start a probe
    // process. onLog receives the log lines the child sends with an answer.
    TProbeService(std::vector<std::string> command, TLogHandler onLog, int answerTimeoutS = 120);
    ~TProbeService();
    TProbeService(const TProbeService&) = delete;
    TProbeService& operator=(const TProbeService&) = delete;

    // Starts the process now, so that it loads its libraries while the
    // caller does other work; a failure shows at the first request.
    void Start();
    TProbeReading Probe(const std::string& fileName);
    // subject names the task in a failure of the process itself.
    TTaskCheck Check(const std::string& recordsText, bool extOptionsOverRecords, const std::string& subject);

private:
    // The answer to request, or nothing with the reason in error.
    std::optional<TJson> Ask(const std::string& request, std::string& error);
    bool StartChild(std::string& error);
    std::optional<TJson> AwaitAnswer(std::string& error);
    void HandleLine(const std::string& line, std::optional<TJson>& answer);
    std::string ChildGoneMessage();

    const std::vector<std::string> command_;
    const TLogHandler onLog_;
    const int answerTimeoutS_;
    std::unique_ptr<TChildProcess> child_;
};

} // namespace vidmorph
