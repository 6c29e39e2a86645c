#include "component/ProbeService.h"

#include "component/Json.h"
#include "component/TaskProfile.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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
        reading.Width = video.Width;
        reading.Height = video.Height;
        reading.Rotation = video.Rotation;
    }
    reading.Profile = SourceProfileOf(probe);
    return reading;
}

std::string ProbeRequestLine(const std::string& fileName)
{
    return TJsonObject().Add("probe", fileName).Text();
}

std::string CheckRequestLine(const std::string& recordsText, bool extOptionsOverRecords)
{
    return TJsonObject().Add("check", recordsText).Add("ext_over_records", extOptionsOverRecords).Text();
}

TServiceRequest ReadServiceRequest(const std::string& line)
{
    const TJsonFlat request = TFlatJsonReader(line).Object();
    if (request.count("probe"))
        return {FieldOf<std::string>(request, "probe"), {}, true};
    if (request.count("check"))
        return {{}, FieldOf<std::string>(request, "check"), FieldOf<bool>(request, "ext_over_records")};
    throw std::runtime_error("not a request of the probe process");
}

namespace {

// A list of numbers travels as one text, "0,30,60": the lines are flat objects.
std::string NumbersText(const std::vector<int64_t>& numbers)
{
    std::string text;
    for (const int64_t number : numbers)
        text += (text.empty() ? "" : ",") + std::to_string(number);
    return text;
}

// A JSON number keeps six digits: a rate like 30000/1001 needs all of its
// digits, or the parts of a long film would start pictures apart.
std::string ExactText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<int64_t> NumbersOf(const std::string& text)
{
    std::vector<int64_t> numbers;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ','))
        numbers.push_back(std::stoll(item));
    return numbers;
}

} // namespace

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
        .Add("Width", reading.Width)
        .Add("Height", reading.Height)
        .Add("Rotation", reading.Rotation)
        .Add("PlanDurationMs", reading.Profile.DurationMs)
        .Add("PlanDecoder", reading.Profile.Decoder)
        .Add("PlanNoVideo", reading.Profile.NoVideo)
        .Add("PlanNoAudio", reading.Profile.NoAudio)
        .Add("PlanFrameRate", ExactText(reading.Profile.FrameRate))
        .Add("PlanBaseFrameRate", ExactText(reading.Profile.BaseFrameRate))
        .Add("PlanFrameCount", reading.Profile.FrameCount)
        .Add("PlanKeyFrames", NumbersText(reading.Profile.KeyFrames))
        .Add("PlanFirstFrameUs", reading.Profile.FirstFrameUs)
        .Add("Duration", reading.DurationUs)
        .Add("FileSize", reading.FileSize)
        .Text();
}

std::string CheckAnswerLine(const TTaskCheck& check)
{
    return TJsonObject()
        .Add("event", "check")
        .Add("accepted", check.Accepted)
        .Add("input_refused", check.InputRefused)
        .Add("error", check.Error)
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
    reading.Width = static_cast<int>(IntegerOf(answer, "Width"));
    reading.Height = static_cast<int>(IntegerOf(answer, "Height"));
    reading.Rotation = static_cast<int>(IntegerOf(answer, "Rotation"));
    reading.Profile.Width = reading.Width;
    reading.Profile.Height = reading.Height;
    reading.Profile.DurationMs = IntegerOf(answer, "PlanDurationMs");
    reading.Profile.Decoder = FieldOf<std::string>(answer, "PlanDecoder");
    reading.Profile.NoVideo = FieldOf<bool>(answer, "PlanNoVideo");
    reading.Profile.NoAudio = FieldOf<bool>(answer, "PlanNoAudio");
    reading.Profile.FrameRate = std::strtod(FieldOf<std::string>(answer, "PlanFrameRate").c_str(), nullptr);
    reading.Profile.BaseFrameRate = std::strtod(FieldOf<std::string>(answer, "PlanBaseFrameRate").c_str(), nullptr);
    reading.Profile.FrameCount = IntegerOf(answer, "PlanFrameCount");
    reading.Profile.KeyFrames = NumbersOf(FieldOf<std::string>(answer, "PlanKeyFrames"));
    reading.Profile.FirstFrameUs = IntegerOf(answer, "PlanFirstFrameUs");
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

void TProbeService::Start()
{
    std::string error;
    StartChild(error);
}

TProbeReading TProbeService::Probe(const std::string& fileName)
{
    TProbeReading reading;
    const std::optional<TJsonFlat> answer = Ask(ProbeRequestLine(fileName), reading.Error);
    if (!answer || FieldOf<std::string>(*answer, "event") != "probe") {
        reading.Error = fileName + ": " + (answer ? "the probe process answered something else" : reading.Error);
        return reading;
    }
    return ReadingOf(*answer);
}

TTaskCheck TProbeService::Check(const std::string& recordsText, bool extOptionsOverRecords, const std::string& subject)
{
    TTaskCheck check;
    const std::optional<TJsonFlat> answer = Ask(CheckRequestLine(recordsText, extOptionsOverRecords), check.Error);
    if (!answer || FieldOf<std::string>(*answer, "event") != "check") {
        check.InputRefused = true;
        check.Error = subject + ": " + (answer ? "the probe process answered something else" : check.Error);
        return check;
    }
    return {FieldOf<bool>(*answer, "accepted"), FieldOf<bool>(*answer, "input_refused"),
        FieldOf<std::string>(*answer, "error")};
}

std::optional<TJsonFlat> TProbeService::Ask(const std::string& request, std::string& error)
{
    if (!StartChild(error))
        return std::nullopt;
    if (!child_->WriteInput(request + "\n")) {
        error = ChildGoneMessage();
        return std::nullopt;
    }
    return AwaitAnswer(error);
}

// Relays the child's log lines until its answer comes; a child that ends or
// stays silent too long gives no answer and is started again for the next
// request.
std::optional<TJsonFlat> TProbeService::AwaitAnswer(std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(answerTimeoutS_);
    std::optional<TJsonFlat> answer;
    while (!answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            child_.reset(); // killed and reaped
            error = "the probe process gave no answer in " + std::to_string(answerTimeoutS_) + " s and was stopped";
            return std::nullopt;
        }
        pollfd watched {child_->OutputFd(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
            continue;
        if (child_->ReadLines([&](const std::string& line) { HandleLine(line, answer); }))
            continue;
        if (!answer)
            error = ChildGoneMessage();
        child_.reset();
        return answer;
    }
    return answer;
}

// Keeps the first answer; log lines before it go to the log handler.
void TProbeService::HandleLine(const std::string& line, std::optional<TJsonFlat>& answer)
{
    TJsonFlat event;
    try {
        event = TFlatJsonReader(line).Object();
    } catch (const std::exception&) {
        // Something a library printed on its own.
        if (onLog_)
            onLog_("info", line);
        return;
    }
    const std::string kind = FieldOf<std::string>(event, "event");
    if (kind == "log") {
        if (onLog_)
            onLog_(FieldOf<std::string>(event, "level"), FieldOf<std::string>(event, "msg"));
    } else if (!answer) {
        answer = std::move(event);
    }
}

std::string TProbeService::ChildGoneMessage()
{
    const TChildEnd end = child_->Wait();
    child_.reset();
    return "the probe process ended unexpectedly (" + std::string(end.Signalled ? "signal " : "exit status ")
        + std::to_string(end.Code) + ")";
}

} // namespace vidmorph
