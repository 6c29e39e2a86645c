/*
 * Gathers what a probe tells about a media file, and puts such questions to a child process as
 * JSON lines. The request and answer functions for both directions sit here together, so field
 * names written by one must match those read by its counterpart. TProbeService::Probe and Check
 * both go through Ask, which starts the child if there is none, writes one line and waits in
 * AwaitAnswer. Answers carry nothing that ties them to a request, so one request must be finished
 * before the next is sent. A child that ended or stayed silent is dropped, and the next request
 * starts another.
 */
#include "component/ProbeService.h"

#include "component/Json.h"
#include "component/TaskProfile.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace vidmorph {

// On a failed load only Error is filled and Loaded stays false. The other calls ask about the file
// the probe has loaded, so LoadFile must come first.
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
    // A negative index means that there is no such stream; the fields then keep their defaults.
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

// The line is built without a line end; Ask adds it when it sends.
std::string ProbeRequestLine(const std::string& fileName)
{
    return TJsonObject().Add("probe", fileName).Text();
}

std::string CheckRequestLine(const std::string& recordsText, bool extOptionsOverRecords)
{
    return TJsonObject().Add("check", recordsText).Add("ext_over_records", extOptionsOverRecords).Text();
}

// The field that is present decides the kind of request, and "probe" is looked for first. A JSON
// object with neither field throws, so the caller must be ready for that.
TServiceRequest ReadServiceRequest(const std::string& line)
{
    const TJson request = ParseJsonLine(line);
    if (request.contains("probe"))
        return {FieldOf<std::string>(request, "probe"), {}, true};
    if (request.contains("check"))
        return {{}, FieldOf<std::string>(request, "check"), FieldOf<bool>(request, "ext_over_records")};
    throw std::runtime_error("not a request of the probe process");
}

namespace {

TJson NumbersJson(const std::vector<int64_t>& numbers)
{
    // Made an array at once, so that an empty list is written as [] and not as null.
    TJson array = TJson::array();
    for (const int64_t number : numbers)
        array.push_back(number);
    return array;
}

// Only whole numbers are taken, so that a broken line cannot place a cut
// anywhere.
std::vector<int64_t> NumbersOf(const TJson& answer, const char* key)
{
    std::vector<int64_t> numbers;
    // A missing key, or a value that is no array, gives an empty list and no error.
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_array())
        return numbers;
    for (const TJson& number : *found) {
        // An unsigned number above INT64_MAX would turn negative in the conversion, so
        // 9223372036854775808 is left out, as are 1.5 and "12".
        if (number.is_number_integer() && (!number.is_number_unsigned() || number.get<uint64_t>() <= uint64_t(INT64_MAX)))
            numbers.push_back(number.get<int64_t>());
    }
    return numbers;
}

} // namespace

// ReadingOf takes this line apart again under the same names, so a field added or renamed here
// must be changed there too. A failed reading is sent as well, with loaded false and its error.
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
        // Written to the last digit: a rate like 30000/1001 needs all of
        // them, or the parts of a long film would start pictures apart.
        .Add("PlanFrameRate", reading.Profile.FrameRate)
        .Add("PlanBaseFrameRate", reading.Profile.BaseFrameRate)
        .Add("PlanFrameCount", reading.Profile.FrameCount)
        .Add("PlanKeyFrames", NumbersJson(reading.Profile.KeyFrames))
        .Add("PlanFirstFrameUs", reading.Profile.FirstFrameUs)
        .Add("Duration", reading.DurationUs)
        .Add("FileSize", reading.FileSize)
        .Text();
}

// Read back by TProbeService::Check, which uses the event field to tell this answer from one to a
// probe request.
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

TProbeReading ReadingOf(const TJson& answer)
{
    TProbeReading reading;
    reading.Loaded = FieldOf<bool>(answer, "loaded");
    reading.Error = FieldOf<std::string>(answer, "error");
    reading.FileName = FieldOf<std::string>(answer, "FileName");
    reading.ForceFormat = FieldOf<std::string>(answer, "ForceFormat");
    reading.AudioBitRate = FieldOf<int64_t>(answer, "AudioBitRate");
    reading.VideoBitRate = FieldOf<int64_t>(answer, "VideoBitRate");
    reading.Width = FieldOf<int>(answer, "Width");
    reading.Height = FieldOf<int>(answer, "Height");
    reading.Rotation = FieldOf<int>(answer, "Rotation");
    // Width and height are sent once and belong in both the reading and its profile, so they are
    // copied here.
    reading.Profile.Width = reading.Width;
    reading.Profile.Height = reading.Height;
    reading.Profile.DurationMs = FieldOf<int64_t>(answer, "PlanDurationMs");
    reading.Profile.Decoder = FieldOf<std::string>(answer, "PlanDecoder");
    reading.Profile.NoVideo = FieldOf<bool>(answer, "PlanNoVideo");
    reading.Profile.NoAudio = FieldOf<bool>(answer, "PlanNoAudio");
    reading.Profile.FrameRate = FieldOf<double>(answer, "PlanFrameRate");
    reading.Profile.BaseFrameRate = FieldOf<double>(answer, "PlanBaseFrameRate");
    reading.Profile.FrameCount = FieldOf<int64_t>(answer, "PlanFrameCount");
    reading.Profile.KeyFrames = NumbersOf(answer, "PlanKeyFrames");
    reading.Profile.FirstFrameUs = FieldOf<int64_t>(answer, "PlanFirstFrameUs");
    reading.DurationUs = FieldOf<int64_t>(answer, "Duration");
    reading.FileSize = FieldOf<int64_t>(answer, "FileSize");
    return reading;
}

} // namespace

// Starts no process: that happens in Start or with the first request. The timeout is in seconds
// and applies to each answer.
TProbeService::TProbeService(std::vector<std::string> command, TLogHandler onLog, int answerTimeoutS)
    : command_(std::move(command))
    , onLog_(std::move(onLog))
    , answerTimeoutS_(answerTimeoutS)
{
}

TProbeService::~TProbeService() = default;

bool TProbeService::StartChild(std::string& error)
{
    // A set child_ means that a process was started and not yet seen to end. One that has died
    // since is noticed only when Ask writes to it or AwaitAnswer reads from it.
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

// Starts the child ahead of the first request. A failure is dropped here because Ask tries again
// and reports the error then.
void TProbeService::Start()
{
    std::string error;
    StartChild(error);
}

// Ask puts its reason into reading.Error, and the file name is then set in front of it, as in
// "a.mkv: the probe process ended unexpectedly (signal 11)". An answer to a probe that could not
// load the file is no failure here: it comes back through ReadingOf with the child's own error.
TProbeReading TProbeService::Probe(const std::string& fileName)
{
    TProbeReading reading;
    const std::optional<TJson> answer = Ask(ProbeRequestLine(fileName), reading.Error);
    if (!answer || FieldOf<std::string>(*answer, "event") != "probe") {
        reading.Error = fileName + ": " + (answer ? "the probe process answered something else" : reading.Error);
        return reading;
    }
    return ReadingOf(*answer);
}

TTaskCheck TProbeService::Check(const std::string& recordsText, bool extOptionsOverRecords, const std::string& subject)
{
    TTaskCheck check;
    const std::optional<TJson> answer = Ask(CheckRequestLine(recordsText, extOptionsOverRecords), check.Error);
    if (!answer || FieldOf<std::string>(*answer, "event") != "check") {
        // If the process gives no usable answer, the input counts as refused. The subject serves
        // only to name the task in the message.
        check.InputRefused = true;
        check.Error = subject + ": " + (answer ? "the probe process answered something else" : check.Error);
        return check;
    }
    return {FieldOf<bool>(*answer, "accepted"), FieldOf<bool>(*answer, "input_refused"),
        FieldOf<std::string>(*answer, "error")};
}

std::optional<TJson> TProbeService::Ask(const std::string& request, std::string& error)
{
    if (!StartChild(error))
        return std::nullopt;
    // A write that fails is taken to mean that the child is gone, so the error tells how it ended.
    if (!child_->WriteInput(request + "\n")) {
        error = ChildGoneMessage();
        return std::nullopt;
    }
    return AwaitAnswer(error);
}

// Relays the child's log lines until its answer comes; a child that ends or
// stays silent too long gives no answer and is started again for the next
// request.
std::optional<TJson> TProbeService::AwaitAnswer(std::string& error)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole wait: log lines from the child do not extend it. The steady clock
    // keeps a change of the system time from shortening or stretching it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(answerTimeoutS_);
    std::optional<TJson> answer;
    while (!answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Dropping the child also drops an answer that comes too late, which would otherwise be
        // taken for the answer to the next request.
        if (left <= 0) {
            child_.reset(); // killed and reaped
            error = "the probe process gave no answer in " + std::to_string(answerTimeoutS_) + " s and was stopped";
            return std::nullopt;
        }
        pollfd watched {child_->OutputFd(), POLLIN, 0};
        // A poll that timed out or was interrupted goes back to the top, where the deadline
        // decides whether to wait on.
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
            continue;
        // After lines were read the loop goes on, and its condition ends it once one of them was
        // the answer. A false result is handled as the end of the child's output.
        if (child_->ReadLines([&](const std::string& line) { HandleLine(line, answer); }))
            continue;
        // An answer among the last lines still counts although the child has ended. Without one,
        // ChildGoneMessage has already reset child_ and the reset below does nothing more.
        if (!answer)
            error = ChildGoneMessage();
        child_.reset();
        return answer;
    }
    return answer;
}

// Keeps the first answer; log lines before it go to the log handler.
void TProbeService::HandleLine(const std::string& line, std::optional<TJson>& answer)
{
    TJson event;
    try {
        event = ParseJsonLine(line);
    } catch (const std::exception&) {
        // Something a library printed on its own.
        if (onLog_)
            onLog_("info", line);
        return;
    }
    // Whatever is not a log event is taken as the answer, even of an unknown kind; Probe and Check
    // compare the event name and turn the wrong kind into an error.
    const std::string kind = FieldOf<std::string>(event, "event");
    if (kind == "log") {
        if (onLog_)
            onLog_(FieldOf<std::string>(event, "level"), FieldOf<std::string>(event, "msg"));
    } else if (!answer) {
        answer = std::move(event);
    }
}

// Needs child_ to be set. The end is fetched before the reset, since the process object is gone
// afterwards, and the reset lets StartChild make a new one for the next request.
std::string TProbeService::ChildGoneMessage()
{
    const TChildEnd end = child_->Wait();
    child_.reset();
    return "the probe process ended unexpectedly (" + std::string(end.Signalled ? "signal " : "exit status ")
        + std::to_string(end.Code) + ")";
}

} // namespace vidmorph
