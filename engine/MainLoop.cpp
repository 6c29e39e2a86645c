// The second half of a run: read packets from the input whose outputs are
// furthest behind, correct their timestamps, decode or copy them into the
// output streams, and end the run by flushing, writing trailers and closing
// the codecs.
#include "engine/InputReach.h"
#include "engine/FFmpeg.h"

#include "engine/ContainerNeeds.h"
#include "engine/TranscodeTables.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vidmorph {

namespace {

constexpr AVRational MicrosecondBase {1, AV_TIME_BASE};

AVMediaType MediaType(const AVStream* stream)
{
    return stream->codecpar->codec_type;
}

// Drops what a reused packet or frame references at the end of its round.
struct PacketUnref {
    AVPacket* packet;
    ~PacketUnref() { lib::av_packet_unref(packet); }
};
struct FrameUnref {
    AVFrame* frame;
    ~FrameUnref() { lib::av_frame_unref(frame); }
};
struct SubtitleFree {
    AVSubtitle* subtitle;
    ~SubtitleFree() { lib::avsubtitle_free(subtitle); }
};

// How far an output stream has got, in seconds from the start time. Copied
// packets keep their input timestamps, so a copied stream counts by what the
// muxer has taken, not by frames in a codec time base it never uses.
double OutputTime(const TCustomFFmpeg& engine, const TOutputStreamEntry& ost)
{
    if (!ost.EncodingNeeded)
        return static_cast<double>(ost.MuxPts) * av_q2d(ost.Stream->time_base)
            - static_cast<double>(engine.StartTime) / 1000000.0;
    if (MediaType(ost.Stream) == AVMEDIA_TYPE_VIDEO)
        return static_cast<double>(ost.SyncPos) * av_q2d(ost.CodecTimeBase);
    return static_cast<double>(ost.MuxPts) * av_q2d(ost.Stream->time_base);
}

// The input file to read next: the one feeding the output that is furthest
// behind (or, with InputSync, whose input is furthest behind); -1 when every
// feeding input has ended or an output reached its frame limit.
int ChooseInputFile(const TCustomFFmpeg& engine, const TTranscodeTables& tables, double& outputTimeMin)
{
    double inputTimeMin = 1e100;
    outputTimeMin = 1e100;
    int file = -1;
    for (const TOutputStreamEntry& ost : tables.OutputStreams) {
        const TInputStreamEntry& ist = tables.InputStreams[ost.SourceIndex];
        const AVMediaType type = MediaType(ost.Stream);
        const double outputTime = OutputTime(engine, ost);
        const double inputTime = static_cast<double>(ist.Pts);
        // A stream whose input has passed the recording time takes nothing
        // more; its output time stays short of the limit, since what lies
        // past it is never written, and must not keep the reading going.
        const bool recorded = PastRecordingTime(engine, ist.Pts - engine.StartTime);
        if (!tables.InputFiles[ist.FileIndex].EofReached && !recorded) {
            if (inputTime < inputTimeMin) {
                inputTimeMin = inputTime;
                if (engine.InputSync)
                    file = ist.FileIndex;
            }
            if (outputTime < outputTimeMin) {
                outputTimeMin = outputTime;
                if (!engine.InputSync)
                    file = ist.FileIndex;
            }
        }
        if (type >= 0 && type < static_cast<int>(engine.MaxFrames.size()) && ost.FrameNumber >= engine.MaxFrames[type])
            return -1;
    }
    return file;
}

// Why reading that ended did not reach the real end of the file, or 0 when
// it did: an error other than the end of file, one the byte stream kept, or
// a file that has become shorter since the run began (most demuxers see
// only an early end of file there).
int ReadFailure(const TInputFileEntry& file, AVFormatContext* ic, int result)
{
    if (result != AVERROR_EOF)
        return result;
    if (!ic->pb)
        return 0;
    if (ic->pb->error < 0)
        return ic->pb->error;
    const int64_t size = lib::avio_size(ic->pb);
    return file.SizeAtStart >= 0 && size >= 0 && size < file.SizeAtStart ? AVERROR(EIO) : 0;
}

// Reading that stopped short of the end: how far it got, of how much.
std::string InputEndedText(const TCustomFFmpeg& engine, const TTranscodeTables& tables, int file, int result)
{
    const AVFormatContext* ic = engine.InputFiles[file].get();
    int64_t reachedUs = 0;
    for (const TInputStreamEntry& ist : tables.InputStreams) {
        if (ist.FileIndex == file && ist.Pts != AV_NOPTS_VALUE)
            reachedUs = std::max(reachedUs, ist.Pts);
    }
    std::string text = FormatText("%s: input ended at %.1f s", ic->url, static_cast<double>(reachedUs) / 1000000.0);
    if (ic->duration > 0)
        text += FormatText(" of %.1f s", static_cast<double>(ic->duration) / 1000000.0);
    return TCustomFFmpeg::LibraryErrorText(text, result);
}

bool OutputSizeLimitReached(const TCustomFFmpeg& engine)
{
    if (engine.LimitFileSize == 0)
        return false;
    AVIOContext* pb = engine.OutputFiles[0]->pb;
    return pb && lib::avio_seek(pb, 0, SEEK_CUR) > engine.LimitFileSize;
}

// Whether the first packet of a stream, at packetDts after the file's
// start, lies so far outside the file's content that its stream cannot
// really start there (a muxer's offset of hours): a discontinuity that
// takes it to the file's start, where a gap to fill would never end. A
// seek to the file's start time lands on the key frame before it, which may
// lie further back than any jump.
bool FirstTimeFarOff(const TCustomFFmpeg& engine, const TInputFileEntry& file, int64_t packetDts)
{
    const int64_t margin = engine.DiscontinuityUs();
    return file.ContentUs > 0 && (packetDts < -margin - file.SeekUs || packetDts > file.ContentUs + margin);
}

// A sound packet without data holds no sound, and its time says nothing: an
// older libavformat wrote thousands into Ogg files, timed all over the place.
bool EmptySoundPacket(const TInputStreamEntry& ist, const AVPacket* packet)
{
    return packet->size == 0 && MediaType(ist.Stream) == AVMEDIA_TYPE_AUDIO;
}

// Offset, scale and discontinuity correction of a packet's timestamps.
void CorrectTimestamps(TCustomFFmpeg& engine, const TInputFileEntry& inputFile, TInputStreamEntry& ist, AVPacket* packet)
{
    const int file = ist.FileIndex;
    const AVRational tb = ist.Stream->time_base;
    const int64_t offset = lib::av_rescale_q(engine.InputFileTsOffsets[file], MicrosecondBase, tb);
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    const double scale = ist.StreamIndex < MaxStreams ? engine.InputTsScale[file][ist.StreamIndex] : 0.0;
    if (scale != 0.0) {
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts = std::llrint(static_cast<double>(packet->pts) * scale);
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts = std::llrint(static_cast<double>(packet->dts) * scale);
    }
    if (packet->dts == AV_NOPTS_VALUE)
        return;
    const int64_t packetDts = lib::av_rescale_q(packet->dts, tb, MicrosecondBase);
    const bool first = ist.NextDts == AV_NOPTS_VALUE;
    if (first && !FirstTimeFarOff(engine, inputFile, packetDts))
        return;
    const int64_t delta = first ? packetDts : packetDts - ist.NextDts;
    // Sound is placed by its samples (TSoundClock): its times stepping back
    // say nothing about the file's, short of a jump as large as any other
    // stream's.
    const bool steppedBack = packetDts + 1 < ist.Dts && MediaType(ist.Stream) != AVMEDIA_TYPE_AUDIO;
    const bool jumped = first || std::llabs(delta) > engine.DiscontinuityUs() || steppedBack;
    if (!jumped)
        return;
    ++engine.TimestampJumps;
    if (engine.CopyTs)
        return;
    engine.InputFileTsOffsets[file] -= delta;
    if (engine.Verbose > 2 && engine.LogCallback)
        engine.Log(1, FormatText("timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                          engine.InputFileTsOffsets[file]));
    const int64_t shift = lib::av_rescale_q(delta, MicrosecondBase, tb);
    packet->dts -= shift;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
}

// Holds the reading back to real time: never more than 50 ms ahead.
void EmulateRate(TInputStreamEntry& ist)
{
    if (!ist.RateEmu)
        return;
    const int64_t due = ist.FrameDurationUs * ist.FrameCount;
    const int64_t elapsed = lib::av_gettime() - ist.StartClock;
    if (due - elapsed > 50000)
        std::this_thread::sleep_for(std::chrono::milliseconds((due - elapsed) / 1000));
    ++ist.FrameCount;
}

// The decoding time of the last packet that had one, and the time expected
// after this packet. A packet without one does not move Dts: a guess there
// (the first pictures of a reordered stream in a container that stores
// presentation times only) would make the next real time look like a step
// back.
void AdvanceDecodingClock(TInputStreamEntry& ist, const AVPacket* packet)
{
    const AVRational tb = ist.Stream->time_base;
    if (packet->dts != AV_NOPTS_VALUE)
        ist.Dts = ist.NextDts = lib::av_rescale_q(packet->dts, tb, MicrosecondBase);
    const AVCodecParameters* par = ist.Stream->codecpar;
    if (packet->duration > 0)
        ist.NextDts += lib::av_rescale_q(packet->duration, tb, MicrosecondBase);
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        ist.NextDts += ist.FrameDurationUs;
    else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0)
        ist.NextDts += static_cast<int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate;
}

// The presentation time the decoded unit carries over from its packet. The
// library's best-effort guess is taken only without one: once a muxer has
// written a few repeated times, the guess falls back on decoding times,
// which for reordered pictures lie seconds away.
void TakeFrameTime(TInputStreamEntry& ist, const AVFrame* frame)
{
    const int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (time != AV_NOPTS_VALUE)
        ist.Pts = lib::av_rescale_q(time, ist.Stream->time_base, MicrosecondBase);
}

void AdvanceWithoutDecoding(TInputStreamEntry& ist)
{
    const AVCodecParameters* par = ist.Stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0)
        ist.NextPts += static_cast<int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate;
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        ist.NextPts += ist.FrameDurationUs;
}

} // namespace

int16_t ScaleSample(int16_t sample, int volume)
{
    const int scaled = (sample * volume + 128) >> 8;
    return static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
}

TTranscodeTables::~TTranscodeTables()
{
    for (TOutputStreamEntry& ost : OutputStreams)
        ost.Stage.reset();
}

namespace {

// Room for a few pictures per stage: enough to keep the encoder busy while
// the next picture is decoded, little enough to hold no more decoded
// pictures than a decoder keeps anyway.
constexpr size_t StageDepth = 3;

void StartStages(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    if (!engine.StagesWanted())
        return;
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded || MediaType(ost.Stream) != AVMEDIA_TYPE_VIDEO)
            continue;
        ost.Stage = std::make_unique<TVideoEncodeStage>(
            engine,
            [&engine, &ost](AVFrame* picture, const TPictureJob& job) {
                int frameSize = 0;
                return engine.EncodePicture(ost, frameSize, picture, job);
            },
            StageDepth);
    }
}

// Waits for the stream's encoding stage, if it has one, to write everything
// queued. Frames a stop kept from going out were counted when they were
// queued; the counts go back to what was written, as in a serial run.
void DrainStage(TOutputStreamEntry& ost)
{
    if (!ost.Stage)
        return;
    const int64_t unsent = ost.Stage->Drain();
    ost.SyncPos -= unsent;
    ost.FrameNumber -= static_cast<int>(unsent);
}

} // namespace

bool TCustomFFmpeg::StagesWanted() const
{
    return PipelinedStages && VstatsFileName.empty() && LimitFileSize == 0;
}

void TCustomFFmpeg::DrainStages(TTranscodeTables& tables)
{
    for (TOutputStreamEntry& ost : tables.OutputStreams)
        DrainStage(ost);
}

void TCustomFFmpeg::Transcode()
{
    TTranscodeTables tables;
    TimestampJumps = 0;
    SetUpTranscode(tables);
    StartStages(*this, tables);
    RunMainLoop(tables);
    InputEndedEarly = StopRequested ? std::string() : EarlyInputEndText(*this, tables);
    EndTranscode(tables);
    if (!InputEndedEarly.empty()) {
        Finished = false;
        throw FFMpegException(InputEndedEarly);
    }
}

void TCustomFFmpeg::RunMainLoop(TTranscodeTables& tables)
{
    int64_t lastReport = TimerStart;
    AVPacket* packet = tables.Packet.get();
    for (;;) {
        WaitWhilePaused();
        if (StopRequested)
            break;
        double outputTimeMin = 0;
        const int file = ChooseInputFile(*this, tables, outputTimeMin);
        if (file < 0)
            break;
        if (static_cast<double>(RecordingTime) / 1000000.0 <= outputTimeMin)
            break;
        if (OutputSizeLimitReached(*this))
            break;
        AVFormatContext* ic = InputFiles[file].get();
        const int read = lib::av_read_frame(ic, packet);
        if (read < 0) {
            if (const int failure = ReadFailure(tables.InputFiles[file], ic, read))
                throw FFMpegException(InputEndedText(*this, tables, file, failure));
            tables.InputFiles[file].EofReached = true;
            if (Shortest)
                break;
            continue;
        }
        PacketUnref unref {packet};
        NoteInputReach(tables.InputFiles[file], ic, packet);
        if (DoPktDump)
            lib::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, DoHexDump, ic->streams[packet->stream_index]);
        const TInputFileEntry& inputFile = tables.InputFiles[file];
        if (packet->stream_index >= inputFile.StreamCount)
            continue;
        TInputStreamEntry& ist = tables.InputStreams[inputFile.FirstStream + packet->stream_index];
        if (ist.Discard || EmptySoundPacket(ist, packet))
            continue;
        CorrectTimestamps(*this, inputFile, ist, packet);
        if (ProcessPacket(tables, ist, packet) < 0) {
            const std::string message = FormatText("Error while decoding stream #%d.%d", ist.FileIndex, ist.StreamIndex);
            if (ExitOnError)
                throw FFMpegException(message);
            if (Verbose >= 0)
                Log(1, message);
            continue;
        }
        const int64_t now = lib::av_gettime();
        if (now - lastReport > ProgressIntervalUs) {
            lastReport = now;
            ReportProgress(tables, false);
        }
    }
}

namespace {

// Everything an encoder still holds, once its input has ended.
void DrainEncoder(TCustomFFmpeg& engine, TOutputStreamEntry& ost)
{
    AVCodecContext* enc = ost.Encoder;
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    if (lib::avcodec_send_frame(enc, nullptr) < 0)
        return;
    PacketPtr packet(lib::av_packet_alloc());
    while (lib::avcodec_receive_packet(enc, packet.get()) >= 0) {
        (video ? engine.VideoSize : engine.AudioSize) += packet->size;
        if (video && ost.PassLogFile && enc->stats_out)
            lib::my_fprintf(ost.PassLogFile.get(), "%s", enc->stats_out);
        packet->stream_index = ost.StreamIndex;
        if (video)
            TimeVideoPacket(ost, packet.get());
        else
            TimeAudioPacket(ost, packet.get());
        if (!video && PastSoundEnd(ost, packet.get())) {
            lib::av_packet_unref(packet.get());
            continue;
        }
        engine.WritePacket(ost, packet.get());
        lib::av_packet_unref(packet.get());
    }
}

void FlushEncoders(TCustomFFmpeg& engine, TTranscodeTables& tables, const TInputStreamEntry& ist)
{
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded || &tables.InputStreams[ost.SourceIndex] != &ist)
            continue;
        switch (ost.Encoder->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            engine.FlushAudioFifo(ost);
            DrainEncoder(engine, ost);
            break;
        case AVMEDIA_TYPE_VIDEO:
            engine.SendHeldPicture(ost, tables.InputStreams[ost.SourceIndex]);
            DrainStage(ost);
            DrainEncoder(engine, ost);
            break;
        default:
            break;
        }
    }
}

// A copied packet, rescaled into the output stream, once the stream has
// seen its first key frame.
void CopyPacket(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const TInputStreamEntry& ist, const AVPacket* packet)
{
    if (ost.FrameNumber == 0 && !(packet->flags & AV_PKT_FLAG_KEY))
        return;
    if (PastRecordingTime(engine, ist.Pts - engine.StartTime))
        return;
    const AVMediaType type = MediaType(ost.Stream);
    if (type == AVMEDIA_TYPE_AUDIO)
        engine.AudioSize += packet->size;
    else if (type == AVMEDIA_TYPE_VIDEO)
        engine.VideoSize += packet->size;
    AVPacket* out = ost.CopiedPacket.get();
    if (lib::av_packet_ref(out, packet) < 0)
        throw FFMpegException("av_malloc fail");
    PacketUnref release {out};
    const AVRational in = ist.Stream->time_base;
    const AVRational to = ost.Stream->time_base;
    out->stream_index = ost.StreamIndex;
    // The output starts at the start time, for copied and encoded streams
    // alike.
    const int64_t start = lib::av_rescale_q(engine.StartTime, MicrosecondBase, in);
    out->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lib::av_rescale_q(packet->pts - start, in, to);
    // Without a decoding time the muxer derives one from the presentation
    // times; a guess from the stream's clock would run ahead of the real
    // times that follow in a reordered stream.
    out->dts = packet->dts != AV_NOPTS_VALUE ? lib::av_rescale_q(packet->dts - start, in, to)
        : packet->pts != AV_NOPTS_VALUE      ? AV_NOPTS_VALUE
                                             : lib::av_rescale_q(ist.Pts - engine.StartTime, MicrosecondBase, to);
    out->duration = lib::av_rescale_q(packet->duration, in, to);
    out->pos = -1;
    ost.CopiedTimes.Push(out, [&engine, &ost](AVPacket* timed) { engine.WritePacket(ost, timed); });
    ++ost.FrameNumber;
}

// Copied packets are timed by decoding order and must start at a key frame,
// so without an output-side start time everything from the first key frame
// on is copied, as it was read.
bool CopyStartReached(const TCustomFFmpeg& engine, const TInputStreamEntry& ist)
{
    return engine.StartTime == 0 || ist.Pts >= engine.StartTime;
}

int64_t SoundToleranceUs(const TCustomFFmpeg& engine)
{
    return std::llrint(static_cast<double>(engine.AudioDriftThreshold) * 1000000.0);
}

// Where the stream starts by its container, on the run's time line.
int64_t SoundStartUs(const TCustomFFmpeg& engine, const TInputStreamEntry& ist)
{
    const int64_t start = ist.Stream->start_time;
    if (start == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    return lib::av_rescale_q(start, ist.Stream->time_base, MicrosecondBase) + engine.InputFileTsOffsets[ist.FileIndex];
}

// A sound packet's duration, or its codec's frame where it has none.
int64_t PacketLengthUs(const TInputStreamEntry& ist, const AVPacket* packet)
{
    const AVCodecParameters* par = ist.Stream->codecpar;
    if (packet->duration > 0)
        return lib::av_rescale_q(packet->duration, ist.Stream->time_base, MicrosecondBase);
    return par->sample_rate > 0 ? static_cast<int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate : 0;
}

// A copied sound packet at its place on the time line, to the outputs that
// copy the stream.
void CopySoundPacket(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet,
    int64_t timeUs)
{
    PacketPtr placed(lib::av_packet_alloc());
    if (!placed || lib::av_packet_ref(placed.get(), packet) < 0)
        throw FFMpegException("av_malloc fail");
    placed->pts = placed->dts = lib::av_rescale_q(timeUs, MicrosecondBase, ist.Stream->time_base);
    ist.Pts = timeUs;
    ist.NextPts = timeUs + PacketLengthUs(ist, packet);
    EmulateRate(ist);
    if (!CopyStartReached(engine, ist))
        return;
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded && &tables.InputStreams[ost.SourceIndex] == &ist)
            CopyPacket(engine, ost, ist, placed.get());
    }
}

int64_t PacketStampUs(const TInputStreamEntry& ist, const AVPacket* packet)
{
    const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    return time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lib::av_rescale_q(time, ist.Stream->time_base, MicrosecondBase);
}

// Copied sound keeps its packets' times as far as decoded sound would keep
// its blocks' (TSoundClock): a packet that jumped waits for this one.
void TakeCopiedSound(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet)
{
    TSoundClock& clock = ist.SoundClock;
    const int64_t tolerance = SoundToleranceUs(engine);
    const int64_t stamp = PacketStampUs(ist, packet);
    if (const AVPacket* held = clock.HeldPacket()) {
        CopySoundPacket(engine, tables, ist, held, clock.Release(stamp, tolerance));
        clock.DropHeld();
    }
    const std::optional<int64_t> time = clock.Place(stamp, PacketLengthUs(ist, packet), SoundStartUs(engine, ist), tolerance);
    if (time)
        CopySoundPacket(engine, tables, ist, packet, *time);
    else
        clock.Hold(packet);
}

// At the end of the stream a held packet follows on from the one before.
void ReleaseCopiedSound(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist)
{
    TSoundClock& clock = ist.SoundClock;
    if (const AVPacket* held = clock.HeldPacket()) {
        CopySoundPacket(engine, tables, ist, held, clock.Release(AV_NOPTS_VALUE, SoundToleranceUs(engine)));
        clock.DropHeld();
    }
}

// Whether the decoded unit the stream is at belongs to the output: what lies before
// the start time (an input seek lands on the key frame before it, and some
// containers keep priming before time 0) does not. A picture counts by its
// nearest frame, a block of samples once it reaches past the start, since
// the audio path trims the part before it.
bool StartReached(const TCustomFFmpeg& engine, const TInputStreamEntry& ist)
{
    switch (MediaType(ist.Stream)) {
    case AVMEDIA_TYPE_VIDEO:
        return ist.Pts - engine.StartTime >= -ist.FrameDurationUs / 2;
    case AVMEDIA_TYPE_AUDIO:
        return ist.NextPts > engine.StartTime;
    default:
        return ist.Pts >= engine.StartTime;
    }
}

} // namespace

void TCustomFFmpeg::EndTranscode(TTranscodeTables& tables)
{
    for (TInputStreamEntry& ist : tables.InputStreams) {
        if (ist.DecodingNeeded)
            ProcessPacket(tables, ist, nullptr);
        else
            ReleaseCopiedSound(*this, tables, ist);
    }
    DrainStages(tables);
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded)
            ost.CopiedTimes.Flush([this, &ost](AVPacket* timed) { WritePacket(ost, timed); });
    }
    // A stop that comes while the outputs are closed no longer counts: they
    // end as the run was when its reading ended.
    EndedByStop = StopRequested;
    WriteTrailers();
    ReportProgress(tables, true);
    CloseOutputFiles();
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded)
            continue;
        std::lock_guard lock(CodecLock);
        lib::av_freep(&ost.Encoder->stats_in);
        lib::avcodec_close(ost.Encoder);
        OpenedEncoders.remove(ost.Encoder);
    }
    for (TInputStreamEntry& ist : tables.InputStreams) {
        if (!ist.DecodingNeeded)
            continue;
        std::lock_guard lock(CodecLock);
        lib::avcodec_close(ist.Decoder);
        OpenedDecoders.remove(ist.Decoder);
    }
    Finished = !EndedByStop;
    BitBuffer = {};
}

void TCustomFFmpeg::WriteTrailers()
{
    for (int file = 0; file < OutputFileCount; ++file) {
        const int result = lib::av_write_trailer(OutputFiles[file].get());
        if (result < 0)
            throw FFMpegException(LibraryErrorText(FormatText("Could not write the end of output file #%d", file), result));
    }
}

// Closing flushes what the byte stream still holds, so a full disk may show
// only here; each file reaches its final name once it is complete.
void TCustomFFmpeg::CloseOutputFiles()
{
    for (int file = 0; file < OutputFileCount; ++file) {
        AVFormatContext* oc = OutputFiles[file].get();
        if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) {
            const int result = lib::avio_closep(&oc->pb);
            if (result < 0)
                throw FFMpegException(LibraryErrorText(FormatText("Could not close output file #%d", file), result));
        }
        EndOutputTarget(file);
    }
}

namespace {

// Hands one unit (samples, a picture or a subtitle) to every encoded output
// stream that the input stream feeds.
void EncodeToOutputs(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet,
    const uint8_t* samples, int size, AVFrame* picture, const AVSubtitle* subtitle)
{
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded || &tables.InputStreams[ost.SourceIndex] != &ist)
            continue;
        switch (MediaType(ost.Stream)) {
        case AVMEDIA_TYPE_AUDIO:
            if (samples)
                engine.EncodeAudioFrame(ost, samples, size, ist);
            else if (picture && ost.Silence)
                FeedSilence(engine, ost, ist);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (picture) {
                int frameSize = 0;
                engine.EncodeVideoFrame(ost, frameSize, picture, ist);
                if (!engine.VstatsFileName.empty() && frameSize != 0)
                    engine.WriteVideoStats(ost, frameSize);
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (subtitle)
                engine.EncodeSubtitle(ost, packet ? packet->pts : AV_NOPTS_VALUE, *subtitle, ist);
            break;
        default:
            throw FFMpegException("invalid codec_type");
        }
    }
}

// Every picture the video filter graph has ready goes out.
void EncodeFilteredPictures(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist,
    const AVPacket* packet)
{
    while (AVFrame* picture = engine.ReceiveFromVideoFilters(ist))
        EncodeToOutputs(engine, tables, ist, packet, nullptr, 0, picture, nullptr);
}

// Hands one decoded unit to the outputs; a picture passes the video filter
// graph first when there is one.
void EncodeDecoded(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet,
    const uint8_t* samples, int size, AVFrame* picture, const AVSubtitle* subtitle)
{
    EmulateRate(ist);
    if (!StartReached(engine, ist))
        return;
    if (picture && ist.InVideoFilter) {
        engine.SendToVideoFilters(ist, picture);
        EncodeFilteredPictures(engine, tables, ist, packet);
        return;
    }
    EncodeToOutputs(engine, tables, ist, packet, samples, size, picture, subtitle);
}

// A block's own time: its packet's, which the decoder moves on past the
// priming samples it skipped and through the blocks of one packet.
int64_t BlockStampUs(const TInputStreamEntry& ist, const AVFrame* frame)
{
    const int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    return time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lib::av_rescale_q(time, ist.Stream->time_base, MicrosecondBase);
}

int64_t BlockLengthUs(const AVFrame& block)
{
    return block.sample_rate > 0 ? static_cast<int64_t>(AV_TIME_BASE) * block.nb_samples / block.sample_rate : 0;
}

// A decoded block of sound at its place on the time line: in packed
// samples, at the volume asked for, to the outputs.
void EncodeSoundBlock(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet,
    const AVFrame& block, int64_t timeUs)
{
    uint8_t* samples = nullptr;
    int size = 0;
    engine.ConvertDecodedAudio(ist, block, samples, size);
    ist.Pts = timeUs;
    ist.NextPts = timeUs + BlockLengthUs(block);
    if (size <= 0)
        return;
    if (engine.AudioVolume != 256) {
        auto* sample = reinterpret_cast<int16_t*>(samples);
        for (int i = 0; i < size / 2; ++i)
            sample[i] = ScaleSample(sample[i], engine.AudioVolume);
    }
    EncodeDecoded(engine, tables, ist, packet, samples, size, nullptr, nullptr);
}

// A block that jumped waits for this one, which shows whether the jump was
// real; this one goes out, or waits in turn.
void TakeSoundBlock(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet,
    const AVFrame* frame)
{
    TSoundClock& clock = ist.SoundClock;
    const int64_t tolerance = SoundToleranceUs(engine);
    const int64_t stamp = BlockStampUs(ist, frame);
    if (const AVFrame* held = clock.HeldBlock()) {
        EncodeSoundBlock(engine, tables, ist, packet, *held, clock.Release(stamp, tolerance));
        clock.DropHeld();
    }
    const std::optional<int64_t> time = clock.Place(stamp, BlockLengthUs(*frame), SoundStartUs(engine, ist), tolerance);
    if (time)
        EncodeSoundBlock(engine, tables, ist, packet, *frame, *time);
    else
        clock.Hold(frame);
}

// At the end of the stream a held block follows on from the one before.
void ReleaseHeldSound(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist)
{
    TSoundClock& clock = ist.SoundClock;
    if (const AVFrame* held = clock.HeldBlock()) {
        EncodeSoundBlock(engine, tables, ist, nullptr, *held, clock.Release(AV_NOPTS_VALUE, SoundToleranceUs(engine)));
        clock.DropHeld();
    }
}

// End of input: what the video filter graph still holds, before the
// encoders are flushed.
void DrainVideoFilters(TCustomFFmpeg& engine, TTranscodeTables& tables, TInputStreamEntry& ist)
{
    if (!ist.InVideoFilter)
        return;
    engine.SendToVideoFilters(ist, nullptr);
    EncodeFilteredPictures(engine, tables, ist, nullptr);
}

} // namespace

int TCustomFFmpeg::ProcessPacket(TTranscodeTables& tables, TInputStreamEntry& ist, const AVPacket* packet)
{
    if (ist.NextPts == AV_NOPTS_VALUE)
        ist.NextPts = ist.Pts;
    if (ist.NextDts == AV_NOPTS_VALUE)
        ist.NextDts = ist.Dts;
    if (packet)
        AdvanceDecodingClock(ist, packet);
    // Decoded pictures and sound bring their own presentation time;
    // everything else is timed by the packet, as far as it has a time.
    const AVMediaType kind = ist.Stream->codecpar->codec_type;
    const bool timedByFrames = ist.DecodingNeeded && (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO);
    if (packet && packet->dts != AV_NOPTS_VALUE && !timedByFrames)
        ist.Pts = ist.NextPts = ist.Dts;
    const auto copyToOutputs = [&] {
        for (TOutputStreamEntry& ost : tables.OutputStreams) {
            if (!ost.EncodingNeeded && &tables.InputStreams[ost.SourceIndex] == &ist)
                CopyPacket(*this, ost, ist, packet);
        }
    };

    if (!ist.DecodingNeeded) {
        ist.Pts = ist.NextPts;
        if (!packet)
            return 0;
        if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            TakeCopiedSound(*this, tables, ist, packet);
            return 0;
        }
        AdvanceWithoutDecoding(ist);
        EmulateRate(ist);
        if (CopyStartReached(*this, ist))
            copyToOutputs();
        return 0;
    }

    // Outputs copied from a decoded stream take each packet once, before its
    // frames, at the packet's own time.
    if (packet && CopyStartReached(*this, ist))
        copyToOutputs();

    AVCodecContext* dec = ist.Decoder;
    const AVMediaType type = dec->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        ist.Pts = ist.NextPts;
        if (!packet)
            return 0;
        AVSubtitle subtitle {};
        int gotSubtitle = 0;
        if (lib::avcodec_decode_subtitle2(dec, &subtitle, &gotSubtitle, const_cast<AVPacket*>(packet)) < 0)
            return -1;
        if (!gotSubtitle)
            return 0;
        SubtitleFree release {&subtitle};
        EncodeDecoded(*this, tables, ist, packet, nullptr, 0, nullptr, &subtitle);
        return 0;
    }
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)
        return -1;

    const int sent = lib::avcodec_send_packet(dec, packet);
    if (sent < 0 && sent != AVERROR_EOF)
        return -1;
    AVFrame* frame = tables.DecodedFrame.get();
    int frames = 0;
    int received = 0;
    while ((received = lib::avcodec_receive_frame(dec, frame)) >= 0) {
        FrameUnref unref {frame};
        ist.Pts = ist.NextPts;
        if (frames++ > 0 && packet && Verbose > 0 && LogCallback)
            Log(0, FormatText("Multiple frames in a packet from stream %d", packet->stream_index));
        if (type == AVMEDIA_TYPE_AUDIO) {
            TakeSoundBlock(*this, tables, ist, packet, frame);
        } else {
            ist.Quality = frame->quality;
            // A frame-threaded decoder hands a picture out some packets
            // after its own: the packet clock would run ahead of it.
            TakeFrameTime(ist, frame);
            ist.NextPts = ist.Pts + ist.FrameDurationUs;
            if (PrepareVideoPicture(ist, frame))
                EncodeDecoded(*this, tables, ist, packet, nullptr, 0, frame, nullptr);
        }
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        return -1;
    if (!packet) {
        if (type == AVMEDIA_TYPE_AUDIO)
            ReleaseHeldSound(*this, tables, ist);
        while (type == AVMEDIA_TYPE_VIDEO && TakeHeldVideoPicture(ist, frame)) {
            FrameUnref unref {frame};
            EncodeDecoded(*this, tables, ist, packet, nullptr, 0, frame, nullptr);
        }
        if (type == AVMEDIA_TYPE_VIDEO)
            DrainVideoFilters(*this, tables, ist);
        FlushEncoders(*this, tables, ist);
    }
    return 0;
}

} // namespace vidmorph
