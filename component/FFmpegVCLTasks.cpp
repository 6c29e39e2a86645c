// From the window's records to a task with its files: the part of the
// component that drives the engine's option handlers and file operations.
#include "component/FFmpegVCL.h"

namespace vidmorph {

void TCustomFFmpegVCL::ApplyInputRecord(TFFmpeg& task, const std::string& fileName, const TInputOptions& options)
{
    TInputOptions copy = options;
    if (copy.FileName.empty())
        copy.FileName = fileName;
    task.SetInputOptions(copy);
    if (!ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
    ApplyInputOptions(task, copy);
    if (ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
}

void TCustomFFmpegVCL::ApplyOutputRecord(TFFmpeg& task, const std::string& fileName, const TOutputOptions& options)
{
    TOutputOptions copy = options;
    if (copy.FileName.empty())
        copy.FileName = fileName;
    task.SetOutputOptions(copy);
    if (!ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
    ApplyOutputOptions(task, copy);
    ApplyTargetOptions(task, copy);
    if (ExtOptionsOverRecords)
        task.ApplyExtOptions(copy.ExtOptions);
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

int TCustomFFmpegVCL::AddInput(const std::string& AFileName, const TInputOptions* AOptions)
{
    auto task = std::make_unique<TFFmpeg>();
    task->LogCallback = [this](TCustomFFmpeg* sender, int level, const std::string& text) {
        DoLog(sender, level, text);
    };
    try {
        task->Reset();
        task->SetVerbose(NumericLogLevel(StoredLogLevel));
        task->SetPreviewFlags(static_cast<uint8_t>((task->PreviewFlags & ~1u) | (PreviewOn ? 1u : 0u)));
        if (AOptions)
            ApplyInputRecord(*task, AFileName, *AOptions);
        else
            task->ResetInputOptions();
        if (!task->OpenInputFile(AFileName)) {
            task->LogCallback = nullptr;
            lastErrMsg_ = task->LastError;
            return -1;
        }
        task->Probe.AttachFormatContext(task->InputFiles[static_cast<size_t>(task->InputFileCount - 1)].get());
    } catch (const std::exception& e) {
        lastErrMsg_ = e.what();
        return -1;
    }
    return AddTask(std::move(task));
}

bool TCustomFFmpegVCL::SetOutput(int AIndex, const std::string& AFileName, const TOutputOptions* AOptions)
{
    TFFmpeg& task = Tasks(AIndex);
    try {
        if (AOptions)
            ApplyOutputRecord(task, AFileName, *AOptions);
        else
            task.ResetOutputOptions();
        if (!task.OpenOutputFile(AFileName)) {
            lastErrMsg_ = task.LastError;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        lastErrMsg_ = e.what();
        return false;
    }
}

} // namespace vidmorph
