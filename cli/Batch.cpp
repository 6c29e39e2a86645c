#include "cli/Batch.h"

#include "component/Json.h"
#include "component/RecordText.h"
#include "cli/ProbeServer.h"
#include "cli/TaskRequest.h"
#include "cli/TestFaults.h"
#include "engine/OutputTarget.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace vidmorph::cli {

std::atomic<bool> InterruptRequested {false};
std::atomic<int> InterruptCount {0};

namespace {

int TerminalWidth(int fd)
{
    winsize size {};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 100;
}

namespace fs = std::filesystem;

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// A task child that loads its libraries, then waits for its task.
std::vector<std::string> WaitingTaskCommand(bool copiesOnly)
{
    return {"/proc/self/exe", "--task-wait", copiesOnly ? "copy" : "all"};
}

// The child's --stopped-output, before its --threads and its file.
void SetStoppedOutput(TTaskRequest& request, TStoppedOutput stopped)
{
    const std::string arg = std::string("--stopped-output=") + StoppedOutputName(stopped);
    const auto given = std::find_if(request.Args.begin(), request.Args.end(),
        [](const std::string& a) { return a.starts_with("--stopped-output="); });
    if (given != request.Args.end())
        *given = arg;
    else if (const auto files = std::find(request.Args.begin(), request.Args.end(), "--"); files != request.Args.begin())
        request.Args.insert(files - (files == request.Args.end() ? 0 : 1), arg);
    else
        request.Args.insert(files, arg);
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

TTaskRequest PartRequest(const TTaskRequest& task, const TSegmentedTask& segmented, int part)
{
    TTaskRequest request = task;
    request.Args[1] = segmented.PartFile(part);
    request.Records = segmented.PartRecords(task.Records, part);
    return request;
}

TOutputOptions OutputOptionsOf(const TPresetRun& preset, const TSourceInfo& source, const TCliOptions& options,
    const TNamesInUse& namesInUse)
{
    TOutputOptions record = GetOutputOptions(preset.Formats, preset.Choices, source, namesInUse);
    // The preset's own engine options first, so that the user's can override them.
    record.ExtOptions += JoinLines(options.ExtraOptions);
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
    // On the command line, what the user typed wins over the preset; the
    // window's records are taken as the window takes them.
    component_.ExtOptionsOverRecords = options_.TaskRecords.empty();
    stoppedOutputs_ = options_.StoppedOutput.value_or(
        behaviour_.DelFileWhenCanceled ? TStoppedOutput::Remove : TStoppedOutput::Partial);
    for (const std::string& file : options_.Files)
        namesInUse_.Add(file);
}

// On a terminal the bars stay below: a line for the terminal takes their
// place, and they are drawn again under it.
void TBatch::Print(std::FILE* stream, const std::string& line)
{
    std::lock_guard lock(printLock_);
    const bool underBars = terminal_ && stream == err_;
    if (underBars)
        std::fputs(terminal_->Erase().c_str(), err_);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    if (underBars)
        std::fputs(terminal_->Redraw(NowMs()).c_str(), err_);
    std::fflush(stream);
}

int64_t TBatch::NowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

void TBatch::EmitLog(int index, TLogLevel level, const std::string& msg)
{
    if (level > options_.LogLevel)
        return;
    if (options_.Json) {
        Print(out_, TJsonObject().Add("event", "log").Add("index", index).Add("level", LogLevelName(level))
                        .Add("msg", msg).Text());
    } else {
        Print(err_, index < 0 ? msg : "[" + std::to_string(index) + "] " + msg);
    }
}

void TBatch::EmitProgress(int index, const TProgress& p)
{
    if (options_.Json) {
        Print(out_, TJsonObject().Add("event", "progress").Add("index", index).Add("frame", p.Frame)
                        .Add("fps", p.Fps).Add("time_ms", p.TimeMs).Add("q", p.Q).Add("kbps", p.Kbps)
                        .Add("size", p.Size).Add("total_ms", p.TotalMs).Text());
        return;
    }
    if (terminal_) {
        std::lock_guard lock(printLock_);
        terminal_->Progress(index, p.TimeMs, p.TotalMs, p.Fps, NowMs());
        std::fputs(terminal_->Redraw(NowMs()).c_str(), err_);
        std::fflush(err_);
        return;
    }
    char line[200];
    std::snprintf(line, sizeof line, "[%d] frame=%d fps=%d time=%.1fs/%.1fs size=%lldkB bitrate=%.1fkbits/s",
        index, p.Frame, p.Fps, p.TimeMs / 1000.0, p.TotalMs / 1000.0, static_cast<long long>(p.Size / 1024), p.Kbps);
    Print(err_, line);
}

void TBatch::EmitTerminate(int index, bool finished, bool exception, const std::string& message)
{
    if (index >= 0 && index < static_cast<int>(results_.size())) {
        TTaskResult& result = results_[static_cast<size_t>(index)];
        result.Ended = true;
        result.Finished = finished;
        result.Exception = exception;
        result.Message = message;
        if (terminal_) {
            std::error_code error;
            const auto size = std::filesystem::file_size(result.Output, error);
            std::lock_guard lock(printLock_);
            terminal_->End(index, finished ? TTaskEnd::Finished : exception ? TTaskEnd::Failed : TTaskEnd::Stopped,
                error ? 0 : int64_t(size), NowMs());
            std::fputs(terminal_->Redraw(NowMs()).c_str(), err_);
            std::fflush(err_);
        }
    }
    if (options_.Json) {
        Print(out_, TJsonObject().Add("event", "terminate").Add("index", index).Add("finished", finished)
                        .Add("error", exception).Add("message", message).Text());
    }
}

void TBatch::Connect()
{
    component_.OnLog = [this](int index, TLogLevel level, const std::string& msg) { EmitLog(index, level, msg); };
    component_.OnProgress = [this](int index, int frame, int fps, int64_t timeMs, float q, float kbps,
                                int64_t size, int64_t totalMs) {
        if (!options_.TaskOutput.empty())
            ActOnTestFault("VIDMORPH_TEST_TASK_FAULT", results_.front().Input, [&](const std::string& msg) { EmitLog(index, llError, msg); });
        // When the tasks run in this thread, the run blocks the loop: the
        // interrupt is seen here instead. Workers leave it to the loop.
        if (options_.Jobs == 0)
            StopOnInterrupt();
        EmitProgress(index, {frame, fps, timeMs, q, kbps, size, totalMs});
    };
    component_.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
        EmitTerminate(index, finished, exception, message);
        if (index == -1)
            loop_.Quit();
    };
}

void TBatch::StopOnInterrupt()
{
    if (InterruptRequested && !stopped_) {
        stopped_ = true;
        component_.StopConvert();
    }
}

// A single-task child is a child already.
bool TBatch::RunsInChildren() const
{
    return !options_.InProcess && options_.TaskOutput.empty();
}

// A batch whose tasks run in children probes in a child too: a file the
// library cannot survive fails alone.
TProbeReading TBatch::ReadSource(const std::string& fileName)
{
    if (!RunsInChildren())
        return ProbeHere(component_.Probe, fileName, [this](const std::string& msg) { EmitLog(-1, llError, msg); });
    return Probes().Probe(fileName);
}

TProbeService& TBatch::Probes()
{
    if (!probes_) {
        probes_ = std::make_unique<TProbeService>(
            std::vector<std::string> {"/proc/self/exe", "--probe-service", "--log-level", LogLevelName(options_.LogLevel)},
            [this](const std::string& levelName, const std::string& msg) {
                TLogLevel level = llInfo;
                ReadLogLevel(levelName, level);
                EmitLog(-1, level, msg);
            });
    }
    return *probes_;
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

bool TBatch::ReadTaskRecords(TInputOptions& input, TOutputOptions& output)
{
    std::string text;
    if (options_.CheckedRecords) {
        text = *options_.CheckedRecords;
    } else {
        std::ifstream file(options_.TaskRecords, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), {});
        if (!file) {
            ReportAddError(-1, "cannot read task records " + options_.TaskRecords);
            return false;
        }
    }
    std::string error;
    if (!RecordsFromText(text, input, output, error)) {
        ReportAddError(-1, error);
        return false;
    }
    output.FileName = options_.TaskOutput;
    return true;
}

bool TBatch::AddFile(const std::string& fileName)
{
    if (!options_.TaskRecords.empty() || options_.CheckedRecords) {
        TInputOptions input;
        TOutputOptions output;
        return ReadTaskRecords(input, output)
            && AddTask(fileName, input, output, {}, options_.CheckedRecords.has_value());
    }
    const TProbeReading reading = ReadSource(AbsoluteFileName(fileName));
    if (!reading.Loaded) {
        ReportAddError(-1, reading.Error);
        return false;
    }
    const TSourceInfo source = SourceOf(reading);
    TOutputOptions output;
    try {
        output = OutputOptionsOf(preset_, source, options_, namesInUse_);
        // The parent of a single-task child chose the name for its batch.
        if (!options_.TaskOutput.empty())
            output.FileName = options_.TaskOutput;
    } catch (const std::exception& e) {
        ReportAddError(-1, fileName + ": " + e.what());
        return false;
    }
    return AddTask(fileName, GetInputOptions(source), output, TaskProfileOf(reading.Profile, output));
}

// checked: the batch's probe process checked the records just now, so the
// task opens its input only when it runs.
bool TBatch::AddTask(const std::string& fileName, const TInputOptions& input, const TOutputOptions& output,
    const TTaskProfile& profile, bool checked)
{
    const int batchIndex = static_cast<int>(results_.size());
    bool added = false;
    if (RunsInChildren())
        added = CheckInChild(batchIndex, input, output);
    else if (checked)
        added = component_.AddCheckedTask(input, output) >= 0;
    else
        added = AddToComponent(batchIndex, input, output);
    if (!added)
        return false;
    results_.push_back({fileName, output.FileName, false, false, false, {}, profile, output.FileFormat,
        CopiesEveryStream(output, component_.ExtOptionsOverRecords),
        RunsInChildren() ? RecordsToText(input, output) : std::string(), {}});
    namesInUse_.Add(output.FileName);
    if (terminal_)
        terminal_->AddTask(fileName, profile.DurationMs);
    if (options_.Json)
        Print(out_, TJsonObject().Add("event", "added").Add("index", batchIndex).Add("input", fileName)
                        .Add("output", output.FileName).Text());
    return true;
}

bool TBatch::AddToComponent(int batchIndex, const TInputOptions& input, const TOutputOptions& output)
{
    const int index = component_.AddInput(input.FileName, &input);
    if (index < 0) {
        ReportAddError(-1, component_.LastErrMsg());
        return false;
    }
    if (!component_.SetOutput(index, output.FileName, &output)) {
        ReportAddError(batchIndex, component_.LastErrMsg());
        component_.RemoveTask(index);
        return false;
    }
    return true;
}

// The probe process checks the task as the component would take it, so the
// library opens the input only there; each child builds its own task from
// the names, and a waiting task here is just its two names.
bool TBatch::CheckInChild(int batchIndex, const TInputOptions& input, const TOutputOptions& output)
{
    const TTaskCheck check =
        Probes().Check(RecordsToText(input, output), component_.ExtOptionsOverRecords, input.FileName);
    if (!check.Accepted)
        ReportAddError(check.InputRefused ? -1 : batchIndex, check.Error);
    return check.Accepted;
}

void TBatch::Prepare()
{
    component_.ApplyLogLevel(options_.LogLevel);
    component_.SetCodecThreads(options_.Threads.value_or(0));
    component_.SetThreadPriority(options_.TaskPriority);
    component_.StoppedOutputs = stoppedOutputs_;
    if (!options_.Json && options_.TaskRecords.empty() && options_.TaskOutput.empty() && isatty(fileno(err_)))
        terminal_ = std::make_unique<TTerminalProgress>(TerminalWidth(fileno(err_)));
    Connect();
}

std::vector<TBatch::TPlannedTask> TBatch::PlanTasks()
{
    Prepare();
    Probes().Start();
    for (const auto& file : options_.Files)
        AddFile(file);
    std::vector<TPlannedTask> tasks;
    for (size_t i = 0; i < results_.size(); ++i) {
        const TTaskResult& result = results_[i];
        tasks.push_back({AbsoluteFileName(result.Input), result.Output, ChildRequest(i, options_.Threads),
            result.Profile, result.Format});
    }
    return tasks;
}

TExitStatus TBatch::RunPlanned(const std::vector<TPlannedTask>& tasks)
{
    // A planned entry is done or not: a stopped one leaves nothing.
    stoppedOutputs_ = TStoppedOutput::Remove;
    Prepare();
    for (const TPlannedTask& task : tasks) {
        TInputOptions input;
        TOutputOptions output;
        std::string error;
        if (!RecordsFromText(task.Request.Records, input, output, error)) {
            ReportAddError(-1, task.Input + ": the planned task's records do not read: " + error);
            continue;
        }
        const int index = static_cast<int>(results_.size());
        results_.push_back({task.Input, task.Output, false, false, false, {}, task.Profile, task.Format,
            CopiesEveryStream(output, component_.ExtOptionsOverRecords), task.Request.Records, task.Request.Args});
        if (terminal_)
            terminal_->AddTask(task.Input, task.Profile.DurationMs);
        if (options_.Json)
            Print(out_, TJsonObject().Add("event", "added").Add("index", index).Add("input", task.Input)
                            .Add("output", task.Output).Text());
    }
    if (results_.empty())
        return Status();
    warm_ = std::make_unique<TWarmChildren>(WaitingTaskCommand);
    RunInChildren();
    if (!options_.Json)
        PrintSummary();
    return Status();
}

TExitStatus TBatch::Run()
{
    Prepare();
    // A single-task child starts with what copying needs and loads the rest
    // only for a task that encodes; a batch of children loads nothing.
    if (RunsInChildren())
        StartChildrenAhead();
    else if (!LoadLibraries(options_.TaskOutput.empty() ? TLibAVSet::All : TLibAVSet::Copy))
        return ExitSomeFailed;
    if (!options_.Json)
        Print(err_, "preset " + std::to_string(preset_.Index) + ": " + preset_.Title);
    for (const auto& file : options_.Files)
        AddFile(file);
    if (!options_.TaskOutput.empty() && !results_.empty() && !results_.front().CopiesOnly
        && !LoadLibraries(TLibAVSet::All))
        return ExitSomeFailed;
    if (!results_.empty()) {
        if (RunsInChildren())
            RunInChildren();
        else
            RunInProcess();
    }
    if (!options_.Json)
        PrintSummary();
    return Status();
}

bool TBatch::LoadLibraries(TLibAVSet set)
{
    if (component_.LoadLibraries(LibraryFolder(), true, set))
        return true;
    Print(err_, component_.LastErrMsg());
    return false;
}

// The probe process and the first task's child start at once and load their
// libraries side by side while this process reads its settings.
void TBatch::StartChildrenAhead()
{
    Probes().Start();
    warm_ = std::make_unique<TWarmChildren>(WaitingTaskCommand);
    warm_->StartOne(FirstTaskCopiesOnly());
}

// The preset and the user's options choose the codecs before any input is
// probed, so the first child loads what its task will need. A record that
// cannot be made here is reported when its file is added; its child keeps
// the smaller set, to which a child adds the rest when its task encodes.
bool TBatch::FirstTaskCopiesOnly() const
{
    if (options_.Files.empty())
        return true;
    try {
        TSourceInfo source;
        source.FileName = AbsoluteFileName(options_.Files.front());
        return CopiesEveryStream(OutputOptionsOf(preset_, source, options_, namesInUse_), component_.ExtOptionsOverRecords);
    } catch (const std::exception&) {
        return true;
    }
}

TBatchPlanner TBatch::Planner() const
{
    std::vector<TTaskProfile> profiles;
    for (const TTaskResult& result : results_)
        profiles.push_back(result.Profile);
    return TBatchPlanner(TMachine::Now(), {options_.Jobs, options_.Threads}, std::move(profiles));
}

// In text mode, each new plan on the error stream, as the preset line.
void TBatch::ReportPlan(const TPlanSummary& plan)
{
    const std::string text = PlanText(plan);
    if (options_.Json || options_.LogLevel < llInfo || text == lastPlan_)
        return;
    lastPlan_ = text;
    Print(err_, "plan: " + text);
}

// The component runs a fixed number of workers with one thread count: the
// plan as it would start.
void TBatch::RunInProcess()
{
    int jobs = options_.Jobs.value_or(1);
    if (options_.Jobs != 0 && (!options_.Jobs || !options_.Threads)) {
        const TPlanSummary plan = Planner().Preview();
        jobs = options_.Jobs.value_or(plan.Running);
        component_.SetCodecThreads(options_.Threads.value_or(plan.MaxThreads));
        ReportPlan(plan);
    }
    component_.StartConvert(jobs);
    loop_.Run([this] { StopOnInterrupt(); });
}

// The component keeps the tasks (it refused bad options when they were
// added) but never starts them: each, or each of its parts, runs in a child
// instead.
void TBatch::RunInChildren()
{
    PlanUnits();
    std::vector<TChildTask> tasks;
    for (size_t i = 0; i < units_.size(); ++i) {
        tasks.push_back({static_cast<int>(i), nullptr, [this, i](int threads) { return UnitRequest(i, threads); },
            results_[units_[i].Task].CopiesOnly});
    }
    TChildTaskRunner runner(UnitPlanner(), options_.TaskTimeoutS,
        {[this](int unit, const std::string& line) { return RelayUnitLine(static_cast<size_t>(unit), line); },
            [this](int unit, const TChildOutcome& outcome) { EndUnit(static_cast<size_t>(unit), outcome); },
            [this](int unit) { SkipUnit(static_cast<size_t>(unit)); },
            [this](TPlanSummary plan) {
                // A lone task's parts run on numbers the part plan chose, unless the user gave them.
                if (!segmented_.empty() && results_.size() == 1) {
                    plan.AutoJobs = !options_.Jobs;
                    plan.AutoThreads = !options_.Threads;
                }
                ReportPlan(plan);
            },
            [this](int unit) { return UnitCancelled(static_cast<size_t>(unit)); }},
        0, warm_.get());
    runner.Run(std::move(tasks), [] { return InterruptCount.load(); });
    stopped_ = InterruptRequested;
    EmitTerminate(-1, true, false, {});
}

// Each task whole, or as parts when the plan cuts it; a sound part first,
// since it spans the whole task.
void TBatch::PlanUnits()
{
    const TMachine machine = TMachine::Now();
    const TSegmentChoice choice {options_.Segments, options_.Jobs, options_.Threads};
    for (size_t i = 0; i < results_.size(); ++i) {
        const TTaskResult& result = results_[i];
        const TSegmentPlan plan = PlanSegments(result.Profile, machine, static_cast<int>(results_.size()), choice);
        auto task = plan.Segmented() ? std::make_unique<TSegmentedTask>(plan, result.Output, result.Format,
                                           result.Profile.DurationMs, !result.Profile.NoAudio)
                                     : nullptr;
        if (!task || !task->ClaimPartNames()) {
            units_.push_back({i});
            continue;
        }
        const int videoParts = static_cast<int>(plan.Video.size());
        if (task->PartCount() > videoParts)
            units_.push_back({i, videoParts});
        for (int part = 0; part < videoParts; ++part)
            units_.push_back({i, part});
        EmitLog(static_cast<int>(i), llInfo,
            "runs as " + std::to_string(videoParts) + " video parts" + (result.Profile.NoAudio ? "" : " and the sound")
                + " side by side, joined at the end");
        segmented_[i] = std::move(task);
    }
}

// A lone task cut into parts runs all of them at once with the part plan's
// threads; otherwise the parts are tasks of the batch plan like any other.
TBatchPlanner TBatch::UnitPlanner() const
{
    if (segmented_.empty())
        return Planner();
    std::vector<TTaskProfile> profiles;
    for (const TRunUnit& unit : units_) {
        TTaskProfile profile = results_[unit.Task].Profile;
        const auto segmented = segmented_.find(unit.Task);
        if (segmented != segmented_.end() && segmented->second->IsAudioPart(unit.Part))
            profile.NoVideo = true;
        else if (segmented != segmented_.end())
            profile.DurationMs = segmented->second->Plan().Video[static_cast<size_t>(unit.Part)].DurationMs;
        profiles.push_back(profile);
    }
    TPlanChoice choice {options_.Jobs, options_.Threads};
    if (results_.size() == 1) {
        choice.Jobs = options_.Jobs.value_or(static_cast<int>(units_.size()));
        choice.Threads = options_.Threads.value_or(segmented_.begin()->second->Plan().Threads);
    }
    return TBatchPlanner(TMachine::Now(), choice, std::move(profiles));
}

std::string TBatch::UnitRequest(size_t index, int codecThreads) const
{
    const TRunUnit& unit = units_[index];
    TTaskRequest request = ChildRequest(unit.Task, codecThreads);
    if (unit.Part >= 0) {
        request = PartRequest(request, *segmented_.at(unit.Task), unit.Part);
        SetStoppedOutput(request, TStoppedOutput::Final);
    }
    const std::string line = TaskRequestLine(request);
    RecordTestRequest(line);
    return line;
}

bool TBatch::RelayUnitLine(size_t index, const std::string& line)
{
    const TRunUnit& unit = units_[index];
    if (unit.Part < 0)
        return RelayChildLine(static_cast<int>(unit.Task), line);
    const int task = static_cast<int>(unit.Task);
    TJson event;
    try {
        event = ParseJsonLine(line);
    } catch (const std::exception&) {
        EmitLog(task, llInfo, line);
        return false;
    }
    const std::string kind = FieldOf<std::string>(event, "event");
    const auto whole = [&](const char* key) { return FieldOf<int64_t>(event, key); };
    const auto segmented = segmented_.find(unit.Task);
    if (kind == "progress" && segmented != segmented_.end()) {
        const TTaskProgress p = segmented->second->Progress(unit.Part,
            {FieldOf<int>(event, "frame"), FieldOf<int>(event, "fps"), whole("time_ms"), FieldOf<double>(event, "q"),
                whole("size")});
        EmitProgress(task, {p.Frame, p.Fps, p.TimeMs, p.Q, p.Kbps, p.Size, p.TotalMs});
        return true;
    }
    if (kind == "log") {
        TLogLevel level = llInfo;
        ReadLogLevel(FieldOf<std::string>(event, "level"), level);
        EmitLog(task, level, FieldOf<std::string>(event, "msg"));
    } else if (kind == "terminate" && whole("index") >= 0) {
        EndPart(unit, FieldOf<bool>(event, "finished"), FieldOf<bool>(event, "error"),
            FieldOf<std::string>(event, "message"));
    }
    return false;
}

void TBatch::EndUnit(size_t index, const TChildOutcome& outcome)
{
    const TRunUnit& unit = units_[index];
    if (unit.Part < 0) {
        EndChildTask(static_cast<int>(unit.Task), outcome);
        return;
    }
    const auto segmented = segmented_.find(unit.Task);
    std::string error;
    if (segmented != segmented_.end()
        && !RemoveTemporaryOutputs(segmented->second->PartFile(unit.Part), outcome.Pid, error))
        EmitLog(static_cast<int>(unit.Task), llError, "***Cannot delete file: " + error);
    EndPart(unit, false, true, ChildFailure(outcome));
}

void TBatch::SkipUnit(size_t index)
{
    const TRunUnit& unit = units_[index];
    if (unit.Part < 0)
        EmitTerminate(static_cast<int>(unit.Task), false, false, {});
    else
        EndPart(unit, false, false, {});
}

// Once one part of a task failed, the others are of no use.
bool TBatch::UnitCancelled(size_t index) const
{
    const TRunUnit& unit = units_[index];
    const auto segmented = segmented_.find(unit.Task);
    return unit.Part >= 0 && segmented != segmented_.end() && segmented->second->Failed();
}

// A part's end (a later one of the same part, as the process's after its
// terminate event, counts for nothing); the task's once every part has ended.
void TBatch::EndPart(const TRunUnit& unit, bool finished, bool error, const std::string& message)
{
    const auto segmented = segmented_.find(unit.Task);
    if (segmented == segmented_.end())
        return;
    segmented->second->EndPart(unit.Part, finished, error, message);
    if (!segmented->second->AllEnded())
        return;
    // The join copies packets with the container library; a batch of
    // children has loaded none of its own until its first join.
    if (!segmented->second->Failed() && !LibAVLoaded() && !LoadLibraries(TLibAVSet::Copy))
        segmented->second->Fail(component_.LastErrMsg());
    const TSegmentedEnd end = segmented->second->Finish(stoppedOutputs_);
    segmented_.erase(segmented);
    const int task = static_cast<int>(unit.Task);
    for (const std::string& problem : end.Problems)
        EmitLog(task, llError, "***Cannot delete file: " + problem);
    EmitTerminate(task, end.Finished, end.Error, end.Message);
}

// The same command line for one file, its chosen output name and the
// plan's codec threads (the last --threads counts), with the records the
// probe process checked: the child neither probes nor checks again.
TTaskRequest TBatch::ChildRequest(size_t index, std::optional<int> codecThreads) const
{
    if (!results_[index].PlannedArgs.empty())
        return PlannedRequest(index, codecThreads.value_or(0));
    std::vector<std::string> args {"--task-output", results_[index].Output};
    args.insert(args.end(), options_.OptionArgs.begin(), options_.OptionArgs.end());
    args.push_back(std::string("--stopped-output=") + StoppedOutputName(stoppedOutputs_));
    args.push_back("--threads=" + (codecThreads ? std::to_string(*codecThreads) : std::string("auto")));
    args.push_back("--");
    args.push_back(results_[index].Input);
    return {std::move(args), results_[index].Records};
}

// A planned task keeps the threads it was planned with unless they were
// left to the machine that runs it, or this command line gives its own.
TTaskRequest TBatch::PlannedRequest(size_t index, int codecThreads) const
{
    TTaskRequest request {results_[index].PlannedArgs, results_[index].Records};
    const auto files = std::find(request.Args.begin(), request.Args.end(), "--");
    if (files == request.Args.begin() || files == request.Args.end() || !(files - 1)->starts_with("--threads="))
        throw std::logic_error("a planned task's arguments end with no --threads before its file");
    if (options_.Threads || *(files - 1) == "--threads=auto")
        *(files - 1) = "--threads=" + std::to_string(codecThreads);
    SetStoppedOutput(request, stoppedOutputs_);
    return request;
}

// A child's event as the event of the batch's task index; a line that is
// no event (something a library printed) is that task's log.
bool TBatch::RelayChildLine(int index, const std::string& line)
{
    TJson event;
    try {
        event = ParseJsonLine(line);
    } catch (const std::exception&) {
        EmitLog(index, llInfo, line);
        return false;
    }
    const auto text = [&](const char* key) { return FieldOf<std::string>(event, key); };
    const auto number = [&](const char* key) { return FieldOf<double>(event, key); };
    const auto whole = [&](const char* key) { return FieldOf<int64_t>(event, key); };
    const auto flag = [&](const char* key) { return FieldOf<bool>(event, key); };
    const std::string kind = text("event");
    if (kind == "progress") {
        EmitProgress(index, {FieldOf<int>(event, "frame"), FieldOf<int>(event, "fps"), whole("time_ms"), number("q"),
            number("kbps"), whole("size"), whole("total_ms")});
        return true;
    }
    if (kind == "log") {
        TLogLevel level = llInfo;
        ReadLogLevel(text("level"), level);
        EmitLog(index, level, text("msg"));
    } else if (kind == "terminate" && whole("index") >= 0) {
        EmitTerminate(index, flag("finished"), flag("error"), text("message"));
    }
    return false;
}

// A child that ended without its task's terminate event crashed, hung or
// could not start: the task fails, and its temporary output goes.
void TBatch::EndChildTask(int index, const TChildOutcome& outcome)
{
    const TTaskResult& result = results_[static_cast<size_t>(index)];
    if (result.Ended)
        return;
    const std::string message = ChildFailure(outcome);
    std::string error;
    if (!RemoveTemporaryOutputs(result.Output, outcome.Pid, error))
        EmitLog(index, llError, "***Cannot delete file: " + error);
    EmitTerminate(index, false, true, message);
}

std::string TBatch::ChildFailure(const TChildOutcome& outcome) const
{
    if (!outcome.StartError.empty())
        return "cannot start the conversion process: " + outcome.StartError;
    if (outcome.TimedOut)
        return "no progress for " + std::to_string(options_.TaskTimeoutS) + " s: the conversion process was stopped";
    return "the conversion process ended unexpectedly ("
        + std::string(outcome.End.Signalled ? "signal " : "exit status ") + std::to_string(outcome.End.Code) + ")";
}

void TBatch::PrintSummary()
{
    if (terminal_) {
        std::string table;
        {
            std::lock_guard lock(printLock_);
            std::fputs(terminal_->Erase().c_str(), err_);
            std::fflush(err_);
            table = terminal_->SummaryTable();
        }
        std::fputs(table.c_str(), out_);
        std::fflush(out_);
        return;
    }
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
