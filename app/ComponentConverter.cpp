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
        QTimer::singleShot(delayMs, QCoreApplication::instance(), callback);
    }, Qt::QueuedConnection);
}

TComponentConverter::TComponentConverter()
    : Zavic(&Scheduler)
{
    // Installed once; the window's handlers come and go behind HandlerLock.
    Zavic.OnProgress = [this](int index, int frameNumber, int fps, int64_t currentMs, float quality, float bitRate,
                           int64_t currentSize, int64_t totalMs) {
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

void TComponentConverter::SetPreviewOn(bool on)
{
    Zavic.PreviewOn = on;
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
    TAVProbe& probe = Zavic.Probe;
    if (!probe.LoadFile(fileName, ""))
        return false;
    TFormatInfo format {};
    probe.GetFormatInfo(format);
    summary.DurationUs = format.Duration;
    summary.FileSize = probe.GetFileSize();
    summary.Source.FileName = probe.GetFileName();
    summary.Source.ForceFormat = probe.ForceFormat;
    summary.Source.AudioBitRate = 0;
    summary.Source.VideoBitRate = 0;
    if (probe.FirstAudioStreamIndex >= 0) {
        TAudioStreamInfo audio {};
        probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, audio);
        summary.Source.AudioBitRate = audio.BitRate;
    }
    if (probe.FirstVideoStreamIndex >= 0) {
        TVideoStreamInfo video {};
        probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
        summary.Source.VideoBitRate = video.BitRate;
    }
    summary.Profile = SourceProfileOf(probe);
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
    Zavic.StartConvert(threadCount == AutoCount ? 1 : threadCount);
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
    std::lock_guard lock(HandlerLock);
    Progress = std::move(progress);
    Log = std::move(log);
    Terminate = std::move(terminate);
}

void TComponentConverter::DetachEvents()
{
    std::lock_guard lock(HandlerLock);
    Progress = nullptr;
    Log = nullptr;
    Terminate = nullptr;
}

} // namespace vidmorph
