/*
 * Keeps its own task list in step with the in-process converter's, and decides at each start which
 * of the two runs the batch. For a child batch the calling thread prepares record files and
 * command lines; a runner thread then runs the children, turns their output lines into handler
 * calls and closes with a terminate for index -1. Both threads share the stop count and pause flag
 * as atomics and the handlers under HandlerLock. Tasks has no lock, so adding, removing or
 * clearing tasks first waits for the runner to end. Handlers must be attached before the start, or
 * early events are lost.
 */
#include "app/ProcessConverter.h"

#include "component/Json.h"
#include "component/RecordText.h"
#include "component/TaskProfile.h"
#include "engine/OutputTarget.h"

#include <QDir>

#include <filesystem>

namespace vidmorph {

namespace {

// The event lines name the levels; the window counts them by ordinal.
int LogLevelOrdinal(const std::string& name)
{
    // Info stands unless ReadLogLevel sets another level.
    TLogLevel level = llInfo;
    ReadLogLevel(name, level);
    return level;
}

} // namespace

TProcessConverter::TProcessConverter(std::string cliPath, int taskTimeoutS, int stopGraceS)
    : CliPath(std::move(cliPath))
    , TaskTimeoutS(taskTimeoutS)
    , StopGraceS(stopGraceS)
{
}

TProcessConverter::~TProcessConverter()
{
    // Detaching comes first, so that the batch being torn down calls no handler of a window that
    // may be going too. The count of 2 then equals a second stop, which kills the children instead
    // of leaving the join to wait for them.
    DetachEvents();
    StopRequests = 2;
    JoinRunner();
}

void TProcessConverter::JoinRunner()
{
    if (Runner.joinable())
        Runner.join();
}

bool TProcessConverter::LoadLibraries(const std::string& folder, bool versioned)
{
    return InProcess.LoadLibraries(folder, versioned);
}

std::string TProcessConverter::LastErrMsg() const
{
    return InProcess.LastErrMsg();
}

void TProcessConverter::SetLogLevel(int logLevel)
{
    // The clamp keeps the later casts to TLogLevel within the named levels.
    LogLevel = std::clamp(logLevel, int(llQuietOrdinal), int(llAllOrdinal));
    InProcess.SetLogLevel(logLevel);
    Probes.reset(); // the next probe process starts at the new level
}

void TProcessConverter::SetThreadPriority(int priority)
{
    Priority = priority;
    InProcess.SetThreadPriority(priority);
}

void TProcessConverter::SetCodecThreads(int count)
{
    CodecThreads = count;
    InProcess.SetCodecThreads(count);
}

void TProcessConverter::SetPreviewOn(bool on)
{
    PreviewOn = on;
    InProcess.SetPreviewOn(on);
}

// The window's probes run in a child of their own, as its tasks do: a file
// the library cannot survive fails to be added instead of ending the window.
bool TProcessConverter::ProbeFile(const std::string& fileName, TProbeSummary& summary)
{
    if (!Probes) {
        Probes = std::make_unique<TProbeService>(
            std::vector<std::string> {CliPath, "--probe-service", "--log-level", LogLevelName(static_cast<TLogLevel>(LogLevel))},
            [this](const std::string& level, const std::string& message) {
                // The service calls this with a message of its own; index -1 marks it as belonging
                // to no task.
                std::lock_guard lock(HandlerLock);
                if (Log)
                    Log(-1, LogLevelOrdinal(level), message);
            });
    }
    const TProbeReading reading = Probes->Probe(fileName);
    // The error text is replaced by each probe, while summary and LastProbe change only on
    // success.
    ProbeErrorText = reading.Error;
    if (!reading.Loaded)
        return false;
    summary = {SourceOf(reading), reading.DurationUs, reading.FileSize, reading.Profile};
    LastProbe = summary;
    return true;
}

std::string TProcessConverter::ProbeError() const
{
    return ProbeErrorText;
}

// The probe process closes each file as soon as it has read it.
void TProcessConverter::CloseProbe()
{
}

int TProcessConverter::AddInput(const std::string& fileName, const TInputOptions& options)
{
    // The runner reads Tasks while it works, and the resize below may move the elements. This call
    // therefore blocks until a running child batch has ended.
    JoinRunner();
    const int index = InProcess.AddInput(fileName, options);
    if (index >= 0) {
        // InProcess gives out the index, and a negative one means nothing is stored here. Sizing
        // to index + 1 keeps both lists the same length: index 2 makes three tasks.
        Tasks.resize(static_cast<size_t>(index) + 1);
        Tasks[static_cast<size_t>(index)] = {options, {}, false, {}};
        Tasks[static_cast<size_t>(index)].Input.FileName = fileName;
        // Only the latest probe is remembered. After probing a.mp4 and then b.mp4, adding a.mp4
        // leaves its Source at the default.
        if (LastProbe.Source.FileName == fileName)
            Tasks[static_cast<size_t>(index)].Source = LastProbe.Profile;
    }
    return index;
}

bool TProcessConverter::SetOutput(int index, const std::string& fileName, const TOutputOptions& options)
{
    // An output that InProcess refuses leaves the task here as it was.
    if (!InProcess.SetOutput(index, fileName, options))
        return false;
    Tasks.at(static_cast<size_t>(index)).Output = options;
    Tasks[static_cast<size_t>(index)].Output.FileName = fileName;
    return true;
}

void TProcessConverter::RemoveTask(int index)
{
    JoinRunner();
    InProcess.RemoveTask(index);
    // Erasing moves later tasks down by one, so after removing task 1 the former task 2 answers to
    // index 1.
    if (index >= 0 && index < static_cast<int>(Tasks.size()))
        Tasks.erase(Tasks.begin() + index);
}

void TProcessConverter::ClearTasks()
{
    JoinRunner();
    InProcess.ClearTasks();
    Tasks.clear();
    // Destroying a QTemporaryFile deletes its file, which is fine only after the join above, when
    // no child can still need it.
    RecordFiles.clear();
}

// The preview and a custom hook hand pictures to this process's window.
bool TProcessConverter::NeedsPictures() const
{
    return PreviewOn || std::any_of(Tasks.begin(), Tasks.end(), [](const TTask& t) { return t.Output.CustomHook; });
}

void TProcessConverter::StartConvert(int threadCount)
{
    // Assigning to a std::thread that is still joinable would end the program, so the previous
    // runner is joined even if it finished long ago.
    JoinRunner();
    // The choice is stored because stop, pause and resume must reach the converter that runs this
    // batch, even if the preview is switched meanwhile.
    RunsInProcess = NeedsPictures();
    if (RunsInProcess) {
        InProcess.StartConvert(threadCount);
        return;
    }
    // A stop or pause left over from the last batch would otherwise act on this one.
    StopRequests = 0;
    Paused = false;
    // ChildTasks() and Planner() are evaluated here, on the calling thread; the runner gets the
    // finished results.
    Runner = std::thread(&TProcessConverter::RunChildren, this, ChildTasks(), Planner(threadCount));
}

TBatchPlanner TProcessConverter::Planner(int jobs) const
{
    std::vector<TTaskProfile> profiles;
    for (const TTask& task : Tasks)
        profiles.push_back(TaskProfileOf(task.Source, task.Output));
    // AutoCount becomes an empty optional, which leaves that number to the planner. With jobs 4
    // and CodecThreads at AutoCount the planner gets 4 and nothing.
    const auto choice = [](int count) { return count == AutoCount ? std::nullopt : std::optional<int>(count); };
    return TBatchPlanner(TMachine::Now(), {choice(jobs), choice(CodecThreads)}, std::move(profiles));
}

// Each task's records go to a file its child reads; a record that cannot
// be written leaves the task without a child, and it fails when it starts.
std::vector<TChildTask> TProcessConverter::ChildTasks()
{
    RecordFiles.clear();
    std::vector<TChildTask> tasks;
    for (size_t i = 0; i < Tasks.size(); ++i) {
        TTask& task = Tasks[i];
        task.Ended = false;
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/vidmorph-task-XXXXXX"));
        const std::string text = RecordsToText(task.Input, task.Output);
        // The child opens the file by name, so the text has to be complete and out of this
        // process's buffer before the child starts.
        const bool written = file->open() && file->write(text.data(), qint64(text.size())) == qint64(text.size())
            && file->flush();
        const std::string records = written ? file->fileName().toStdString() : std::string("/nonexistent");
        // Called on the runner thread: it holds copies, nothing of this window's state.
        tasks.push_back({static_cast<int>(i),
            [cli = CliPath, level = std::string(LogLevelName(static_cast<TLogLevel>(LogLevel))), priority = std::to_string(Priority),
                output = task.Output.FileName, records, input = task.Input.FileName,
                stopped = std::string(StoppedOutput == TStoppedOutput::Remove ? "remove" : "partial")](int threads) {
                // The settings were copied when the batch was prepared, so later changes do not
                // reach its children; only the thread count arrives with the call. The "--" ends
                // the options, so that an input name starting with a dash is still taken as a
                // file.
                return std::vector<std::string> {cli, "--log-level", level, "--threads", std::to_string(threads),
                    "--task-priority", priority, "--stopped-output", stopped, "--task-output", output,
                    "--task-records", records, "--", input};
            }});
        RecordFiles.push_back(std::move(file));
    }
    return tasks;
}

// On the runner thread: the batch's events come from here.
void TProcessConverter::RunChildren(std::vector<TChildTask> tasks, TBatchPlanner planner)
{
    TChildTaskRunner runner(std::move(planner), TaskTimeoutS,
        {[this](int index, const std::string& line) { return RelayLine(index, line); },
            [this](int index, const TChildOutcome& outcome) { EndTask(index, outcome); },
            [this](int index) { RaiseTerminate(index, false, false, {}); },
            [this](const TPlanSummary& plan) { RaisePlan(plan); }, {}},
        StopGraceS);
    // Stop and pause are passed as functions, so each call reads what the window has set by then.
    runner.Run(std::move(tasks), [this] { return StopRequests.load(); }, [this] { return Paused.load(); });
    // Index -1 stands for the whole batch and comes last, after Run has returned.
    RaiseTerminate(-1, true, false, {});
}

// Returns true only for a progress event, whether or not a handler is attached.
bool TProcessConverter::RelayLine(int index, const std::string& line)
{
    TJson event;
    try {
        event = ParseJsonLine(line);
    } catch (const std::exception&) {
        // A line that is not JSON is passed on unchanged as an info message.
        std::lock_guard lock(HandlerLock);
        if (Log)
            Log(index, llInfoOrdinal, line);
        return false;
    }
    const auto text = [&](const char* key) { return FieldOf<std::string>(event, key); };
    const auto number = [&](const char* key) { return FieldOf<double>(event, key); };
    const auto whole = [&](const char* key) { return FieldOf<int64_t>(event, key); };
    const auto flag = [&](const char* key) { return FieldOf<bool>(event, key); };
    const std::string kind = text("event");
    // Only the sign of the child's index counts; the handlers get this batch's index instead. A
    // negative one is the child's own end of batch and is not relayed. This case must return
    // before HandlerLock is taken below, because RaiseTerminate locks the same non-recursive
    // mutex.
    if (kind == "terminate" && whole("index") >= 0) {
        RaiseTerminate(index, flag("finished"), flag("error"), text("message"));
        return false;
    }
    std::lock_guard lock(HandlerLock);
    if (kind == "progress" && Progress) {
        Progress(index, FieldOf<int>(event, "frame"), FieldOf<int>(event, "fps"), whole("time_ms"), float(number("q")),
            float(number("kbps")), whole("size"), whole("total_ms"));
    } else if (kind == "log" && Log) {
        Log(index, LogLevelOrdinal(text("level")), text("msg"));
    }
    return kind == "progress";
}

// A child that ended without its task's terminate event crashed, hung or
// could not start: the task fails, and its temporary output goes.
void TProcessConverter::EndTask(int index, const TChildOutcome& outcome)
{
    // Set by RaiseTerminate when the child's own terminate was relayed, so no task is reported
    // twice.
    if (Tasks[static_cast<size_t>(index)].Ended)
        return;
    std::string message;
    // The cause known most exactly wins. A child killed for silence would otherwise be reported by
    // its signal; with a limit of 60 the text reads "no progress for 60 s". An exit with code 3
    // gives "(exit status 3)".
    if (!outcome.StartError.empty())
        message = "cannot start the conversion process: " + outcome.StartError;
    else if (outcome.TimedOut)
        message = "no progress for " + std::to_string(TaskTimeoutS) + " s: the conversion process was stopped";
    else
        message = "the conversion process ended unexpectedly ("
            + std::string(outcome.End.Signalled ? "signal " : "exit status ") + std::to_string(outcome.End.Code) + ")";
    std::string error;
    if (!RemoveTemporaryOutputs(Tasks[static_cast<size_t>(index)].Output.FileName, outcome.Pid, error)) {
        // The guard ends with this block, before RaiseTerminate locks the same mutex. A failed
        // removal is only logged; the task still gets its terminate.
        std::lock_guard lock(HandlerLock);
        if (Log)
            Log(index, llErrorOrdinal, "***Cannot delete file: " + error);
    }
    RaiseTerminate(index, false, true, message);
}

void TProcessConverter::RaiseTerminate(int index, bool finished, bool exception, const std::string& message)
{
    if (index >= 0)
        Tasks[static_cast<size_t>(index)].Ended = true;
    // The handler runs with the lock held, on the runner thread for a child batch. It must not
    // attach or detach handlers or change tasks itself: the first would lock again, the second
    // would join its own thread.
    std::lock_guard lock(HandlerLock);
    if (Terminate)
        Terminate(index, finished, exception, message);
}

void TProcessConverter::RaisePlan(const TPlanSummary& plan)
{
    std::lock_guard lock(HandlerLock);
    if (Plan)
        Plan(PlanText(plan));
}

void TProcessConverter::SetPlanHandler(TPlanHandler handler)
{
    std::lock_guard lock(HandlerLock);
    Plan = std::move(handler);
}

void TProcessConverter::SetStoppedOutput(TStoppedOutput stopped)
{
    StoppedOutput = stopped;
    InProcess.SetStoppedOutput(stopped);
}

void TProcessConverter::StopConvert()
{
    if (RunsInProcess)
        InProcess.StopConvert();
    else
        ++StopRequests;
}

void TProcessConverter::PauseConvert()
{
    if (RunsInProcess)
        InProcess.PauseConvert();
    else
        Paused = true;
}

void TProcessConverter::ResumeConvert()
{
    if (RunsInProcess)
        InProcess.ResumeConvert();
    else
        Paused = false;
}

void TProcessConverter::AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate)
{
    // InProcess gets its copies first, since the moves below empty the arguments. The plan handler
    // is not touched here.
    InProcess.AttachEvents(progress, log, terminate);
    std::lock_guard lock(HandlerLock);
    Progress = std::move(progress);
    Log = std::move(log);
    Terminate = std::move(terminate);
}

void TProcessConverter::DetachEvents()
{
    InProcess.DetachEvents();
    // Taking the lock waits for a handler that is still running; once this returns, the runner
    // calls none of them. The plan handler goes too and has to be set again through
    // SetPlanHandler.
    std::lock_guard lock(HandlerLock);
    Progress = nullptr;
    Log = nullptr;
    Terminate = nullptr;
    Plan = nullptr;
}

} // namespace vidmorph
