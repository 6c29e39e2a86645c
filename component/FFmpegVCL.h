#pragma once
// The converter component: loads the media libraries, makes a task per input
// from the two option records, runs the batch on worker threads (or one task
// after another in the owning thread), and turns the engines' callbacks into
// its events.
//
// Threads: the owning thread calls every operation. Events are raised in the
// thread that produces them, mostly a task's worker; log, progress and
// termination events of one component never run at the same time (EventLock),
// the hook events run without it. A handler copies what it needs and returns;
// only the owning thread may call back into the component, and only from the
// handlers of a task that runs in that thread.
#include "binding/LibAV.h"
#include "component/FFmpegTask.h"
#include "component/LogRouting.h"
#include "component/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vidmorph {

enum TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };

// The engine's and the libraries' numeric level: the ordinal minus 1.
constexpr int NumericLogLevel(TLogLevel level)
{
    return static_cast<int>(level) - 1;
}

// Below 0 quiet, 0 to 3 the level + 1, 4 and above all.
constexpr TLogLevel LogLevelFromNumeric(int level)
{
    if (level < 0)
        return llQuiet;
    if (level >= 4)
        return llAll;
    return static_cast<TLogLevel>(level + 1);
}

// The level's name in event lines and on the command line ("quiet" … "all").
const char* LogLevelName(TLogLevel level);
// The level named text (as LogLevelName gives it); false for another text.
bool ReadLogLevel(const std::string& text, TLogLevel& level);

using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(
    int AIndex, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook)>;
using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TProgressEvent = std::function<void(int AIndex, int AFrameNumber, int AFPS, int64_t ACurrentDuration,
    float AQuality, float ABitRate, int64_t ACurrentSize, int64_t ATotalOutputDuration)>;
using TTerminateEvent = std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;

class TCustomFFmpegVCL : public TLogReceiver {
public:
    // The scheduler is the owning thread's loop, needed for the main-thread
    // mode; without one, a thread count of 0 or less runs one task at a time
    // on a worker instead.
    explicit TCustomFFmpegVCL(TScheduler* scheduler = nullptr);
    virtual ~TCustomFFmpegVCL();
    TCustomFFmpegVCL(const TCustomFFmpegVCL&) = delete;
    TCustomFFmpegVCL& operator=(const TCustomFFmpegVCL&) = delete;

    // Loads the libraries from a folder ("" = the system's search) and
    // installs the library log routing. False leaves the reason in LastErrMsg.
    // set: TLibAVSet::Copy for a process whose tasks only copy streams.
    bool LoadLibraries(const std::string& APath, bool AVersioned, TLibAVSet set = TLibAVSet::All);

    // A task for one input; -1 (with LastErrMsg) when an option is refused or
    // the file cannot be opened, and the list is then unchanged. The input is
    // opened and closed again: the task opens it when it starts, and a
    // failure then ends the task with its message.
    int AddInput(const std::string& AFileName, const TInputOptions* AOptions);
    // The task's output, checked but not created: the task creates it when it
    // starts. False (with LastErrMsg) leaves the task in the list, without an
    // output, for the caller to remove.
    bool SetOutput(int AIndex, const std::string& AFileName, const TOutputOptions* AOptions);
    // A task with both records that another process checked as AddInput and
    // SetOutput would: nothing is opened until it starts, so its run opens
    // the input once, and a file gone since the check fails the run with the
    // open's message.
    int AddCheckedTask(const TInputOptions& AInput, const TOutputOptions& AOutput);
    // What AddInput and SetOutput would say of these records, with the input
    // opened once: true, or false with LastErrMsg and whether the input (else
    // the output) was refused. No task is added.
    bool CheckRecords(const TInputOptions& AInput, const TOutputOptions& AOutput, bool& AInputRefused);
    // Opens a waiting task's input and output now, as its start does first,
    // for a caller that inspects the engine before the run. False with
    // LastErrMsg; the task then fails when it starts.
    bool OpenFilesNow(int AIndex);
    // Takes a prepared task into the list with this component's callbacks.
    int AddTask(std::unique_ptr<TFFmpeg> task);
    void RemoveTask(int AIndex);
    void ClearTasks();
    TFFmpeg& Tasks(int AIndex) const { return TaskList.Items(AIndex); }
    int TaskCount() const { return TaskList.Count(); }

    // Starts the batch: AThreadCount tasks at once, or, when 0 or less, one
    // after another in the owning thread, each begun from its loop.
    void StartConvert(int AThreadCount);
    void StopConvert();
    void PauseConvert();
    void ResumeConvert();

    const std::string& LastErrMsg() const { return lastErrMsg_; }
    static std::string Version() { return "2.2c"; }

    TLogLevel LogLevel() const { return StoredLogLevel; }
    void ApplyLogLevel(TLogLevel value);
    int ProgressInterval() const { return StoredProgressInterval; }
    // Milliseconds; 100 at the least.
    void ApplyProgressInterval(int value);
    TConvertPriority ThreadPriority() const { return StoredThreadPriority; }
    void SetThreadPriority(TConvertPriority value) { StoredThreadPriority = value; }
    // Codec threads of each task's engine from its start; 0 lets the codecs
    // use every core.
    int CodecThreads() const { return codecThreads_; }
    void SetCodecThreads(int value) { codecThreads_ = value < 0 ? 0 : value; }

    std::string About;
    // The window's probe, for reading a file's properties before adding it.
    TAVProbe Probe;
    // Copied into bit 0 of each new task's preview flags.
    bool PreviewOn = false;
    // Where a record's ExtOptions stand. Off, as the window wants it: they
    // come first and the record's own fields and target override them. On,
    // for a front end whose extra options are what its user typed: they come
    // after the record and its target, still before the file is opened, so
    // that they win.
    bool ExtOptionsOverRecords = false;
    // What a stopped task leaves of its output (and one whose input ended
    // short of its promised end): read when a task starts, and again by
    // the tasks running when StopConvert is called.
    TStoppedOutput StoppedOutputs = TStoppedOutput::Partial;

    // Set them before the batch starts, and not while a termination may be on
    // its way: StopConvert before a start terminates the waiting tasks from
    // threads of their own, which read OnTerminate.
    TBeforeHookEvent OnBeforeHook;
    TCustomHookEvent OnCustomHook;
    TLogEvent OnLog;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

protected:
    virtual void DoBeforeHook(TCustomFFmpeg* sender, int64_t pts, THookAction& action);
    virtual void DoCustomHook(
        TCustomFFmpeg* sender, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update, bool& stopHook);
    virtual void DoLog(TCustomFFmpeg* sender, int level, const std::string& text);
    virtual void DoProgress(TCustomFFmpeg* sender, int frameNumber, int fps, int64_t currentDurationMs, float quality,
        float bitRate, int64_t currentSize, int64_t totalOutputDurationMs);
    // A task's termination (sender), or with none the end of the batch.
    virtual void TaskTerminated(TCustomFFmpeg* sender);

    void DeliverLine(std::thread::id threadId, int level, const std::string& line) override;

private:
    bool MainThreadMode() const { return WorkerCount <= 0 && scheduler_; }
    void StartNext();
    void StartTask(int index);
    void StartInOwningThread(TFFmpeg* task);
    void ConfigureStart(TFFmpeg& task);
    void SkipTask(TFFmpeg& task);
    void TaskDone();
    void EndBatchWhenDone();
    bool InList(const TFFmpeg* task) const;
    void RaiseBatchEnd();
    static int IndexOf(TCustomFFmpeg* sender);
    void ApplyInputRecord(TFFmpeg& task, const std::string& fileName, const TInputOptions& options);
    void ApplyOutputRecord(TFFmpeg& task, const std::string& fileName, const TOutputOptions& options);
    // The component's log routing and settings on a fresh engine.
    void PrepareEngine(TFFmpeg& task);
    // Apply a task's record and open its file; false with the engine's
    // LastError, a refused option throws.
    bool OpenTaskInput(TFFmpeg& task);
    bool OpenTaskOutput(TFFmpeg& task, bool createFile);
    void OpenTaskFiles(TFFmpeg& task);
    bool CheckTaskFiles(const TFFmpeg& task, bool* inputRefused = nullptr);
    std::unique_ptr<TFFmpeg> NewTask(const std::string& AFileName, const TInputOptions* AOptions);
    int AddNewTask(std::unique_ptr<TFFmpeg> task);

    std::string lastErrMsg_;
    int NextTaskIndex = -1;
    int WorkerCount = 0;
    TLogLevel StoredLogLevel = llInfo;
    int StoredProgressInterval = 500;
    TConvertPriority StoredThreadPriority = 3;
    int codecThreads_ = 0;
    TFFmpegList TaskList;
    // Recursive: a handler running in the owning thread may stop the batch.
    mutable std::recursive_mutex EventLock;
    int DoneCount = 0;
    int PendingCount = 0;
    // Between a start with tasks and its end-of-batch event.
    bool BatchActive = false;
    // New workers stay suspended while it is set.
    bool Paused = false;
    // Tasks counted done without a termination, because none was to come;
    // a termination of theirs still on its way must not count twice.
    std::set<const TCustomFFmpeg*> Skipped;
    bool destroying_ = false;
    TScheduler* scheduler_;
    // Lets a scheduled start notice that the component has gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The component as the window places it; it adds nothing.
class TFFmpegVCL : public TCustomFFmpegVCL {
public:
    using TCustomFFmpegVCL::TCustomFFmpegVCL;
};

} // namespace vidmorph
