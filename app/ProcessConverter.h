#pragma once
// The window's converter that runs each task in a child process of our own
// (vidmorph-cli's single-task mode, given the task's records as the window
// built them), so that a library abort or hang fails only that task; files
// are probed in a child too. The in-process converter beside it checks each task's
// records as they are added, and runs the batch itself when the pictures
// are needed in this process: the preview window and custom hooks.
#include "app/ComponentConverter.h"
#include "component/ChildTasks.h"
#include "component/ProbeService.h"

#include <QTemporaryFile>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vidmorph {

class TProcessConverter : public TConverter {
public:
    // cliPath: the vidmorph-cli executable. taskTimeoutS: a child with no
    // progress for this long is killed (0: never). stopGraceS: after a stop,
    // a child that has not ended in this time (one that hangs) is killed.
    explicit TProcessConverter(std::string cliPath, int taskTimeoutS = 0, int stopGraceS = 10);
    ~TProcessConverter() override;

    bool LoadLibraries(const std::string& folder, bool versioned) override;
    std::string LastErrMsg() const override;
    void SetLogLevel(int logLevel) override;
    void SetThreadPriority(int priority) override;
    void SetCodecThreads(int count) override;
    void SetPreviewOn(bool on) override;

    bool ProbeFile(const std::string& fileName, TProbeSummary& summary) override;
    std::string ProbeError() const override;
    void CloseProbe() override;

    int AddInput(const std::string& fileName, const TInputOptions& options) override;
    bool SetOutput(int index, const std::string& fileName, const TOutputOptions& options) override;
    void RemoveTask(int index) override;
    void ClearTasks() override;

    // A second StopConvert, or the stop grace running out, kills the
    // children: the way to end a task that hangs.
    void StartConvert(int threadCount) override;
    void StopConvert() override;
    void SetStoppedOutput(TStoppedOutput stopped) override;
    void PauseConvert() override;
    void ResumeConvert() override;

    void AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate) override;
    void DetachEvents() override;
    void SetPlanHandler(TPlanHandler handler) override;

private:
    struct TTask {
        TInputOptions Input;
        TOutputOptions Output;
        bool Ended = false;
        TTaskProfile Source; // the probe's reading, when the file was probed before it was added
    };

    bool NeedsPictures() const;
    std::vector<TChildTask> ChildTasks();
    TBatchPlanner Planner(int jobs) const;
    void RunChildren(std::vector<TChildTask> tasks, TBatchPlanner planner);
    void RaisePlan(const TPlanSummary& plan);
    bool RelayLine(int index, const std::string& line);
    void EndTask(int index, const TChildOutcome& outcome);
    void RaiseTerminate(int index, bool finished, bool exception, const std::string& message);
    void JoinRunner();

    TComponentConverter InProcess;
    std::unique_ptr<TProbeService> Probes; // started at the first probe
    std::string ProbeErrorText;
    const std::string CliPath;
    const int TaskTimeoutS;
    const int StopGraceS;
    std::vector<TTask> Tasks; // by index, as InProcess holds them
    bool PreviewOn = false;
    int LogLevel = llInfoOrdinal;
    int CodecThreads = AutoCount;
    int Priority = 3; // the engine's normal
    std::atomic<TStoppedOutput> StoppedOutput {TStoppedOutput::Partial};
    TProbeSummary LastProbe; // the batch plan's reading of the file probed last
    bool RunsInProcess = false;
    std::vector<std::unique_ptr<QTemporaryFile>> RecordFiles; // kept until the batch's children are gone
    std::atomic<int> StopRequests {0};
    std::atomic<bool> Paused {false};
    std::mutex HandlerLock;
    TProgressHandler Progress;
    TLogHandler Log;
    TTerminateHandler Terminate;
    TPlanHandler Plan;
    std::thread Runner; // joined before a new batch, a change of tasks, or destruction
};

} // namespace vidmorph
