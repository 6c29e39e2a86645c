/*
 * Takes one conversion from its defaults through start, pause, stop and termination. Start checks
 * the file counts, then Run opens the recorded files, transcodes, releases everything and reports
 * through DoTerminate, either in the caller's thread or on a worker that waits for Resume.
 * controlLock_ guards the worker pointer and the suspended and pending flags, while the state
 * other threads poll is atomic. Once terminated, an engine refuses Start until Reset clears that
 * mark.
 */
#include "engine/FFmpeg.h"

#include "binding/LibAV.h"
#include "engine/EngineThread.h"

#include <algorithm>
#include <chrono>

namespace vidmorph {

TCustomFFmpeg::TCustomFFmpeg()
{
    LoadDefaults();
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    // The worker must have ended before the files and codecs it uses are released.
    StopAndWait();
    CloseAll();
}

void TCustomFFmpeg::StopAndWait()
{
    // Stop also wakes a suspended worker, which could otherwise never be joined.
    Stop();
    // DoTerminate clears the pointer, so the loop ends early once the run is over. Called from the
    // termination callback, it does not wait at all.
    for (int wait = 0; wait < 10 && Thread(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Joining waits for a worker that outlived the ten waits: an engine is
    // never freed under a running worker.
    worker_.reset();
}

TFFmpegThread* TCustomFFmpeg::Thread() const
{
    std::lock_guard lock(controlLock_);
    return thread_;
}

void TCustomFFmpeg::Log(int level, const std::string& text) const
{
    if (LogCallback)
        LogCallback(const_cast<TCustomFFmpeg*>(this), level, text);
}

void TCustomFFmpeg::Reset()
{
    if (!LibAVLoaded())
        return;
    // CloseAll must come first: it walks the files by their counts, which LoadDefaults sets to 0.
    CloseAll();
    LoadDefaults();
    Running = false;
    StopRequested = false;
    Finished = false;
    Terminated = false;
    RecordingTimeMs = -1;
    LongestInputUs = 0;
    // Comes after LoadDefaults, because the scaler context is made with SwsFlags.
    CreateOptionContexts();
}

void TCustomFFmpeg::CreateOptionContexts()
{
    // The order must match the index order of CodecOptContexts, one type for each of its five
    // entries.
    static constexpr AVMediaType types[] = {
        AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};
    for (size_t i = 0; i < CodecOptContexts.size(); ++i) {
        CodecOptContexts[i].reset(lib::avcodec_alloc_context3(nullptr));
        if (CodecOptContexts[i])
            CodecOptContexts[i]->codec_type = types[i];
    }
    FormatOptContext.reset(lib::avformat_alloc_context());
    // The 16x16 size is only a placeholder, as this context holds option values and scales no
    // picture.
    ScalerOptContext.reset(lib::sws_getContext(
        16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SwsFlags, nullptr, nullptr, nullptr));
}

// The constructor calls this too, so the values here win over the initialisers in the class. It
// zeroes the file counts without releasing the files, so open files must be closed beforehand.
void TCustomFFmpeg::LoadDefaults()
{
    ForcedInputFormat = nullptr;
    ForcedOutputFormat = nullptr;
    FrameWidth = FrameHeight = 0;
    FrameAspectRatio = 0;
    FrameTurn = 0;
    // -1 equals AV_PIX_FMT_NONE, and below AV_SAMPLE_FMT_NONE: no format chosen.
    FramePixFmt = -1;
    AudioSampleFmt = -1;
    PadTop = PadBottom = PadLeft = PadRight = 0;
    // Black in limited-range YUV.
    PadColor = {16, 128, 128};
    CropTop = CropBottom = CropLeft = CropRight = 0;
    MaxFrames.fill(2147483647);
    FrameRate = {0, 0};
    VideoQScale = 0;
    IntraMatrix.clear();
    InterMatrix.clear();
    HookPicture.reset();
    VideoRcOverride.clear();
    VideoDisable = 0;
    VideoDiscard = 0;
    VideoCodecName.clear();
    VideoCodecTag = 0;
    SameQuality = 0;
    DoDeinterlace = 0;
    TopFieldFirst = -1;
    MeThreshold = 0;
    IntraDcPrecision = 8;
    LoopInput = 0;
    LoopOutput = -1;
    QpHist = 0;
    VideoFilters.clear();
    IntraOnly = 0;
    AudioSampleRate = 44100;
    AudioQScale = -99999.0f;
    AudioDisable = 0;
    AudioChannels = 2;
    AudioCodecName.clear();
    AudioCodecTag = 0;
    AudioLanguage.clear();
    SubtitleDisable = 0;
    SubtitleCodecName.clear();
    SubtitleLanguage.clear();
    MuxPreload = 0.5f;
    MuxMaxDelay = 0.7f;
    RecordingTime = NoRecordingLimit;
    StartTime = 0;
    RecTimestamp = 0;
    InputTsOffset = 0;
    Title.clear();
    Author.clear();
    Copyright.clear();
    Comment.clear();
    Genre.clear();
    Album.clear();
    Year = 0;
    Track = 0;
    DoHexDump = DoPktDump = DoPsnr = 0;
    DoPass = 0;
    PassLogFileName.clear();
    AudioStreamCopy = VideoStreamCopy = SubtitleStreamCopy = 0;
    VideoSyncMethod = -1;
    AudioSyncMethod = 1;
    AudioDriftThreshold = 0.1f;
    CopyTs = 0;
    Shortest = 0;
    VideoGlobalHeader = 0;
    VstatsFileName.clear();
    ProgramId = 0;
    RateEmu = 0;
    VideoChannel = 0;
    VideoStandard.clear();
    AudioVolume = 256;
    ExitOnError = 0;
    UsingVhook = 0;
    Verbose = 1;
    CodecThreadCount = 1;
    InputSync = 0;
    LimitFileSize = 0;
    PgmyuvCompat = 0;
    DtsDeltaThreshold = 10.0f;
    SwsFlags = SWS_BICUBIC;
    RecordingTimeMs = -1;
    LongestInputUs = 0;

    for (auto& file : InputTsScale)
        file.fill(0.0);
    InputFileCount = 0;
    OutputFileCount = 0;
    StreamMapCount = 0;
    MetaDataMapCount = 0;
    VideoBitstreamFilters = {};
    AudioBitstreamFilters = {};
    SubtitleBitstreamFilters = {};

    VideoSize = AudioSize = ExtraSize = 0;
    DupFrames = DropFrames = 0;
    TimerStart = 0;
    BitBufferSize = DefaultBitBufferSize;
    BitBuffer.clear();
    HookFrameCount = 0;
    HookAction = haContinue;
    HookRanges.clear();
    HookRangeIndex = 0;
    PreviewFlags = 0;
    HasError = false;
}

// Runs at the end of a run and again in the destructor, so each step must bear repeating: pointers
// and counts are reset as their objects go.
void TCustomFFmpeg::CloseAll()
{
    // Modules need no media library to be released.
    ReleaseFrameHooks(FrameHooks);
    if (!LibAVLoaded())
        return;
    ResetConverter(CustomHookConverter);
    ResetPreviewState(PreviewState);
    for (auto& context : CodecOptContexts)
        context.reset();
    FormatOptContext.reset();
    ScalerOptContext.reset();
    for (int i = 0; i < OutputFileCount; ++i) {
        OutputFiles[i].reset();
        DiscardOutputTarget(OutputTargets[i]);
    }
    OutputFileCount = 0;
    for (int i = 0; i < InputFileCount; ++i)
        InputFiles[i].reset();
    InputFileCount = 0;
    // Visits every slot, because the file counts are already 0 here.
    for (int i = 0; i < MaxFiles; ++i) {
        for (auto& codec : OutputCodecContexts[i])
            codec.reset();
        for (auto& codec : InputCodecContexts[i])
            codec.reset();
        OutputFileOptions[i].reset();
    }
    IntraMatrix.clear();
    InterMatrix.clear();
    HookPicture.reset();
    if (VstatsFile) {
        std::fclose(VstatsFile);
        // Cleared so that a second call does not close the file twice.
        VstatsFile = nullptr;
    }
    VstatsFileName.clear();
    OptNames.clear();
    PrivateOptions.clear();
    VideoCodecName.clear();
    AudioCodecName.clear();
    SubtitleCodecName.clear();
    VideoStandard.clear();
    VideoRcOverride.clear();
    AudioLanguage.clear();
    SubtitleLanguage.clear();
    BitBuffer = {};
}

void TCustomFFmpeg::SetVerbose(int level)
{
    Verbose = level;
    const int libraryLevel = LibraryLogLevel(level);
    // The library has one log level for the whole process, so the engine that sets it last decides
    // for all.
    if (LibAVLoaded())
        lib::av_log_set_level(libraryLevel);
    LibLogLevel = libraryLevel;
}

void TCustomFFmpeg::SetPreviewFlags(uint8_t flags)
{
    // A previewer switched off here is freed once the lock is released: its
    // window closes on the window's thread, which may be waiting for this
    // lock itself.
    std::shared_ptr<TPreviewer> switchedOff;
    // Declared after switchedOff and so destroyed before it, which is what frees the previewer
    // outside the lock.
    std::lock_guard lock(PreviewLock);
    if (flags == PreviewFlags)
        return;
    // Only bit 0 going from set to clear drops the previewer: 3 to 2 does, 3 to 1 does not.
    if ((PreviewFlags & 1) && !(flags & 1))
        switchedOff.swap(PreviewState.Previewer);
    PreviewFlags = flags;
}

// The error is stored before DoTerminate, since the callback may read it or free the engine.
// Nothing may use the engine after that call.
void TCustomFFmpeg::FailStart(const std::string& message)
{
    CloseAll();
    Log(-1, message);
    HasError = true;
    ErrorMessage = message;
    DoTerminate();
}

// Null can mean a refusal, a failed check or a finished run in the calling thread; HasError tells
// a failure apart.
TFFmpegThread* TCustomFFmpeg::Start(bool inThread, TConvertPriority priority)
{
    {
        // The lock ends with this block because FailStart and Run reach DoTerminate, which takes
        // the same non-recursive mutex.
        std::lock_guard lock(controlLock_);
        if (Running || Terminated || terminationPending_)
            return nullptr;
    }
    // These counts are virtual, so files that are recorded but not yet opened can satisfy the
    // checks.
    if (OutputFilesAtStart() <= 0) {
        FailStart("Must supply at least one output file");
        return nullptr;
    }
    if (InputFilesAtStart() == 0) {
        FailStart("Must supply at least one input file");
        return nullptr;
    }
    Running = true;
    StopRequested = false;
    Finished = false;
    Terminated = false;
    if (!inThread) {
        Run();
        return nullptr;
    }
    // Held until thread_ is set. The new worker blocks on this lock in WaitWhilePaused, so it sees
    // suspended_ as true and cannot terminate before its pointer is stored.
    std::lock_guard lock(controlLock_);
    suspended_ = true;
    worker_ = std::make_unique<TFFmpegThread>(priority, [this] {
        WaitWhilePaused();
        Run();
    });
    thread_ = worker_.get();
    return thread_;
}

void TCustomFFmpeg::Run()
{
    Finished = false;
    // An exception leaving a thread's body would end the process, so both handlers turn it into a
    // stored error and the clean-up below still runs.
    try {
        OpenRecordedFiles();
        Transcode();
    } catch (const std::exception& e) {
        FailRun(e.what());
    } catch (...) {
        // A hook of the user's may throw anything; the run fails, the
        // process goes on.
        FailRun("unexpected error in the conversion");
    }
    // The registered lists hold plain pointers, so their codecs are closed before CloseAll
    // releases the contexts.
    CloseRegisteredCodecs();
    CloseAll();
    // Must stay last, as the callback may free this engine.
    DoTerminate();
}

void TCustomFFmpeg::FailRun(const std::string& message)
{
    Log(-1, message);
    HasError = true;
    ErrorMessage = message;
}

void TCustomFFmpeg::CloseRegisteredCodecs()
{
    std::lock_guard lock(CodecLock);
    for (AVCodecContext* encoder : OpenedEncoders) {
        // The caller owns stats_in, and closing the encoder does not free it.
        lib::av_freep(&encoder->stats_in);
        lib::avcodec_close(encoder);
    }
    OpenedEncoders.clear();
    for (AVCodecContext* decoder : OpenedDecoders)
        lib::avcodec_close(decoder);
    OpenedDecoders.clear();
}

void TCustomFFmpeg::DoTerminate()
{
    {
        std::lock_guard lock(controlLock_);
        // Whoever gets here first reports the termination; later calls return, so the callback
        // runs once.
        if (Terminated)
            return;
        Running = false;
        Terminated = true;
        // From here on Pause and Resume do nothing and Thread() returns null.
        thread_ = nullptr;
    }
    // The owner may free this engine from the callback: call a copy, and touch
    // nothing of the engine afterwards.
    const TTerminateCallback callback = TerminateCallback;
    // The lock is already released, so the callback may call methods that take it.
    if (callback)
        callback(this);
}

void TCustomFFmpeg::Stop()
{
    // Set before the wake-up, so a run leaving its pause already finds the request.
    StopRequested = true;
    std::lock_guard lock(controlLock_);
    if (thread_ && suspended_) {
        suspended_ = false;
        resumed_.notify_all();
    }
}

// A running engine is only asked to stop and terminates by itself. One that never ran gets its
// termination from a separate thread, so the callback does not run inside this call.
void TCustomFFmpeg::Cancel()
{
    if (Running) {
        Stop();
        return;
    }
    std::lock_guard lock(controlLock_);
    if (Terminated || terminationPending_)
        return;
    // Blocks a later Start and a second Cancel while the termination is under way. thread_ stays
    // null, so StopAndWait goes straight to the join.
    terminationPending_ = true;
    worker_ = std::make_unique<TDoTerminateThread>(*this);
}

// Only sets the flag; the run halts at its next WaitWhilePaused. A run in the caller's thread has
// no thread_ and cannot be paused.
void TCustomFFmpeg::Pause()
{
    std::lock_guard lock(controlLock_);
    if (thread_ && !suspended_)
        suspended_ = true;
}

void TCustomFFmpeg::Resume()
{
    std::lock_guard lock(controlLock_);
    if (thread_ && suspended_) {
        suspended_ = false;
        // Wakes all waiters, because encoding stages wait here as well as the run.
        resumed_.notify_all();
    }
}

void TCustomFFmpeg::AddStageThread(std::thread::id id)
{
    std::lock_guard lock(stageThreadsLock_);
    stageThreads_.push_back(id);
}

// The system may reuse an id after its thread is joined, so a stale entry could claim another
// thread's log lines.
void TCustomFFmpeg::RemoveStageThread(std::thread::id id)
{
    std::lock_guard lock(stageThreadsLock_);
    std::erase(stageThreads_, id);
}

bool TCustomFFmpeg::IsStageThread(std::thread::id id) const
{
    std::lock_guard lock(stageThreadsLock_);
    return std::find(stageThreads_.begin(), stageThreads_.end(), id) != stageThreads_.end();
}

void TCustomFFmpeg::WaitWhilePaused()
{
    std::unique_lock lock(controlLock_);
    // Waiting releases controlLock_, which Resume and Stop need. The condition also covers
    // spurious wake-ups and returns at once when nothing is suspended.
    resumed_.wait(lock, [this] { return !suspended_; });
}

} // namespace vidmorph
