#pragma once
// One run of vidmorph-cli over its files: records from the options, a task
// per file, the batch run each task in a child process (or in the
// component in this process), events printed as text or JSON, and the exit
// status.
#include "component/ChildTasks.h"
#include "component/ProbeService.h"
#include "component/SegmentedTask.h"
#include "component/TaskProfile.h"
#include "component/WarmChildren.h"
#include "cli/CliOptions.h"
#include "cli/EventLoop.h"
#include "cli/PresetChoice.h"
#include "cli/TaskRequest.h"
#include "cli/TerminalProgress.h"
#include "app/presets/Settings.h"
#include "probe/AVProbe.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vidmorph::cli {

enum TExitStatus { ExitAllFinished = 0, ExitSomeFailed = 1, ExitUsage = 2 };

// Set from the handler of SIGINT, SIGTERM and SIGHUP; the loop stops the
// batch when it sees it.
extern std::atomic<bool> InterruptRequested;
// How many of those signals came: a second one kills the tasks' children,
// for one that hangs and cannot stop on its own.
extern std::atomic<int> InterruptCount;

// The executable's folder.
std::string ExeFolder();
// "LibAV" beside the executable (the system's search when it does not exist).
std::string LibraryFolder();

// The output record the window would build with the preset's choices, with
// the --opt lines as its extra options; its name is none of namesInUse.
TOutputOptions OutputOptionsOf(const TPresetRun& preset, const TSourceInfo& source, const TCliOptions& options,
    const TNamesInUse& namesInUse = {});

// What the child of one part of a task cut into parts gets: the task's
// request (task) for the part's file and records.
TTaskRequest PartRequest(const TTaskRequest& task, const TSegmentedTask& segmented, int part);

class TBatch {
public:
    // behaviour: the settings' options; "DelFileWhenCanceled" acts after an interrupt.
    TBatch(const TCliOptions& options, const TPresetRun& preset, const TBehaviourOptions& behaviour, std::FILE* out,
        std::FILE* err);
    TExitStatus Run();
    // A task for the file with the preset's record and the --opt lines, as
    // the run adds each; false when the file or an option is refused (reported).
    bool AddFile(const std::string& fileName);
    // A task of a batch resolved ahead of its run (see Manifest.h): what
    // the batch would hand its task child, and what the task's output is.
    struct TPlannedTask {
        std::string Input;
        std::string Output;
        TTaskRequest Request;
        TTaskProfile Profile;
        std::string Format; // the output's forced format, or empty
    };
    // The add phase of Run without the run: every file probed, checked and
    // named as Run would, each refused one reported as Run reports it. The
    // codec threads are the user's, or "auto" for the machine that runs it.
    std::vector<TPlannedTask> PlanTasks();
    // Runs planned tasks each in a task child as Run runs its tasks, with
    // this command line's threads, time limit and events; the batch plan
    // chooses how many run at once.
    TExitStatus RunPlanned(const std::vector<TPlannedTask>& tasks);
    const TFFmpegVCL& Component() const { return component_; }
    TFFmpegVCL& Component() { return component_; }

private:
    struct TTaskResult {
        std::string Input;
        std::string Output;
        bool Ended = false;
        bool Finished = false;
        bool Exception = false;
        std::string Message;
        TTaskProfile Profile;
        std::string Format; // the output's forced format, or empty
        bool CopiesOnly = false; // every stream copied or dropped
        std::string Records;     // for the task's child (RecordsToText)
        // A planned task's child arguments, instead of this command line's.
        std::vector<std::string> PlannedArgs;
    };

    // What one child process runs: a whole task, or one part of a task cut
    // into parts (see SegmentedTask.h).
    struct TRunUnit {
        size_t Task;
        int Part = -1; // -1: the whole task
    };

    struct TProgress {
        int Frame;
        int Fps;
        int64_t TimeMs;
        double Q;
        double Kbps;
        int64_t Size;
        int64_t TotalMs;
    };

    bool RunsInChildren() const;
    bool LoadLibraries(TLibAVSet set);
    void StartChildrenAhead();
    bool FirstTaskCopiesOnly() const;
    TProbeReading ReadSource(const std::string& fileName);
    void ReportAddError(int index, const std::string& message);
    bool ReadTaskRecords(TInputOptions& input, TOutputOptions& output);
    bool AddTask(const std::string& fileName, const TInputOptions& input, const TOutputOptions& output,
        const TTaskProfile& profile = {}, bool checked = false);
    bool AddToComponent(int batchIndex, const TInputOptions& input, const TOutputOptions& output);
    bool CheckInChild(int batchIndex, const TInputOptions& input, const TOutputOptions& output);
    TProbeService& Probes();
    void Connect();
    void EmitLog(int index, TLogLevel level, const std::string& msg);
    void EmitProgress(int index, const TProgress& progress);
    void EmitTerminate(int index, bool finished, bool exception, const std::string& message);
    void RunInProcess();
    void RunInChildren();
    TBatchPlanner Planner() const;
    void ReportPlan(const TPlanSummary& plan);
    // codecThreads: nothing leaves them to the child ("auto").
    TTaskRequest ChildRequest(size_t index, std::optional<int> codecThreads) const;
    TTaskRequest PlannedRequest(size_t index, int codecThreads) const;
    void Prepare();
    bool RelayChildLine(int index, const std::string& line);
    void EndChildTask(int index, const TChildOutcome& outcome);
    std::string ChildFailure(const TChildOutcome& outcome) const;
    void PlanUnits();
    TBatchPlanner UnitPlanner() const;
    std::string UnitRequest(size_t unit, int codecThreads) const;
    bool RelayUnitLine(size_t unit, const std::string& line);
    void EndUnit(size_t unit, const TChildOutcome& outcome);
    void SkipUnit(size_t unit);
    bool UnitCancelled(size_t unit) const;
    void EndPart(const TRunUnit& unit, bool finished, bool error, const std::string& message);
    void StopOnInterrupt();
    void Print(std::FILE* stream, const std::string& line);
    void PrintSummary();
    int64_t NowMs() const;
    TExitStatus Status() const;

    const TCliOptions& options_;
    const TPresetRun& preset_;
    const TBehaviourOptions behaviour_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex printLock_;
    TEventLoop loop_;
    TFFmpegVCL component_ {&loop_};
    std::unique_ptr<TProbeService> probes_; // made at the first probe
    // The task children that wait for their tasks, from the batch's start.
    std::unique_ptr<TWarmChildren> warm_;
    std::vector<TTaskResult> results_; // by task index
    std::vector<TRunUnit> units_;      // what the children run, by the runner's index
    std::map<size_t, std::unique_ptr<TSegmentedTask>> segmented_; // running ones, by task index
    // Every file of the batch, read or written: out of reach of an output,
    // even those of tasks still to be added.
    TNamesInUse namesInUse_;
    // Bars on a terminal; none when the text goes to a file or a pipe, so
    // that such text stays plain lines. Used under printLock_.
    std::unique_ptr<TTerminalProgress> terminal_;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    int failedAdds_ = 0;
    std::string lastPlan_;
    bool stopped_ = false;
    // What a stopped task leaves of its output, here and in each child.
    TStoppedOutput stoppedOutputs_ = TStoppedOutput::Partial;
};

} // namespace vidmorph::cli
