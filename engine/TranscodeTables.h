#pragma once
// The per-run tables of a transcode: one entry per input file, per input
// stream and per output stream. They live from the start of the run's setup
// to its end, on the run's thread only, and every library object they hold
// is released by its owner member whatever ends the run.
#include "binding/MyUtilHlpr.h"
#include "binding/TextFormat.h"
#include "engine/CopiedTimes.h"
#include "engine/Deinterlacer.h"
#include "engine/FFmpeg.h"
#include "engine/PeakLimiter.h"
#include "engine/PictureTurn.h"
#include "engine/SoundClock.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace vidmorph {

// A file of the C bridge (two-pass statistics).
struct BridgeFileDeleter {
    void operator()(std::FILE* f) const noexcept { lib::my_fclose(f); }
};
using BridgeFilePtr = std::unique_ptr<std::FILE, BridgeFileDeleter>;

// One bitstream filter of an output stream's chain, by the name it fails
// under.
struct TBitstreamFilter {
    std::string Name;
    BsfContextPtr Context;
    // Reused for every packet the filter gives out; one per filter, as the
    // next filter's output is written while this one may still give more.
    PacketPtr Output;
};

struct TInputFileEntry {
    bool EofReached = false;
    int FirstStream = 0; // position of the file's first stream in the input stream table
    int StreamCount = 0; // streams of the file when the run began
    // Bytes of the file when the run began (-1: unknown); an end of file
    // below it means the file was cut short while it was read.
    int64_t SizeAtStart = -1;
    int64_t ContentUs = 0; // how long the file's content lasts, 0 when unknown
    int64_t SeekUs = 0;    // how far into the file its start was moved
    // The latest end of a packet read, after the file's start (its first
    // time in the file's own clock), microseconds.
    int64_t ReachedUs = 0;
};

struct TInputStreamEntry {
    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // owned by the engine's input codec table
    bool Discard = true;               // no output stream takes data from it
    bool DecodingNeeded = false;
    bool RateEmu = false;
    int64_t StartClock = 0; // wall clock when reading began, microseconds
    int FrameCount = 0;     // frames passed so far, for rate emulation
    // Presentation clock of what the stream hands to its outputs: the time
    // of the current unit and of the one expected after it, microseconds.
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t Pts = 0;
    // Decoding-order clock of the packets read, microseconds. Timestamp
    // jumps are judged on it alone: with reordered pictures a packet's dts
    // lies well below the presentation time of the picture decoded last.
    int64_t NextDts = AV_NOPTS_VALUE;
    int64_t Dts = 0;
    bool IsStart = true;
    // Audio: where each decoded block goes on the stream's time line.
    TSoundClock SoundClock;
    // Time of one frame of a video stream, microseconds; 0 when unknown.
    // Stands in for the decoder time base that 5.1 no longer fills in.
    int64_t FrameDurationUs = 0;
    int Quality = 0; // quality of the last decoded picture
    // Audio: turns decoded blocks into packed 16-bit samples; made for the
    // format, rate and channel count in ConvertedFrom, remade when they change.
    SwrContextPtr SampleConverter;
    std::array<int, 3> ConvertedFrom {-1, 0, 0};
    // Video: the size and pixel format the outputs were set up for. A
    // picture of another shape (recordings joined end to end) is converted
    // into it by ShapeConverter before anything else sees it.
    int SetupWidth = 0;
    int SetupHeight = 0;
    AVPixelFormat SetupFormat = AV_PIX_FMT_NONE;
    SwsContextPtr ShapeConverter;
    // Video: what the outputs take after the turn the display matrix asks
    // for (the set-up shape when there is none), and the turner, made at setup.
    int PictureWidth = 0;
    int PictureHeight = 0;
    AVPixelFormat PictureFormat = AV_PIX_FMT_NONE;
    AVRational PictureAspect {0, 1};
    std::unique_ptr<TPictureTurner> Turner;
    // Video: made on the first picture when deinterlacing is asked for.
    std::unique_ptr<TDeinterlacer> Deinterlacer;
    // Video: the "vfilters" graph from the buffer source "src" to the sink
    // "out", made at setup; FilterFrame holds the picture last taken out.
    FilterGraphPtr VideoFilterGraph;
    AVFilterContext* InVideoFilter = nullptr;
    AVFilterContext* OutVideoFilter = nullptr;
    FramePtr FilterFrame;
};

// Stands in for the audio input that a silent output stream lacks.
struct TSilenceSource {
    TInputStreamEntry Input; // the time of the next block and the block's format
    std::vector<uint8_t> Block; // zeros: one block of packed 16-bit samples
    int64_t Samples = 0;        // per channel, given so far
};

struct TOutputStreamEntry {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SourceIndex = 0; // position of the feeding input stream
    AVFormatContext* File = nullptr;
    AVStream* Stream = nullptr;
    AVCodecContext* Encoder = nullptr; // owned by the engine's output codec table
    bool StreamCopy = false;
    bool EncodingNeeded = false;
    int FrameNumber = 0; // frames or packets written so far
    TInputStreamEntry* SyncSource = nullptr;
    // The time base of the stream's codec: the encoder's, or for a copy
    // the one chosen from the source; the muxer may give the stream another.
    AVRational CodecTimeBase {0, 1};
    // Video: number of the next frame in the encoder's time base; audio:
    // number of the next output sample per channel.
    int64_t SyncPos = 0;
    // Timestamp the muxer has reached in the stream's time base: the end of
    // the last packet written.
    int64_t MuxPts = 0;

    // Video encoding.
    bool VideoResample = false;
    FramePtr TempPicture; // encoder size and pixel format
    SwsContextPtr ScaleContext;
    // The scaler takes frames: these reference the picture and TempPicture
    // for the time of one scaling, with the crop and pad views as their planes.
    FramePtr ScaleSource;
    FramePtr ScaleTarget;
    int ResampleHeight = 0;
    bool VideoCrop = false;
    int TopBand = 0, LeftBand = 0;
    bool VideoPad = false;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;

    // Audio encoding.
    bool AudioResample = false;
    SwrContextPtr Resampler;
    // The resampler mixes down to fewer channels, in float, and the limiter
    // brings the mix to 16 bits.
    bool Downmix = false;
    TPeakLimiter Limiter;
    int FormatPair = -6; // no pair yet
    SwrContextPtr Converter;
    AudioFifoPtr Fifo; // samples in the encoder's format waiting for the encoder
    // Time of the next audio frame in the encoder's time base: the first
    // frame takes SyncPos, later ones follow on without gaps.
    int64_t NextAudioPts = AV_NOPTS_VALUE;
    // Added to the encoder's packet times, in its time base, for a muxer
    // that cannot store times below 0; fixed by the first packet.
    int64_t PrimingShift = AV_NOPTS_VALUE;
    // Of an audio stream: its input stepped back further than one block
    // could be trimmed, and the blocks that follow are trimmed until it is
    // in step again.
    bool TrimmingBack = false;
    // Of an audio stream: samples of silence the encoder takes before the
    // sound (see SoundLeadIn), part of its priming like initial_padding.
    int LeadInSamples = 0;
    // Of a video stream: how much later its pictures are written, in
    // microseconds, because the sound of its file is shifted by its priming.
    int64_t PrimingDelayUs = 0;
    // Reused for every frame given to the encoder: the audio frame filled
    // from Fifo, or a video picture's view.
    FramePtr EncoderFrame;
    // Video: the picture last handed to the stream, which fills a gap in
    // the input's timestamps before the next one.
    FramePtr LastPicture;
    // Video: a picture whose time jumped far ahead, held until the next one
    // shows whether the stream really goes on from there.
    FramePtr HeldPicture;
    int64_t HeldPts = 0;

    // Two-pass statistics: the pass 1 output file, the pass 2 input text
    // until the encoder takes it over when it opens.
    BridgeFilePtr PassLogFile;
    AVMemoryPtr<char> PassStats;

    // An audio stream that no input feeds, made because the muxer needs one:
    // silence as long as the video input stream it follows (SourceIndex).
    std::unique_ptr<TSilenceSource> Silence;

    std::vector<TBitstreamFilter> Filters;
    // A copied stream: reused for every packet copied into it, and the
    // times its packets lack.
    PacketPtr CopiedPacket;
    TCopiedTimes CopiedTimes;

    // Figures of the last encoded picture from the packet's quality side
    // data: quality in lambda units, -1 when none came, and the error sums.
    int Quality = -1;
    int PictType = 0;
    std::array<uint64_t, 3> Errors {};

    // Video: each packet taken from the encoder.
    PacketPtr EncodedPacket;
    // Video: where placed pictures are encoded when the run pipelines its
    // stages. Last, so that its thread has ended before anything it uses
    // goes away.
    std::unique_ptr<TVideoEncodeStage> Stage;
};

struct TTranscodeTables {
    TTranscodeTables() = default;
    // Every stage ends before any stream goes away.
    ~TTranscodeTables();
    TTranscodeTables(const TTranscodeTables&) = delete;
    TTranscodeTables& operator=(const TTranscodeTables&) = delete;

    std::vector<TInputFileEntry> InputFiles;
    std::vector<TInputStreamEntry> InputStreams;
    std::vector<TOutputStreamEntry> OutputStreams;
    PacketPtr Packet;        // reused for every read
    FramePtr DecodedFrame;   // reused for every decoded picture or block
    double ReportedTime = 0; // output time of the last progress report, seconds
};

// Whether a unit sinceStart microseconds after the start time lies at or
// past the recording limit: the run stops reading there, and what decoders
// and encoders still hold beyond it never reaches the output.
inline bool PastRecordingTime(const TCustomFFmpeg& engine, int64_t sinceStart)
{
    return sinceStart >= engine.RecordingTime;
}

// An encoded audio packet in the stream's time base. An encoder's priming
// comes out before time 0; a muxer that cannot store that would move every
// stream of the file later, so the audio alone moves instead (by the few
// milliseconds of priming, which a player of such a file plays anyway).
void TimeAudioPacket(TOutputStreamEntry& ost, AVPacket* packet);

// Whether an encoder's packet given out at the end starts where the sound
// has already ended, in a container that plays every stream from the file's
// start (AVI): there the encoder's priming moves the sound later and its
// padding would make it outlast the source by both, so packets that hold
// only what lies past the source's end are left out. Elsewhere the priming
// is stored or the pictures move with it, and every packet is kept. The
// packet is timed for the stream.
bool PastSoundEnd(const TOutputStreamEntry& ost, const AVPacket* packet);

// The libraries' WMA decoders drop the first two frames they decode, while
// the WMA encoders prime only one: without a frame of silence ahead of it,
// the first frame of sound would be dropped by every player built on them.
// The samples of silence an opened audio encoder takes first; 0 for others.
int SoundLeadIn(const AVCodecContext* enc);

// An encoded picture's packet in the stream's time base, lasting one frame
// when the encoder left its duration out (as it does for what it gives back
// at the end): muxers take the stream's length from the last packet.
void TimeVideoPacket(TOutputStreamEntry& ost, AVPacket* packet);

// One 16-bit sample scaled by volume/256 with rounding, clamped to 16 bits.
int16_t ScaleSample(int16_t sample, int volume);

} // namespace vidmorph
