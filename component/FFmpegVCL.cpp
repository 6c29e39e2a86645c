#include "component/FFmpegVCL.h"

#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "engine/EngineThread.h"

namespace vidmorph {

namespace {
constexpr int MainThreadStartDelayMs = 100;
constexpr int MinProgressIntervalMs = 100;
} // namespace

const char* LogLevelName(TLogLevel level)
{
    constexpr const char* Names[] = {"quiet", "error", "info", "debug", "all"};
    return Names[level];
}

bool ReadLogLevel(const std::string& text, TLogLevel& level)
{
    for (int i = 0; i <= llAll; ++i) {
        if (text == LogLevelName(static_cast<TLogLevel>(i))) {
            level = static_cast<TLogLevel>(i);
            return true;
        }
    }
    return false;
}

TCustomFFmpegVCL::TCustomFFmpegVCL(TScheduler* scheduler)
    : scheduler_(scheduler)
{
    RegisterComponent(*this);
}

TCustomFFmpegVCL::~TCustomFFmpegVCL()
{
    UnregisterComponent(*this);
    {
        std::lock_guard registryLock(RegistryLock());
        std::lock_guard lock(EventLock);
        // Terminations that arrive while the tasks are freed find a task in
        // destruction: they must neither read it nor start another.
        destroying_ = true;
        PendingCount = 0;
    }
    // Each engine stops its run and waits for its worker.
    TaskList.Clear();
}

bool TCustomFFmpegVCL::LoadLibraries(const std::string& APath, bool AVersioned, TLibAVSet set)
{
    const bool loaded = LoadLibAV(APath, AVersioned, set);
    if (!loaded) {
        lastErrMsg_ = LibAVLoadError();
        return false;
    }
    InstallLibraryLogCallback();
    ApplyLogLevel(StoredLogLevel);
    return true;
}

void TCustomFFmpegVCL::ApplyLogLevel(TLogLevel value)
{
    StoredLogLevel = value;
    if (!LibAVLoaded())
        return;
    lib::av_log_set_level(LibraryLogLevel(NumericLogLevel(value)));
    LibLogLevel = lib::av_log_get_level();
}

void TCustomFFmpegVCL::ApplyProgressInterval(int value)
{
    StoredProgressInterval = value <= MinProgressIntervalMs ? MinProgressIntervalMs : value;
}

int TCustomFFmpegVCL::AddTask(std::unique_ptr<TFFmpeg> task)
{
    task->LogCallback = [this](TCustomFFmpeg* sender, int level, const std::string& text) {
        DoLog(sender, level, text);
    };
    task->ProgressCallback = [this](TCustomFFmpeg* sender, int frameNumber, int fps, int64_t currentDurationMs,
                                 float quality, float bitRate, int64_t currentSize, int64_t totalOutputDurationMs) {
        DoProgress(sender, frameNumber, fps, currentDurationMs, quality, bitRate, currentSize, totalOutputDurationMs);
    };
    task->TerminateCallback = [this](TCustomFFmpeg* sender) { TaskTerminated(sender); };
    // The log routing reads the list from any thread under the registry lock.
    std::lock_guard registryLock(RegistryLock());
    std::lock_guard lock(EventLock);
    return TaskList.Add(std::move(task));
}

void TCustomFFmpegVCL::RemoveTask(int AIndex)
{
    std::unique_ptr<TFFmpeg> task;
    {
        std::lock_guard registryLock(RegistryLock());
        std::lock_guard lock(EventLock);
        task = TaskList.Extract(AIndex);
        // The batch's counters describe the list as it is now: a task not
        // yet begun leaves the waiting ones, a begun one leaves the begun
        // ones (and the done ones once it has ended). Its termination, still
        // to come or on its way, no longer counts.
        const bool begun = AIndex < NextTaskIndex;
        const bool ended = task->Terminated;
        if (!begun) {
            if (PendingCount > 0)
                --PendingCount;
        } else {
            --NextTaskIndex;
            if (ended && DoneCount > 0)
                --DoneCount;
        }
        Skipped.erase(task.get());
        task->Index = -1;
        // A removed task still running leaves its place to the next one.
        if (begun && !ended && PendingCount > 0)
            StartNext();
        else
            EndBatchWhenDone();
    }
    // Freed outside the locks: freeing stops the task and waits for its
    // worker, which may need them to log or terminate.
}

void TCustomFFmpegVCL::ClearTasks()
{
    std::vector<std::unique_ptr<TFFmpeg>> tasks;
    {
        std::lock_guard registryLock(RegistryLock());
        std::lock_guard lock(EventLock);
        tasks = TaskList.ExtractAll();
        for (auto& task : tasks)
            task->Index = -1;
        lastErrMsg_.clear();
        WorkerCount = 0;
        NextTaskIndex = 0;
        DoneCount = 0;
        PendingCount = 0;
        Skipped.clear();
        EndBatchWhenDone();
    }
}

void TCustomFFmpegVCL::StartConvert(int AThreadCount)
{
    ClearLogLineBuffers();
    std::lock_guard registryLock(RegistryLock());
    std::lock_guard lock(EventLock);
    NextTaskIndex = 0;
    DoneCount = 0;
    WorkerCount = AThreadCount;
    PendingCount = TaskList.Count();
    BatchActive = PendingCount > 0;
    Paused = false;
    Skipped.clear();
    const int starts = WorkerCount <= 0 ? 1 : WorkerCount;
    for (int i = 0; i < starts && PendingCount > 0; ++i)
        StartNext();
}

// Called with the registry lock and EventLock held.
void TCustomFFmpegVCL::StartNext()
{
    if (PendingCount <= 0)
        return;
    --PendingCount;
    const int index = NextTaskIndex++;
    if (!MainThreadMode()) {
        StartTask(index);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    TFFmpeg* task = index < TaskList.Count() ? &TaskList.Items(index) : nullptr;
    scheduler_->Post(MainThreadStartDelayMs, [this, alive, task] {
        if (!alive.expired())
            StartInOwningThread(task);
    });
}

void TCustomFFmpegVCL::ConfigureStart(TFFmpeg& task)
{
    task.ProgressIntervalUs = static_cast<int64_t>(StoredProgressInterval) * 1000;
    task.SetVerbose(NumericLogLevel(StoredLogLevel));
    task.CodecThreadCount = codecThreads_;
    task.StoppedOutput = StoppedOutputs;
}

// Called with the registry lock and EventLock held.
void TCustomFFmpegVCL::StartTask(int index)
{
    if (index < 0 || index >= TaskList.Count())
        return;
    TFFmpeg& task = TaskList.Items(index);
    ConfigureStart(task);
    // A task that has already ended refuses to start and will not terminate
    // again; one whose termination is pending still terminates.
    const bool ended = task.Terminated;
    TFFmpegThread* thread = task.Start(true, StoredThreadPriority);
    if (!thread) {
        task.ThreadID = std::thread::id();
        if (ended)
            SkipTask(task);
        return;
    }
    // Recorded before the worker runs, so that its first library line
    // already finds its task.
    task.ThreadID = thread->ThreadID();
    if (!Paused)
        task.Resume();
}

// The whole conversion runs now, in the owning thread's loop.
void TCustomFFmpegVCL::StartInOwningThread(TFFmpeg* task)
{
    {
        std::lock_guard registryLock(RegistryLock());
        std::lock_guard lock(EventLock);
        if (!InList(task))
            return;
        if (task->Terminated) {
            SkipTask(*task);
            return;
        }
        ConfigureStart(*task);
        // Previews are shown on this thread's own loop, which is busy with
        // the run: no stage may wait for it.
        task->PipelinedStages = false;
        task->ThreadID = std::this_thread::get_id();
    }
    task->Start(false, StoredThreadPriority);
}

// Called with the registry lock and EventLock held.
void TCustomFFmpegVCL::SkipTask(TFFmpeg& task)
{
    Skipped.insert(&task);
    TaskDone();
}

// Called with the registry lock and EventLock held.
void TCustomFFmpegVCL::TaskDone()
{
    ++DoneCount;
    if (PendingCount > 0)
        StartNext();
    else
        EndBatchWhenDone();
}

// Called with the registry lock and EventLock held.
void TCustomFFmpegVCL::EndBatchWhenDone()
{
    if (!BatchActive || PendingCount > 0 || DoneCount < TaskList.Count())
        return;
    BatchActive = false;
    RaiseBatchEnd();
}

bool TCustomFFmpegVCL::InList(const TFFmpeg* task) const
{
    return task && task->Index >= 0 && task->Index < TaskList.Count() && &TaskList.Items(task->Index) == task;
}

void TCustomFFmpegVCL::StopConvert()
{
    std::lock_guard lock(EventLock);
    PendingCount = 0;
    Paused = false;
    for (int i = 0; i < TaskList.Count(); ++i) {
        TaskList.Items(i).StoppedOutput = StoppedOutputs;
        TaskList.Items(i).Cancel();
    }
}

void TCustomFFmpegVCL::PauseConvert()
{
    std::lock_guard lock(EventLock);
    Paused = true;
    for (int i = 0; i < TaskList.Count(); ++i)
        TaskList.Items(i).Pause();
}

void TCustomFFmpegVCL::ResumeConvert()
{
    std::lock_guard lock(EventLock);
    Paused = false;
    for (int i = 0; i < TaskList.Count(); ++i)
        TaskList.Items(i).Resume();
}

int TCustomFFmpegVCL::IndexOf(TCustomFFmpeg* sender)
{
    const auto* task = dynamic_cast<TFFmpeg*>(sender);
    return task ? task->Index : -1;
}

void TCustomFFmpegVCL::DoBeforeHook(TCustomFFmpeg* sender, int64_t pts, THookAction& action)
{
    if (OnBeforeHook)
        OnBeforeHook(IndexOf(sender), pts, action);
}

void TCustomFFmpegVCL::DoCustomHook(
    TCustomFFmpeg* sender, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update, bool& stopHook)
{
    if (OnCustomHook)
        OnCustomHook(IndexOf(sender), bitmap, frameNumber, pts, update, stopHook);
}

void TCustomFFmpegVCL::DoLog(TCustomFFmpeg* sender, int level, const std::string& text)
{
    if (!OnLog)
        return;
    std::lock_guard lock(EventLock);
    if (!destroying_)
        OnLog(sender ? IndexOf(sender) : -1, LogLevelFromNumeric(level), text);
}

void TCustomFFmpegVCL::DoProgress(TCustomFFmpeg* sender, int frameNumber, int fps, int64_t currentDurationMs,
    float quality, float bitRate, int64_t currentSize, int64_t totalOutputDurationMs)
{
    if (!OnProgress)
        return;
    std::lock_guard lock(EventLock);
    // A task removed from the list may report until its worker has ended.
    if (!destroying_ && IndexOf(sender) >= 0)
        OnProgress(IndexOf(sender), frameNumber, fps, currentDurationMs, quality, bitRate, currentSize,
            totalOutputDurationMs);
}

void TCustomFFmpegVCL::TaskTerminated(TCustomFFmpeg* sender)
{
    // The next start may make library calls that log: the registry lock
    // comes first, as everywhere.
    std::lock_guard registryLock(RegistryLock());
    std::lock_guard lock(EventLock);
    if (destroying_)
        return;
    if (!sender) {
        RaiseBatchEnd();
        return;
    }
    auto* task = dynamic_cast<TFFmpeg*>(sender);
    // A task removed from the list is no longer part of the batch.
    if (task && !InList(task))
        return;
    // A finished task no longer owns its thread's library lines: the owning
    // thread runs the next task, and a worker's id may be given to another.
    if (task)
        task->ThreadID = std::thread::id();
    if (OnTerminate)
        OnTerminate(IndexOf(sender), sender->Finished, sender->HasError, sender->ErrorMessage);
    if (Skipped.erase(sender) == 0)
        TaskDone();
}

void TCustomFFmpegVCL::RaiseBatchEnd()
{
    if (OnTerminate)
        OnTerminate(-1, true, false, std::string());
    ClearLogLineBuffers();
}

void TCustomFFmpegVCL::DeliverLine(std::thread::id threadId, int level, const std::string& line)
{
    DoLog(TaskList.FindByThreadID(threadId), EngineLogLevel(level), line);
}

} // namespace vidmorph
