#pragma once
// The window's view of the converter component: the operations it calls,
// the probe readings it needs, and the three events it handles. The window
// depends on this narrow interface only, so it can be driven by the real
// component or, in tests, by a scripted stand-in.
#include "app/presets/VideoFormats.h"
#include "component/BatchPlanner.h"
#include "component/FFmpegOptions.h"
#include "engine/OutputTarget.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vidmorph {

// What the job list and the conversion options need to know of a probed file.
struct TProbeSummary {
    TSourceInfo Source;
    int64_t DurationUs = 0; // the container's duration; 0 or less when unknown
    int64_t FileSize = 0;
    TTaskProfile Profile; // the source's side of the batch plan
};

// Ordinals of the log levels, as the events carry them.
enum TLogLevelOrdinal { llQuietOrdinal, llErrorOrdinal, llInfoOrdinal, llDebugOrdinal, llAllOrdinal };

using TProgressHandler = std::function<void(int index, int frameNumber, int fps, int64_t currentDurationMs,
    float quality, float bitRate, int64_t currentSize, int64_t totalOutputDurationMs)>;
using TLogHandler = std::function<void(int index, int logLevel, const std::string& message)>;
using TTerminateHandler = std::function<void(int index, bool finished, bool exception, const std::string& message)>;
// The batch plan's text, whenever the tasks that run change (PlanText).
using TPlanHandler = std::function<void(const std::string& text)>;

// For StartConvert and SetCodecThreads: the batch planner chooses.
inline constexpr int AutoCount = -1;

class TConverter {
public:
    virtual ~TConverter() = default;

    virtual bool LoadLibraries(const std::string& folder, bool versioned) = 0;
    virtual std::string LastErrMsg() const = 0;
    virtual void SetLogLevel(int logLevel) = 0;
    virtual void SetThreadPriority(int priority) = 0;
    // 0 lets each task use as many codec threads as there are cores;
    // AutoCount leaves it to the batch plan.
    virtual void SetCodecThreads(int count) = 0;
    // Whether tasks added from now on show their pictures in a preview window.
    virtual void SetPreviewOn(bool on) = 0;

    // Loads fileName on the component's probe; false with ProbeError() on failure.
    virtual bool ProbeFile(const std::string& fileName, TProbeSummary& summary) = 0;
    virtual std::string ProbeError() const = 0;
    virtual void CloseProbe() = 0;

    virtual int AddInput(const std::string& fileName, const TInputOptions& options) = 0;
    virtual bool SetOutput(int index, const std::string& fileName, const TOutputOptions& options) = 0;
    virtual void RemoveTask(int index) = 0;
    virtual void ClearTasks() = 0;

    // threadCount: tasks at once; AutoCount: as the batch plan chooses.
    virtual void StartConvert(int threadCount) = 0;
    virtual void StopConvert() = 0;
    // What a stopped task leaves of its output: kept beside its final name
    // (the default) or removed. Tasks that start from now on take it, and
    // so do those running in this process when the batch is stopped.
    virtual void SetStoppedOutput(TStoppedOutput) { }
    virtual void PauseConvert() = 0;
    virtual void ResumeConvert() = 0;

    // The events are raised on the threads that produce them (workers, mostly),
    // one at a time. Handlers must copy what they need and return at once.
    // Detaching drops every handler; no event reaches the window afterwards.
    virtual void AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate) = 0;
    virtual void DetachEvents() = 0;
    // Raised like the events above; a converter without a plan never raises it.
    virtual void SetPlanHandler(TPlanHandler) { }
};

} // namespace vidmorph
