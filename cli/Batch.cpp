#include "cli/Batch.h"

#include "cli/Json.h"

#include <filesystem>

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

std::string LibraryFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("LibAV") : (exe.parent_path() / "LibAV").string();
}

std::string OutputFileName(const std::string& source, const std::string& outDir, const std::string& suffix,
    bool overwrite)
{
    const fs::path sourcePath(source);
    const fs::path folder = outDir.empty() ? sourcePath.parent_path() : fs::path(outDir);
    const std::string base = (folder / sourcePath.stem()).string();
    std::string name = base + "_(new)" + suffix;
    for (int n = 1; !overwrite && fs::exists(name); ++n)
        name = base + "_(new_" + std::to_string(n) + ")" + suffix;
    return name;
}

TOutputOptions OutputOptionsOf(const TCliOptions& options)
{
    TOutputOptions record;
    record.FrameSize = options.Size;
    record.FrameRate = options.Rate;
    if (options.VideoKbps > 0)
        record.VideoBitrate = options.VideoKbps * 1000;
    if (options.AudioKbps > 0)
        record.AudioBitrate = options.AudioKbps * 1000;
    record.AudioSampleRate = options.SampleRate;
    record.AudioChannels = options.Channels;
    record.ExtOptions = JoinLines(options.ExtraOptions);
    return record;
}

TBatch::TBatch(const TCliOptions& options, std::FILE* out, std::FILE* err)
    : options_(options)
    , out_(out)
    , err_(err)
{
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

bool TBatch::AddFile(const std::string& fileName)
{
    TInputOptions input;
    const int index = component_.AddInput(fileName, &input);
    if (index < 0) {
        ++failedAdds_;
        if (options_.Json)
            Print(out_, TJsonObject().Add("event", "log").Add("index", -1).Add("level", "error")
                            .Add("msg", component_.LastErrMsg()).Text());
        else
            Print(err_, component_.LastErrMsg());
        return false;
    }
    const std::string output
        = OutputFileName(fileName, options_.OutDir, std::filesystem::path(fileName).extension().string(),
            options_.Overwrite);
    const TOutputOptions record = OutputOptionsOf(options_);
    if (!component_.SetOutput(index, output, &record)) {
        ++failedAdds_;
        if (options_.Json)
            Print(out_, TJsonObject().Add("event", "log").Add("index", index).Add("level", "error")
                            .Add("msg", component_.LastErrMsg()).Text());
        else
            Print(err_, component_.LastErrMsg());
        component_.RemoveTask(index);
        return false;
    }
    results_.push_back({fileName, output, false, false, false, {}});
    if (options_.Json)
        Print(out_, TJsonObject().Add("event", "added").Add("index", index).Add("input", fileName)
                        .Add("output", output).Text());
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
    if (!options_.Json)
        PrintSummary();
    return Status();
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
