/*
 * Forwards the window's calls to Zavic and carries its events back. The constructor installs three
 * lambdas on Zavic; each takes HandlerLock and calls the window's handler if one is attached, so
 * events run one at a time and a detach waits for the one in progress. Work posted through
 * Scheduler runs in the application object's thread, from its event loop. AutoCount is turned into
 * a concrete number here before Zavic gets it.
 */
#include "app/ComponentConverter.h"

#include "component/TaskProfile.h"

#include <QCoreApplication>
#include <QTimer>

namespace vidmorph {

void TQtScheduler::Post(int delayMs, std::function<void()> callback)
{
    // The application object lives in the owning (window's) thread, so the
    // timer fires there whichever thread posts.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [delayMs, callback = std::move(callback)] {
        // The delay starts when the event loop takes up the queued call, not when Post was called.
        QTimer::singleShot(delayMs, QCoreApplication::instance(), callback);
    }, Qt::QueuedConnection);
}

// Scheduler is declared before Zavic, so it exists when its address is taken here and is destroyed
// after Zavic.
TComponentConverter::TComponentConverter()
    : Zavic(&Scheduler)
{
    // Installed once; the window's handlers come and go behind HandlerLock.
    Zavic.OnProgress = [this](int index, int frameNumber, int fps, int64_t currentMs, float quality, float bitRate,
                           int64_t currentSize, int64_t totalMs) {
        // The lock is held while the handler runs and std::mutex is not recursive, so a handler
        // that calls AttachEvents or DetachEvents on this object would lock itself out.
        std::lock_guard lock(HandlerLock);
        if (Progress)
            Progress(index, frameNumber, fps, currentMs, quality, bitRate, currentSize, totalMs);
    };
    Zavic.OnLog = [this](int index, TLogLevel level, const std::string& message) {
        std::lock_guard lock(HandlerLock);
        if (Log)
            Log(index, int(level), message);
    };
    Zavic.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
        std::lock_guard lock(HandlerLock);
        if (Terminate)
            Terminate(index, finished, exception, message);
    };
}

TComponentConverter::~TComponentConverter()
{
    DetachEvents();
}

bool TComponentConverter::LoadLibraries(const std::string& folder, bool versioned)
{
    return Zavic.LoadLibraries(folder, versioned);
}

std::string TComponentConverter::LastErrMsg() const
{
    return Zavic.LastErrMsg();
}

void TComponentConverter::SetLogLevel(int logLevel)
{
    Zavic.ApplyLogLevel(static_cast<TLogLevel>(logLevel));
}

void TComponentConverter::SetThreadPriority(int priority)
{
    Zavic.SetThreadPriority(priority);
}

// Tasks already added, running or waiting, switch too: the engine reads
// its flag at every picture, under the preview lock.
void TComponentConverter::SetPreviewOn(bool on)
{
    Zavic.PreviewOn = on;
    for (int index = 0; index < Zavic.TaskCount(); ++index) {
        TFFmpeg& task = Zavic.Tasks(index);
        // Only bit 0 changes: flags of 6 become 7 when on is true and go back to 6 when it is
        // false.
        task.SetPreviewFlags(static_cast<uint8_t>((task.PreviewFlags & ~1u) | (on ? 1u : 0u)));
    }
}

bool TComponentConverter::PreviewOnFor(int index) const
{
    return (Zavic.Tasks(index).PreviewFlags & 1u) != 0;
}

// In this process the tasks share one process's memory and hand their
// pictures to one window: auto is one task at a time with the libraries'
// own thread count.
void TComponentConverter::SetCodecThreads(int count)
{
    Zavic.SetCodecThreads(count == AutoCount ? 0 : count);
}

bool TComponentConverter::ProbeFile(const std::string& fileName, TProbeSummary& summary)
{
    const TProbeReading reading = ReadProbe(Zavic.Probe, fileName);
    // On failure summary keeps what the caller had in it.
    if (!reading.Loaded)
        return false;
    // The values follow TProbeSummary's field order; duration and size are both int64_t there, so
    // swapping them would still compile.
    summary = {SourceOf(reading), reading.DurationUs, reading.FileSize, reading.Profile};
    return true;
}

std::string TComponentConverter::ProbeError() const
{
    return Zavic.Probe.LastErrMsg;
}

void TComponentConverter::CloseProbe()
{
    Zavic.Probe.Close();
}

int TComponentConverter::AddInput(const std::string& fileName, const TInputOptions& options)
{
    return Zavic.AddInput(fileName, &options);
}

bool TComponentConverter::SetOutput(int index, const std::string& fileName, const TOutputOptions& options)
{
    return Zavic.SetOutput(index, fileName, &options);
}

void TComponentConverter::RemoveTask(int index)
{
    Zavic.RemoveTask(index);
}

void TComponentConverter::ClearTasks()
{
    Zavic.ClearTasks();
}

void TComponentConverter::StartConvert(int threadCount)
{
    // A count of 3 goes on as 3, AutoCount as 1.
    Zavic.StartConvert(threadCount == AutoCount ? 1 : threadCount);
}

void TComponentConverter::SetStoppedOutput(TStoppedOutput stopped)
{
    Zavic.StoppedOutputs = stopped;
}

void TComponentConverter::StopConvert()
{
    Zavic.StopConvert();
}

void TComponentConverter::PauseConvert()
{
    Zavic.PauseConvert();
}

void TComponentConverter::ResumeConvert()
{
    Zavic.ResumeConvert();
}

void TComponentConverter::AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate)
{
    // Under the lock the three handlers change together, so no event meets a mix of old and new
    // ones.
    std::lock_guard lock(HandlerLock);
    Progress = std::move(progress);
    Log = std::move(log);
    Terminate = std::move(terminate);
}

void TComponentConverter::DetachEvents()
{
    std::lock_guard lock(HandlerLock);
    // An emptied std::function tests false, which is how the lambdas in the constructor know to
    // drop an event.
    Progress = nullptr;
    Log = nullptr;
    Terminate = nullptr;
}

} // namespace vidmorph
