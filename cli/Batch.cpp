#include "cli/Batch.h"

#include "cli/Json.h"

#include <filesystem>
#include <set>

namespace vidmorph::cli {

std::atomic<bool> InterruptRequested {false};

namespace {

namespace fs = std::filesystem;

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

std::string ExeFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

std::string LibraryFolder()
{
    return (fs::path(ExeFolder()) / "LibAV").string();
}

bool ReadSource(TAVProbe& probe, const std::string& fileName, TSourceInfo& source)
{
    if (!probe.LoadFile(AbsoluteFileName(fileName), ""))
        return false;
    source.FileName = probe.GetFileName();
    source.ForceFormat = probe.ForceFormat;
    source.AudioBitRate = 0;
    source.VideoBitRate = 0;
    if (probe.FirstAudioStreamIndex >= 0) {
        TAudioStreamInfo audio {};
        probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, audio);
        source.AudioBitRate = audio.BitRate;
    }
    if (probe.FirstVideoStreamIndex >= 0) {
        TVideoStreamInfo video {};
        probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
        source.VideoBitRate = video.BitRate;
    }
    probe.Close();
    return true;
}

TOutputOptions OutputOptionsOf(const TPresetRun& preset, const TSourceInfo& source, const TCliOptions& options,
    const std::set<std::string>& namesInUse)
{
    TOutputOptions record = GetOutputOptions(preset.Formats, preset.Choices, source, namesInUse);
    record.ExtOptions = JoinLines(options.ExtraOptions);
    return record;
}

TBatch::TBatch(const TCliOptions& options, const TPresetRun& preset, const TBehaviourOptions& behaviour,
    std::FILE* out, std::FILE* err)
    : options_(options)
    , preset_(preset)
    , behaviour_(behaviour)
    , out_(out)
    , err_(err)
{
    // On the command line, what the user typed wins over the preset.
    component_.ExtOptionsOverRecords = true;
}

void TBatch::Print(std::FILE* stream, const std::string& line)
{
    std::lock_guard lock(printLock_);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void TBatch::Connect()
{
    component_.OnLog = [this](int index, TLogLevel level, const std::string& msg) {
        if (level > options_.LogLevel)
            return;
        if (options_.Json) {
            Print(out_, TJsonObject().Add("event", "log").Add("index", index).Add("level", LogLevelName(level))
                            .Add("msg", msg).Text());
        } else {
            Print(err_, index < 0 ? msg : "[" + std::to_string(index) + "] " + msg);
        }
    };
    component_.OnProgress = [this](int index, int frame, int fps, int64_t timeMs, float q, float kbps,
                                int64_t size, int64_t totalMs) {
        // When the tasks run in this thread, the run blocks the loop: the
        // interrupt is seen here instead. Workers leave it to the loop.
        if (options_.Jobs <= 0 && InterruptRequested && !stopped_) {
            stopped_ = true;
            component_.StopConvert();
        }
        if (options_.Json) {
            Print(out_, TJsonObject().Add("event", "progress").Add("index", index).Add("frame", frame)
                            .Add("fps", fps).Add("time_ms", timeMs).Add("q", static_cast<double>(q))
                            .Add("kbps", static_cast<double>(kbps)).Add("size", size).Add("total_ms", totalMs)
                            .Text());
            return;
        }
        char line[200];
        std::snprintf(line, sizeof line, "[%d] frame=%d fps=%d time=%.1fs/%.1fs size=%lldkB bitrate=%.1fkbits/s",
            index, frame, fps, timeMs / 1000.0, totalMs / 1000.0, static_cast<long long>(size / 1024), kbps);
        Print(err_, line);
    };
    component_.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
        if (index >= 0 && index < static_cast<int>(results_.size())) {
            TTaskResult& result = results_[static_cast<size_t>(index)];
            result.Ended = true;
            result.Finished = finished;
            result.Exception = exception;
            result.Message = message;
        }
        if (options_.Json) {
            Print(out_, TJsonObject().Add("event", "terminate").Add("index", index).Add("finished", finished)
                            .Add("error", exception).Add("message", message).Text());
        }
        if (index == -1)
            loop_.Quit();
    };
}

void TBatch::ReportAddError(int index, const std::string& message)
{
    ++failedAdds_;
    if (options_.Json)
        Print(out_, TJsonObject().Add("event", "log").Add("index", index).Add("level", "error").Add("msg", message)
                        .Text());
    else
        Print(err_, message);
}

bool TBatch::AddFile(const std::string& fileName)
{
    TSourceInfo source;
    if (!ReadSource(component_.Probe, fileName, source)) {
        ReportAddError(-1, component_.Probe.LastErrMsg);
        return false;
    }
    // Every file of the batch, read or written, is out of reach of this
    // task's output, even those of tasks still to be added.
    std::set<std::string> namesInUse(options_.Files.begin(), options_.Files.end());
    for (const TTaskResult& result : results_)
        namesInUse.insert(result.Output);
    TOutputOptions output;
    try {
        output = OutputOptionsOf(preset_, source, options_, namesInUse);
    } catch (const std::exception& e) {
        ReportAddError(-1, fileName + ": " + e.what());
        return false;
    }
    const TInputOptions input = GetInputOptions(source);
    const int index = component_.AddInput(input.FileName, &input);
    if (index < 0) {
        ReportAddError(-1, component_.LastErrMsg());
        return false;
    }
    if (!component_.SetOutput(index, output.FileName, &output)) {
        ReportAddError(index, component_.LastErrMsg());
        component_.RemoveTask(index);
        return false;
    }
    results_.push_back({fileName, output.FileName, false, false, false, {}});
    if (options_.Json)
        Print(out_, TJsonObject().Add("event", "added").Add("index", index).Add("input", fileName)
                        .Add("output", output.FileName).Text());
    return true;
}

TExitStatus TBatch::Run()
{
    component_.ApplyLogLevel(options_.LogLevel);
    component_.SetCodecThreads(options_.Threads);
    Connect();
    if (!component_.LoadLibraries(LibraryFolder(), true)) {
        Print(err_, component_.LastErrMsg());
        return ExitSomeFailed;
    }
    if (!options_.Json)
        Print(err_, "preset " + std::to_string(preset_.Index) + ": " + preset_.Title);
    for (const auto& file : options_.Files)
        AddFile(file);
    if (component_.TaskCount() > 0) {
        component_.StartConvert(options_.Jobs);
        loop_.Run([this] {
            if (InterruptRequested && !stopped_) {
                stopped_ = true;
                component_.StopConvert();
            }
        });
    }
    if (stopped_ && behaviour_.DelFileWhenCanceled)
        RemoveCanceledOutputs();
    if (!options_.Json)
        PrintSummary();
    return Status();
}

// Each task the interrupt cut short leaves a partial output; failed ones
// keep theirs for a look at what went wrong.
void TBatch::RemoveCanceledOutputs()
{
    for (const TTaskResult& r : results_) {
        if (!r.Ended || r.Finished || r.Exception)
            continue;
        // A device or anything else that is not a file this run wrote stays.
        std::error_code error;
        if (!fs::is_regular_file(r.Output, error) || fs::remove(r.Output, error) || !error)
            continue;
        const std::string message = "***Cannot delete file: " + r.Output;
        if (options_.Json)
            Print(out_, TJsonObject().Add("event", "log").Add("index", -1).Add("level", "error").Add("msg", message)
                            .Text());
        else
            Print(err_, message);
    }
}

void TBatch::PrintSummary()
{
    for (size_t i = 0; i < results_.size(); ++i) {
        const TTaskResult& r = results_[i];
        std::string state = r.Finished ? "finished" : r.Exception ? "failed: " + r.Message : "stopped";
        Print(out_, "[" + std::to_string(i) + "] " + state + ": " + r.Input + " -> " + r.Output);
    }
}

TExitStatus TBatch::Status() const
{
    if (failedAdds_ > 0)
        return ExitSomeFailed;
    for (const auto& r : results_) {
        if (!r.Finished)
            return ExitSomeFailed;
    }
    return ExitAllFinished;
}

} // namespace vidmorph::cli
