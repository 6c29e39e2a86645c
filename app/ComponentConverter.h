#pragma once
// The window's converter on the real component (`Zavic`). Events reach the
// window's handlers only while attached; detaching waits for a handler that
// is running, so none runs after DetachEvents returns.
#include "app/Converter.h"
#include "component/FFmpegVCL.h"

#include <memory>
#include <mutex>

namespace vidmorph {

// Begins main-thread tasks from the Qt event loop.
class TQtScheduler : public TScheduler {
public:
    void Post(int delayMs, std::function<void()> callback) override;
};

class TComponentConverter : public TConverter {
public:
    TComponentConverter();
    ~TComponentConverter() override;

    bool LoadLibraries(const std::string& folder, bool versioned) override;
    std::string LastErrMsg() const override;
    void SetLogLevel(int logLevel) override;
    void SetThreadPriority(int priority) override;
    void SetCodecThreads(int count) override;
    void SetPreviewOn(bool on) override;
    // Whether the task at index shows its pictures now.
    bool PreviewOnFor(int index) const;

    bool ProbeFile(const std::string& fileName, TProbeSummary& summary) override;
    std::string ProbeError() const override;
    void CloseProbe() override;

    int AddInput(const std::string& fileName, const TInputOptions& options) override;
    bool SetOutput(int index, const std::string& fileName, const TOutputOptions& options) override;
    void RemoveTask(int index) override;
    void ClearTasks() override;

    void StartConvert(int threadCount) override;
    void StopConvert() override;
    void SetStoppedOutput(TStoppedOutput stopped) override;
    void PauseConvert() override;
    void ResumeConvert() override;

    void AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate) override;
    void DetachEvents() override;

private:
    TQtScheduler Scheduler;
    TFFmpegVCL Zavic;
    std::mutex HandlerLock;
    TProgressHandler Progress;
    TLogHandler Log;
    TTerminateHandler Terminate;
};

} // namespace vidmorph
