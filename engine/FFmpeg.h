#pragma once
// TCustomFFmpeg: the engine of one conversion. Option handlers write its
// option state, the file operations consume it, and one run transcodes.
// Each concern lives in its own source file; this header holds the state
// they share.
#include "engine/BitmapConverter.h"
#include "engine/EncodeStage.h"
#include "engine/FrameHook.h"
#include "engine/LibPtr.h"
#include "engine/OutputTarget.h"
#include "engine/Previewer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vidmorph {

// The message of an option handler, a start check or a run failure.
class FFMpegException : public std::runtime_error {
public:
    explicit FFMpegException(const std::string& message) : std::runtime_error(message) { }
};

enum THookAction { haContinue, haIgnore, haStop };

// Thread priorities of the worker threads, idle (0) to normal (3).
using TConvertPriority = int;

struct TBitmap;
class TCustomFFmpeg;
class TFFmpegThread;
struct TTranscodeTables;
struct TInputStreamEntry;
struct TOutputStreamEntry;

// Serialises every opening and closing of a codec, and the reading of an
// input's stream information, across all engines of the process.
inline std::mutex CodecLock;
// Held while an engine's preview flags are changed or read for a preview.
inline std::mutex PreviewLock;

constexpr int MaxFiles = 20;
constexpr int MaxStreams = 20;
constexpr int MaxStreamMaps = 400;
constexpr int MaxMetaDataMaps = 20;
constexpr int DefaultBitBufferSize = 262144;
constexpr int64_t NoRecordingLimit = INT64_MAX;

struct TStreamMap {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SyncFileIndex = 0;
    int SyncStreamIndex = 0;
};

struct TMetaDataMap {
    int OutFile = 0;
    int InFile = 0;
};

// The bitstream filters chosen for one stream, by name with their arguments,
// in the order they apply. Contexts are made per run, once the stream's
// parameters are known.
struct TBitstreamFilterChain {
    std::vector<std::string> Filters;
};

using TLogCallback = std::function<void(TCustomFFmpeg* sender, int level, const std::string& text)>;
using TProgressCallback = std::function<void(TCustomFFmpeg* sender, int frameNumber, int fps,
    int64_t currentDurationMs, float quality, float bitRate, int64_t currentSize, int64_t totalOutputDurationMs)>;
using TTerminateCallback = std::function<void(TCustomFFmpeg* sender)>;
using TBeforeHookCallback = std::function<void(TCustomFFmpeg* sender, int64_t pts, THookAction& action)>;
using TCustomHookCallback = std::function<void(TCustomFFmpeg* sender, TBitmap& bitmap, int frameNumber,
    int64_t pts, bool& update, bool& stopHook)>;

class TCustomFFmpeg {
public:
    TCustomFFmpeg();
    // A class that derives from the engine calls StopAndWait() first thing
    // in its own destructor: a worker still running must not see the derived
    // part half destroyed.
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // Release everything and return to the defaults with fresh option
    // contexts; nothing while the libraries are not loaded.
    void Reset();
    void CloseAll();
    void LoadDefaults();
    void SetVerbose(int level);
    void SetPreviewFlags(uint8_t flags);

    // Checks and starts the one run of this engine. InThread: returns the new
    // worker, still suspended (the caller records its id and resumes it).
    // Otherwise runs to the end in the calling thread and returns null.
    TFFmpegThread* Start(bool inThread, TConvertPriority priority);
    // One whole run; called by the worker or by Start.
    void Run();
    void DoTerminate();
    void Stop();
    void Cancel();
    void Pause();
    void Resume();
    // Stops a run and waits until its worker has ended (ten waits of 100 ms,
    // then for as long as it takes).
    void StopAndWait();

    // Called by the run at its checkpoints: holds the run still while it is
    // paused, without any lock held, until Resume or Stop.
    void WaitWhilePaused();

    // The hook for loggers: level -1 is a run-ending exception, 0 errors,
    // 1 information, 2 and above debugging.
    void Log(int level, const std::string& text) const;

    // ---- Options: the option table and its handlers, generic library
    // options, typed setters for the component's record fields, targets.
    void SetOption(const std::string& name, const std::string& value);
    bool SetLibraryOption(const std::string& name, const std::string& value);
    bool SetLibraryOptionInt(const std::string& name, int value);
    // Whether some generic, codec or muxer option has the name.
    bool IsLibraryOption(const std::string& name) const;
    bool FindCodecByName(const std::string& name, AVMediaType type, AVCodecID& codecId, bool encoder);
    void SetInputFormat(const std::string& name);
    void SetOutputFormat(const std::string& name);
    void SetAudioVolume(int volume);
    void SetAudioSyncMethod(int method);
    void SetVideoSyncMethod(int method);
    void SetMuxMaxDelay(float seconds);
    void SetMuxPreload(float seconds);
    void SetYear(int year);
    void SetTrack(int track);
    void SetRecordingTimeMs(int milliseconds);
    // The output's expected length: the recording time, but no more than
    // the inputs hold after the start time.
    void UpdateExpectedDuration();
    void SetStartTimeUs(int64_t microseconds);
    void SetProgramId(int programId);
    void SetTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm);
    void SetVstats(bool enabled);
    void SetVstatsFile(const std::string& name);
    void AddBitstreamFilter(const std::string& option, const std::string& value);
    // The "target" option: an optional "pal-", "ntsc-" or "film-" prefix
    // before the target type, NTSC as the fallback norm.
    void SetTargetOption(const std::string& value);
    // Copies the recorded generic values (OptNames) from an option context
    // into a real codec, format or scaler context; only options carrying
    // all of flags (AV_OPT_FLAG_*) are copied. Values kept in
    // PrivateOptions go to the target's private options when it has them.
    void ApplyLibraryOptions(void* target, void* source, int flags) const;
    // Generic options of the old libraries that now live in a codec's or a
    // muxer's private options, by their own name, with the text to set once
    // a context of that codec or format exists. The option contexts cannot
    // hold them: they belong to no codec or format.
    std::vector<std::pair<std::string, std::string>> PrivateOptions;

    // ---- Files: inputs, outputs and their streams. False leaves the reason
    // in LastError.
    bool OpenInputFile(const std::string& fileName);
    // Without createFile the output is prepared and checked as far as it can
    // be without touching the file system: the check of a task at its Add.
    bool OpenOutputFile(const std::string& fileName, bool createFile = true);
    static std::string OpenErrorText(const std::string& fileName, int errorCode);
    // "operation: reason", the reason being the library's text for a result
    // (the system's text for a system error code).
    static std::string LibraryErrorText(const std::string& operation, int result);
    void check_audio_video_sub_inputs(bool& hasVideo, bool& hasAudio, bool& hasSubtitle) const;

    // ---- File tables of the input and output operations (filled by
    // OpenInputFile, OpenOutputFile and the stream creators, read by the run).
    // The stream creators add one stream of their kind to an output context
    // and raise FFMpegException on failure; the "new..." options call them for
    // the last recorded output file.
    void new_video_stream(AVFormatContext* context);
    void new_audio_stream(AVFormatContext* context);
    void new_subtitle_stream(AVFormatContext* context);
    // Streams no longer carry a codec context. One decoder context per input
    // stream, made from the stream's parameters at open time and configured
    // but not opened; streams beyond MaxStreams get none.
    std::array<std::array<CodecContextPtr, MaxStreams>, MaxFiles> InputCodecContexts;
    // RateEmu of each input as it was when the input was opened.
    std::array<int, MaxFiles> InputRateEmu {};
    // One encoder context per output stream, configured but not opened: the
    // run opens it and then copies its parameters into the stream.
    std::array<std::array<CodecContextPtr, MaxStreams>, MaxFiles> OutputCodecContexts;
    // Stream copy of an output stream: its packets come from the input as they are.
    std::array<std::array<bool, MaxStreams>, MaxFiles> OutputStreamCopy {};
    // Muxer options ("preload", "max_delay", "loop") of each output file, for
    // avformat_write_header; what the muxer leaves in it was not recognised.
    std::array<DictionaryPtr, MaxFiles> OutputFileOptions;
    // Whether the last opened output file uses VideoFilters.
    bool UseVideoFilters = false;

    // ---- 1. Input table
    std::array<InputFormatPtr, MaxFiles> InputFiles;
    std::array<int64_t, MaxFiles> InputFileTsOffsets {};
    // How far into each input its start was moved (an input's start time):
    // the seek lands on a key frame up to that far before it.
    std::array<int64_t, MaxFiles> InputSeekUs {};
    std::array<std::array<double, MaxStreams>, MaxFiles> InputTsScale {};
    int InputFileCount = 0;

    // ---- 2. Output table and maps
    std::array<OutputFormatPtr, MaxFiles> OutputFiles;
    // Where each output file is written and whether it reached its name.
    std::array<TOutputTarget, MaxFiles> OutputTargets;
    int OutputFileCount = 0;
    std::array<TStreamMap, MaxStreamMaps> StreamMaps {};
    int StreamMapCount = 0;
    std::array<TMetaDataMap, MaxMetaDataMaps> MetaDataMaps {};
    int MetaDataMapCount = 0;
    std::array<std::array<TBitstreamFilterChain, MaxStreams>, MaxFiles> BitstreamFilters;
    TBitstreamFilterChain VideoBitstreamFilters;
    TBitstreamFilterChain AudioBitstreamFilters;
    TBitstreamFilterChain SubtitleBitstreamFilters;

    // ---- 3. Option state: taken over by the next input, output or stream.
    const AVInputFormat* ForcedInputFormat = nullptr;
    const AVOutputFormat* ForcedOutputFormat = nullptr;
    int FrameWidth = 0;
    int FrameHeight = 0;
    float FrameAspectRatio = 0;
    // The clockwise turn of the last input video stream's display matrix:
    // the frame size and aspect above are those of the turned picture.
    int FrameTurn = 0;
    int FramePixFmt = -1;
    int AudioSampleFmt = -1;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    std::array<int, 3> PadColor {16, 128, 128}; // Y, U, V
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    std::array<int, 4> MaxFrames {}; // video, audio, data, subtitle
    AVRational FrameRate {0, 0};
    float VideoQScale = 0;
    std::vector<uint16_t> IntraMatrix; // 64 coefficients, or empty
    std::vector<uint16_t> InterMatrix;
    std::string VideoRcOverride;
    int VideoDisable = 0;
    int VideoDiscard = 0;
    std::string VideoCodecName;
    uint32_t VideoCodecTag = 0;
    int SameQuality = 0;
    int DoDeinterlace = 0;
    int TopFieldFirst = -1;
    int MeThreshold = 0;
    int IntraDcPrecision = 8;
    int LoopInput = 0;
    int LoopOutput = -1;
    int QpHist = 0;
    std::string VideoFilters;
    int IntraOnly = 0;
    int AudioSampleRate = 44100;
    float AudioQScale = -99999.0f;
    int AudioDisable = 0;
    int AudioChannels = 2;
    std::string AudioCodecName;
    uint32_t AudioCodecTag = 0;
    std::string AudioLanguage;
    int SubtitleDisable = 0;
    std::string SubtitleCodecName;
    std::string SubtitleLanguage;
    float MuxPreload = 0.5f;
    float MuxMaxDelay = 0.7f;
    int64_t RecordingTime = NoRecordingLimit; // microseconds
    int64_t StartTime = 0;                    // microseconds
    int64_t RecTimestamp = 0;                 // seconds
    int64_t InputTsOffset = 0;                // microseconds
    std::string Title, Author, Copyright, Comment, Genre, Album;
    int Year = 0;
    int Track = 0;
    int DoHexDump = 0;
    int DoPktDump = 0;
    int DoPsnr = 0;
    int DoPass = 0;
    std::string PassLogFileName;
    int AudioStreamCopy = 0;
    int VideoStreamCopy = 0;
    int SubtitleStreamCopy = 0;
    int VideoSyncMethod = -1;
    int AudioSyncMethod = 1;
    float AudioDriftThreshold = 0.1f;
    uint8_t CopyTs = 0;
    int Shortest = 0;
    int VideoGlobalHeader = 0;
    std::string VstatsFileName;
    std::FILE* VstatsFile = nullptr;
    int ProgramId = 0;
    int RateEmu = 0;
    int VideoChannel = 0;
    std::string VideoStandard;
    int AudioVolume = 256;
    uint8_t ExitOnError = 0;
    uint8_t UsingVhook = 0;
    int Verbose = 1;
    int CodecThreadCount = 1;
    int InputSync = 0;
    int64_t LimitFileSize = 0; // bytes
    int PgmyuvCompat = 0;
    float DtsDeltaThreshold = 10.0f; // seconds
    // A timestamp step larger than this is a discontinuity, not a gap.
    int64_t DiscontinuityUs() const { return static_cast<int64_t>(DtsDeltaThreshold * 1000000.0); }
    int SwsFlags = SWS_BICUBIC;
    int64_t RecordingTimeMs = -1; // the total duration that progress reports carry
    // What the longest input holds from its own start (and an input seek)
    // to its end, microseconds; 0 while unknown.
    int64_t LongestInputUs = 0;

    // ---- 4. Library option contexts holding generic option values.
    std::array<CodecContextPtr, 5> CodecOptContexts; // video, audio, data, subtitle, attachment
    FormatContextPtr FormatOptContext;
    SwsContextPtr ScalerOptContext;
    std::vector<std::string> OptNames; // generic options set, in order

    // ---- 5. State of one run
    std::vector<uint8_t> BitBuffer;
    int BitBufferSize = DefaultBitBufferSize;
    // Codecs opened by this run, newest first; whatever ends the run closes
    // what is still registered.
    std::list<AVCodecContext*> OpenedEncoders;
    std::list<AVCodecContext*> OpenedDecoders;
    // Written by the encoding stages and the run's thread alike.
    std::atomic<int64_t> VideoSize {0};
    std::atomic<int64_t> AudioSize {0};
    int64_t ExtraSize = 0;
    int DupFrames = 0;
    int DropFrames = 0;
    int64_t TimerStart = 0; // wall-clock microseconds at the start of the main loop
    int HookFrameCount = 0;
    THookAction HookAction = haContinue;
    std::vector<std::pair<int64_t, int64_t>> HookRanges; // start, end in microseconds
    int HookRangeIndex = 0;
    // Bit 0: preview on. Written under PreviewLock by SetPreviewFlags from
    // any thread, read by the run's worker without the lock.
    std::atomic<uint8_t> PreviewFlags {0};

    // ---- Hooks and preview: frame-hook modules, the hook decision, the
    // custom hook (FrameHook.cpp, Hooks.cpp) and the preview step
    // (Previewer.cpp). All but AddVideoHook run on the run's thread.
    // The "vhook" option: splits the value into a module file name and its
    // arguments and adds the module.
    void AddVideoHook(const std::string& value);
    // Sets HookAction for the picture at pts (microseconds) from the
    // before-hook, or else from HookRanges. For a run with modules and
    // without a custom hook.
    void DecideHookAction(int64_t pts);
    // Hands the picture to CustomHookCallback as a bitmap and converts what
    // the callback changed back into the picture's own planes.
    void RunCustomHook(TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts);
    // The preview step for a picture about to be encoded; pts in
    // microseconds (AV_NOPTS_VALUE when unknown).
    void PreviewFrame(const TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts);
    // The same for a picture an encoding stage shows, with the hook count it
    // was placed at (the run's own count has moved on).
    void PreviewFrame(
        const TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts, int frameNumber);
    TFrameHooks FrameHooks;
    TBitmapConverter CustomHookConverter;
    TPreviewState PreviewState;

    // ---- 6. Control
    std::atomic<bool> Running {false};
    std::atomic<bool> StopRequested {false};
    std::atomic<bool> Finished {false};
    std::atomic<bool> Terminated {false};
    std::atomic<bool> HasError {false};
    std::string ErrorMessage;
    // What a stop, or an input that ends before its promised end, leaves of
    // the outputs; the owner may change it while the run goes on.
    std::atomic<TStoppedOutput> StoppedOutput {TStoppedOutput::Partial};
    // Set by the run when every input was read to an end short of what its
    // container promised: why the run fails, keeping what it wrote as a
    // stopped run does.
    std::string InputEndedEarly;
    // Jumps in an input's timestamps the run met (and corrected unless told
    // to copy them): the input's time then says little of the output's.
    int TimestampJumps = 0;
    // The run's reading ended at a stop: its outputs end as StoppedOutput says.
    bool EndedByStop = false;
    std::string LastError;
    int64_t ProgressIntervalUs = 500000;
    int64_t PreviewIntervalUs = 100000;
    // Whether each encoded video stream is formatted, encoded and written on
    // a thread of its own (engine/EncodeStage.h). Off runs every step on the
    // run's thread, one after another; an owner that runs the engine on its
    // own message loop and shows its previews there turns it off. Runs that
    // write per-picture statistics or stop at a file size need each
    // picture's packets before the next one and run serially anyway.
    bool PipelinedStages = true;

    // The threads working for this run besides its own (encoding stages):
    // library lines logged there belong to this engine as well.
    void AddStageThread(std::thread::id id);
    void RemoveStageThread(std::thread::id id);
    bool IsStageThread(std::thread::id id) const;

    // ---- 7. Callbacks, each called with this engine as sender, in the
    // engine's thread.
    TLogCallback LogCallback;
    TProgressCallback ProgressCallback;
    TTerminateCallback TerminateCallback;
    TBeforeHookCallback BeforeHookCallback;
    TCustomHookCallback CustomHookCallback;
    // Why the complete file written at writtenName for output file #file does
    // not hold what the run promised, or empty when it does; asked before the
    // file reaches its final name. Unset: every complete file does.
    std::function<std::string(TCustomFFmpeg* sender, int file, const std::string& writtenName)> OutputVerifier;

    // ---- Transcode: setup, main loop, packet writing, subtitles, progress.
    // Transcode makes the per-run tables (engine/TranscodeTables.h) and hands
    // them down; everything here runs on the run's thread.
    void SetUpTranscode(TTranscodeTables& tables);
    void RunMainLoop(TTranscodeTables& tables);
    void EndTranscode(TTranscodeTables& tables);
    void WriteTrailers();
    void CloseOutputFiles();
    // Brings output file #file to its final name once it verifies, or, after a
    // stop or an early end of the input, ends it as StoppedOutput says.
    void EndOutputTarget(int file);
    // Serialises everything that goes into the output files and the
    // figures taken from them: packet writing (with the stream's quality
    // statistics and mux position) and the progress report's reading.
    std::mutex MuxLock;
    // Whether this run gives its encoded video streams their own stages.
    bool StagesWanted() const;
    // Everything queued in the stages has been written.
    void DrainStages(TTranscodeTables& tables);
    // 0, or -1 when decoding failed. Without a packet: flush at end of input.
    int ProcessPacket(TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet);
    // The single way out of every packet into an output file; takes the
    // packet's reference.
    void WritePacket(TOutputStreamEntry& ost, AVPacket* packet);
    void EncodeSubtitle(TOutputStreamEntry& ost, int64_t pts, const AVSubtitle& subtitle, TInputStreamEntry& ist);
    void ReportProgress(TTranscodeTables& tables, bool isLastReport);
    // Seams of the video and audio output paths (VideoPath.cpp, AudioPath.cpp).
    // False while the picture is held back (the deinterlacer looks one
    // picture ahead); TakeHeldVideoPicture gives what is held at the end.
    bool PrepareVideoPicture(TInputStreamEntry& ist, AVFrame* picture);
    bool TakeHeldVideoPicture(TInputStreamEntry& ist, AVFrame* picture);
    void EncodeVideoFrame(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist);
    void SendPicture(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist, int64_t count);
    // Formats, encodes and writes a placed picture (on the stream's stage
    // when it has one); returns how many times it went out.
    int64_t EncodePicture(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, const TPictureJob& job);
    void SyncAndSend(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist, int64_t pts);
    // At the end of the input: a picture still held back goes out.
    void SendHeldPicture(TOutputStreamEntry& ost, TInputStreamEntry& ist);
    void WriteVideoStats(TOutputStreamEntry& ost, int frameSize);
    bool ConfigureVideoFilters(TInputStreamEntry& ist, TOutputStreamEntry& ost);
    void SendToVideoFilters(TInputStreamEntry& ist, AVFrame* picture);
    // The graph's next picture, with its time in ist.Pts; null when none is
    // ready.
    AVFrame* ReceiveFromVideoFilters(TInputStreamEntry& ist);
    // Turns a decoded audio block into packed 16-bit samples at the decoder's
    // rate and channel count, in DecodedSamples.
    void ConvertDecodedAudio(TInputStreamEntry& ist, const AVFrame& frame, uint8_t*& samples, int& size);
    void EncodeAudioFrame(TOutputStreamEntry& ost, const uint8_t* samples, int size, TInputStreamEntry& ist);
    // End of input: encodes what waits in the stream's FIFO.
    void FlushAudioFifo(TOutputStreamEntry& ost);

    std::vector<uint8_t> DecodedSamples; // grows to the largest block, never shrinks

    // ---- Video and audio output paths: work buffers, made on first use and
    // reused for every picture and block; they only grow.
    FramePtr HookPicture;      // the hooks' copy of a picture, freed by CloseAll
    PacketPtr EncodedPacket;   // each packet taken from a video or audio encoder
    std::vector<uint8_t> ResampleBuffer; // resampler output, packed 16-bit
    std::vector<uint8_t> MixBuffer;      // a downmix before its limiter, packed float
    std::vector<uint8_t> ConvertBuffer;  // sample-format conversion output
    std::vector<uint8_t> SilenceBuffer;  // silence in front of a late block
    std::vector<uint8_t> SubtitleBuffer; // allocated on the first subtitle
    std::array<int, 52> QpHistogram {}; // one counter per quantiser value, per run

    // The worker running this engine, or null before the start and after the
    // termination.
    TFFmpegThread* Thread() const;

protected:
    // The stream mapping and main loop of one run; tests replace it.
    virtual void Transcode();
    // Opens, on the run's own thread and before Transcode, the files that an
    // owner recorded for the start instead of opening them beforehand; throws
    // FFMpegException with the reason.
    virtual void OpenRecordedFiles() {}
    // The files the run will have once it has opened the recorded ones.
    virtual int InputFilesAtStart() const { return InputFileCount; }
    virtual int OutputFilesAtStart() const { return OutputFileCount; }

private:
    void CreateOptionContexts();
    void CloseRegisteredCodecs();
    // Logs the message as an error and keeps it as the run's error.
    void FailRun(const std::string& message);
    void FailStart(const std::string& message);

    mutable std::mutex controlLock_;
    std::condition_variable resumed_;
    bool suspended_ = false;
    bool terminationPending_ = false; // Cancel has handed the termination to a thread
    TFFmpegThread* thread_ = nullptr;
    std::unique_ptr<TFFmpegThread> worker_;
    mutable std::mutex stageThreadsLock_;
    std::vector<std::thread::id> stageThreads_;
};

} // namespace vidmorph
