// From the window's records to a task with its files: the part of the
// component that drives the engine's option handlers and file operations.
#include "component/FFmpegVCL.h"

#include "component/AllStreams.h"
#include "component/TaskOutputCheck.h"
#include "component/TaskProfile.h"

namespace vidmorph {

namespace {

// A record names its file by itself, or else by the name it was added with.
template <class TRecord>
TRecord WithFileName(TRecord record, const std::string& fileName)
{
    if (record.FileName.empty())
        record.FileName = fileName;
    return record;
}

} // namespace

void TCustomFFmpegVCL::ApplyInputRecord(TFFmpeg& task, const std::string& fileName, const TInputOptions& options)
{
    // Copied before SetInputOptions, because OpenTaskInput passes the task's own InputOptions as
    // options. The stored record then carries the resolved file name.
    const TInputOptions copy = WithFileName(options, fileName);
    task.SetInputOptions(copy);
    if (!ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
    ApplyInputOptions(task, copy);
    if (ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
}

void TCustomFFmpegVCL::ApplyOutputRecord(TFFmpeg& task, const std::string& fileName, const TOutputOptions& options)
{
    const TOutputOptions copy = WithFileName(options, fileName);
    task.SetOutputOptions(copy);
    if (!ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
    ApplyOutputOptions(task, copy);
    ApplyTargetOptions(task, copy);
    if (ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
    // The three ways exclude each other: a record with both CustomHook and BeforeHook gets the
    // custom one alone, and VHookRanges is read when neither is set.
    if (copy.CustomHook) {
        task.CustomHookCallback = [this](TCustomFFmpeg* sender, TBitmap& bitmap, int frameNumber, int64_t pts,
                                      bool& update, bool& stopHook) {
            DoCustomHook(sender, bitmap, frameNumber, pts, update, stopHook);
        };
    } else if (copy.BeforeHook) {
        task.BeforeHookCallback = [this](TCustomFFmpeg* sender, int64_t pts, THookAction& action) {
            DoBeforeHook(sender, pts, action);
        };
    } else {
        ParseVHookRanges(task, copy.VHookRanges);
    }
}

void TCustomFFmpegVCL::PrepareEngine(TFFmpeg& task)
{
    task.LogCallback = [this](TCustomFFmpeg* sender, int level, const std::string& text) {
        DoLog(sender, level, text);
    };
    // Both callers have filled in the file names and records by now and rely on Reset leaving them
    // in place. The verbosity follows the reset, and ConfigureStart sets it again at the start.
    task.Reset();
    task.SetVerbose(NumericLogLevel(StoredLogLevel));
}

bool TCustomFFmpegVCL::OpenTaskInput(TFFmpeg& task)
{
    if (task.HasInputRecord)
        ApplyInputRecord(task, task.InputFileName, task.InputOptions);
    return task.OpenInputFile(task.InputFileName);
}

// The record goes first, then the subtitle step, both before the opening; the other streams are
// added once the output is open. createFile is false for a check and true for the run.
bool TCustomFFmpegVCL::OpenTaskOutput(TFFmpeg& task, bool createFile)
{
    const bool allStreams = task.HasOutputRecord && task.OutputOptions.AllStreams;
    if (task.HasOutputRecord)
        ApplyOutputRecord(task, task.OutputFileName, task.OutputOptions);
    if (allStreams)
        LeaveSubtitlesToAllStreams(task);
    if (!task.OpenOutputFile(task.OutputFileName, createFile))
        return false;
    if (allStreams)
        AddEveryOtherStream(task, task.OutputOptions);
    return true;
}

// Runs on the task's own thread when it starts.
void TCustomFFmpegVCL::OpenTaskFiles(TFFmpeg& task)
{
    // Set before the attempt, so that OpenRecordedFiles does not try a failed opening again. From
    // here Recorded is false and the input counts through InputFileCount alone; otherwise one
    // opened file would give 1 + 1 = 2 in InputFilesAtStart.
    task.FilesOpened = true;
    if (!OpenTaskInput(task))
        throw FFMpegException(task.LastError);
    // The input just opened is the last one: with InputFileCount 1 this is index 0.
    task.Probe.AttachFormatContext(task.InputFiles[static_cast<size_t>(task.InputFileCount - 1)].get());
    task.SourceProfile = SourceProfileOf(task.Probe);
    if (!OpenTaskOutput(task, true))
        throw FFMpegException(task.LastError);
}

// Opens the task's input, and its output as far as that goes without creating
// the file, in an engine of their own that closes everything again: errors
// come back at the Add while the task itself holds nothing.
bool TCustomFFmpegVCL::CheckTaskFiles(const TFFmpeg& task, bool* inputRefused)
{
    TFFmpeg check;
    check.InputFileName = task.InputFileName;
    check.HasInputRecord = task.HasInputRecord;
    check.InputOptions = task.InputOptions;
    check.OutputFileName = task.OutputFileName;
    check.HasOutputRecord = task.HasOutputRecord;
    check.OutputOptions = task.OutputOptions;
    // Tells the failures apart: it stays false when an input option throws or the open fails, and
    // is already true when the output stage fails in either way.
    bool inputOpened = false;
    try {
        PrepareEngine(check);
        inputOpened = OpenTaskInput(check);
        // Without an output name the check ends after the input, which is how AddInput uses it.
        if (inputOpened && (check.OutputFileName.empty() || OpenTaskOutput(check, false)))
            return true;
        lastErrMsg_ = check.LastError;
    } catch (const std::exception& e) {
        lastErrMsg_ = e.what();
    }
    // Written on failure alone; after a success the caller's flag keeps its old value.
    if (inputRefused)
        *inputRefused = !inputOpened;
    return false;
}

bool TCustomFFmpegVCL::OpenFilesNow(int AIndex)
{
    // An index outside the list throws std::out_of_range here, before the try block, and does not
    // become a false result.
    TFFmpeg& task = Tasks(AIndex);
    if (task.FilesOpened)
        return true;
    try {
        OpenTaskFiles(task);
        return true;
    } catch (const std::exception& e) {
        lastErrMsg_ = e.what();
        return false;
    }
}

// The task comes back with Index -1, without this component's callbacks and with its engine not
// yet prepared; AddNewTask does the rest, while CheckTaskFiles works on a copy of its records.
std::unique_ptr<TFFmpeg> TCustomFFmpegVCL::NewTask(const std::string& AFileName, const TInputOptions* AOptions)
{
    auto task = std::make_unique<TFFmpeg>();
    task->InputFileName = AFileName;
    task->HasInputRecord = AOptions != nullptr;
    if (AOptions)
        task->SetInputOptions(WithFileName(*AOptions, AFileName));
    else
        task->ResetInputOptions();
    return task;
}

int TCustomFFmpegVCL::AddNewTask(std::unique_ptr<TFFmpeg> task)
{
    PrepareEngine(*task);
    // Replaces bit 0 and keeps the others: flags 6 become 7 with PreviewOn, and 7 become 6 without
    // it.
    task->SetPreviewFlags(static_cast<uint8_t>((task->PreviewFlags & ~1u) | (PreviewOn ? 1u : 0u)));
    task->OpenFiles = [this](TFFmpeg& starting) { OpenTaskFiles(starting); };
    task->OutputVerifier = [](TCustomFFmpeg* sender, int file, const std::string& writtenName) {
        return TaskOutputFault(static_cast<const TFFmpeg&>(*sender), file, writtenName);
    };
    return AddTask(std::move(task));
}

int TCustomFFmpegVCL::AddInput(const std::string& AFileName, const TInputOptions* AOptions)
{
    std::unique_ptr<TFFmpeg> task = NewTask(AFileName, AOptions);
    if (!CheckTaskFiles(*task))
        return -1;
    return AddNewTask(std::move(task));
}

bool TCustomFFmpegVCL::CheckRecords(const TInputOptions& AInput, const TOutputOptions& AOutput, bool& AInputRefused)
{
    const std::unique_ptr<TFFmpeg> task = NewTask(AInput.FileName, &AInput);
    task->OutputFileName = AOutput.FileName;
    task->HasOutputRecord = true;
    task->SetOutputOptions(AOutput);
    return CheckTaskFiles(*task, &AInputRefused);
}

// Fills the task as CheckRecords does but skips CheckTaskFiles; the two must stay alike, or the
// check would speak for a different task.
int TCustomFFmpegVCL::AddCheckedTask(const TInputOptions& AInput, const TOutputOptions& AOutput)
{
    std::unique_ptr<TFFmpeg> task = NewTask(AInput.FileName, &AInput);
    task->OutputFileName = AOutput.FileName;
    task->HasOutputRecord = true;
    task->SetOutputOptions(AOutput);
    return AddNewTask(std::move(task));
}

bool TCustomFFmpegVCL::SetOutput(int AIndex, const std::string& AFileName, const TOutputOptions* AOptions)
{
    TFFmpeg& task = Tasks(AIndex);
    // CheckTaskFiles reads the task itself, so the new output is put in place first and the old
    // record is kept here for a refusal.
    const TOutputOptions previousOptions = task.OutputOptions;
    const bool previousRecord = task.HasOutputRecord;
    task.OutputFileName = AFileName;
    task.HasOutputRecord = AOptions != nullptr;
    if (AOptions)
        task.SetOutputOptions(WithFileName(*AOptions, AFileName));
    else
        task.ResetOutputOptions();
    if (CheckTaskFiles(task))
        return true;
    // Cleared and not restored: OutputFilesAtStart then counts no recorded output, even if an
    // earlier SetOutput had succeeded.
    task.OutputFileName.clear();
    task.HasOutputRecord = previousRecord;
    task.SetOutputOptions(previousOptions);
    return false;
}

} // namespace vidmorph
