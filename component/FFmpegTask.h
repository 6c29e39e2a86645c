#pragma once
// A conversion task (an engine with its place in the component's list, the
// thread that runs it and copies of its records) and the owning task list.
#include "component/BatchPlanner.h"
#include "component/FFmpegOptions.h"
#include "engine/FFmpeg.h"
#include "probe/AVProbe.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vidmorph {

class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg() = default;
    ~TFFmpeg() override { StopAndWait(); }

    // Copies, so that later changes to the caller's records do not reach
    // the task.
    void SetInputOptions(const TInputOptions& options) { InputOptions = options; }
    void SetOutputOptions(const TOutputOptions& options) { OutputOptions = options; }
    void ResetInputOptions() { InitInputOptions(InputOptions); }
    void ResetOutputOptions() { InitOutputOptions(OutputOptions); }
    void ApplyExtOptions(const std::string& text) { vidmorph::ApplyExtOptions(*this, text); }

    // Position in the component's list; -1 until the task is added.
    int Index = -1;
    // The thread running the task, written by the starting thread before the
    // worker runs and read by the log routing on any thread. Empty: none.
    std::atomic<std::thread::id> ThreadID {};
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;
    // Describes the task's input while its run has it open; it does not own
    // it.
    TAVProbe Probe;
    // The source as the task's run opened it, for the check of its output.
    TTaskProfile SourceProfile;

    // What the task opens when its run starts, on the run's thread: a task
    // that waits holds no file and no codec. Without a record the engine's
    // defaults apply.
    std::string InputFileName;
    std::string OutputFileName;
    bool HasInputRecord = false;
    bool HasOutputRecord = false;
    // The recorded files have been opened (or their opening has failed).
    bool FilesOpened = false;
    // Set by the component: applies the records and opens the files; throws
    // FFMpegException with the reason.
    std::function<void(TFFmpeg& task)> OpenFiles;

protected:
    void OpenRecordedFiles() override
    {
        if (OpenFiles && !FilesOpened)
            OpenFiles(*this);
    }
    int InputFilesAtStart() const override { return InputFileCount + (Recorded(InputFileName) ? 1 : 0); }
    int OutputFilesAtStart() const override { return OutputFileCount + (Recorded(OutputFileName) ? 1 : 0); }

private:
    bool Recorded(const std::string& fileName) const { return !FilesOpened && !fileName.empty(); }
};

// The ordered task list; it owns the tasks, and a task's Index is its
// position.
class TFFmpegList {
public:
    TFFmpegList() = default;
    ~TFFmpegList() { Clear(); }
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Range-checked.
    TFFmpeg& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    int Add(std::unique_ptr<TFFmpeg> task);
    // Frees the task and renumbers the ones after it.
    void Delete(int index);
    // Removes the task without freeing it; the ones after it are renumbered.
    std::unique_ptr<TFFmpeg> Extract(int index);
    // Removes every task without freeing them, in list order.
    std::vector<std::unique_ptr<TFFmpeg>> ExtractAll();
    void Clear();
    // The first task in list order that runs in that thread, or null.
    TFFmpeg* FindByThreadID(std::thread::id threadId) const;

private:
    std::vector<std::unique_ptr<TFFmpeg>> items_;
};

} // namespace vidmorph
