#include "component/ProbeService.h"

#include "component/Json.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace vidmorph {

TProbeReading ReadProbe(TAVProbe& probe, const std::string& fileName)
{
    TProbeReading reading;
    if (!probe.LoadFile(fileName, "")) {
        reading.Error = probe.LastErrMsg;
        return reading;
    }
    reading.Loaded = true;
    TFormatInfo format {};
    probe.GetFormatInfo(format);
    reading.DurationUs = format.Duration;
    reading.FileSize = probe.GetFileSize();
    reading.FileName = probe.GetFileName();
    reading.ForceFormat = probe.ForceFormat;
    if (probe.FirstAudioStreamIndex >= 0) {
        TAudioStreamInfo audio {};
        probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, audio);
        reading.AudioBitRate = audio.BitRate;
    }
    if (probe.FirstVideoStreamIndex >= 0) {
        TVideoStreamInfo video {};
        probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
        reading.VideoBitRate = video.BitRate;
    }
    return reading;
}

std::string ProbeRequestLine(const std::string& fileName)
{
    return TJsonObject().Add("probe", fileName).Text();
}

std::string ProbeRequestFile(const std::string& line)
{
    const TJsonFlat request = TFlatJsonReader(line).Object();
    if (request.find("probe") == request.end())
        throw std::runtime_error("not a probe request");
    return FieldOf<std::string>(request, "probe");
}

std::string ProbeAnswerLine(const TProbeReading& reading)
{
    return TJsonObject()
        .Add("event", "probe")
        .Add("loaded", reading.Loaded)
        .Add("error", reading.Error)
        .Add("FileName", reading.FileName)
        .Add("ForceFormat", reading.ForceFormat)
        .Add("AudioBitRate", reading.AudioBitRate)
        .Add("VideoBitRate", reading.VideoBitRate)
        .Add("Duration", reading.DurationUs)
        .Add("FileSize", reading.FileSize)
        .Text();
}

namespace {

// Numbers travel as JSON numbers (doubles): exact for every size and
// duration below 2^53.
int64_t IntegerOf(const TJsonFlat& object, const char* key)
{
    return static_cast<int64_t>(FieldOf<double>(object, key));
}

TProbeReading ReadingOf(const TJsonFlat& answer)
{
    TProbeReading reading;
    reading.Loaded = FieldOf<bool>(answer, "loaded");
    reading.Error = FieldOf<std::string>(answer, "error");
    reading.FileName = FieldOf<std::string>(answer, "FileName");
    reading.ForceFormat = FieldOf<std::string>(answer, "ForceFormat");
    reading.AudioBitRate = IntegerOf(answer, "AudioBitRate");
    reading.VideoBitRate = IntegerOf(answer, "VideoBitRate");
    reading.DurationUs = IntegerOf(answer, "Duration");
    reading.FileSize = IntegerOf(answer, "FileSize");
    return reading;
}

} // namespace

TProbeService::TProbeService(std::vector<std::string> command, TLogHandler onLog, int answerTimeoutS)
    : command_(std::move(command))
    , onLog_(std::move(onLog))
    , answerTimeoutS_(answerTimeoutS)
{
}

TProbeService::~TProbeService() = default;

bool TProbeService::StartChild(std::string& error)
{
    if (child_)
        return true;
    try {
        child_ = std::make_unique<TChildProcess>(command_, true);
        return true;
    } catch (const std::system_error& e) {
        error = std::string("cannot start the probe process: ") + e.what();
        return false;
    }
}

TProbeReading TProbeService::Probe(const std::string& fileName)
{
    TProbeReading failed;
    if (!StartChild(failed.Error)) {
        failed.Error = fileName + ": " + failed.Error;
        return failed;
    }
    if (!child_->WriteInput(ProbeRequestLine(fileName) + "\n")) {
        failed.Error = fileName + ": " + ChildGoneMessage();
        return failed;
    }
    return AwaitAnswer(fileName);
}

// Relays the child's log lines until its answer comes; a child that ends or
// stays silent too long fails this file and is started again for the next.
TProbeReading TProbeService::AwaitAnswer(const std::string& fileName)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(answerTimeoutS_);
    TProbeReading answer;
    bool answered = false;
    while (!answered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            child_.reset(); // killed and reaped
            answer.Error = fileName + ": the probe process gave no answer in " + std::to_string(answerTimeoutS_)
                + " s and was stopped";
            return answer;
        }
        pollfd watched {child_->OutputFd(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
            continue;
        if (child_->ReadLines([&](const std::string& line) { answered |= HandleLine(line, answer); }))
            continue;
        if (!answered) {
            answer = {};
            answer.Error = fileName + ": " + ChildGoneMessage();
        }
        child_.reset();
        return answer;
    }
    return answer;
}

bool TProbeService::HandleLine(const std::string& line, TProbeReading& answer)
{
    TJsonFlat event;
    try {
        event = TFlatJsonReader(line).Object();
    } catch (const std::exception&) {
        // Something a library printed on its own.
        if (onLog_)
            onLog_("info", line);
        return false;
    }
    const std::string kind = FieldOf<std::string>(event, "event");
    if (kind == "log" && onLog_)
        onLog_(FieldOf<std::string>(event, "level"), FieldOf<std::string>(event, "msg"));
    if (kind != "probe")
        return false;
    answer = ReadingOf(event);
    return true;
}

std::string TProbeService::ChildGoneMessage()
{
    const TChildEnd end = child_->Wait();
    child_.reset();
    return "the probe process ended unexpectedly (" + std::string(end.Signalled ? "signal " : "exit status ")
        + std::to_string(end.Code) + ")";
}

} // namespace vidmorph
