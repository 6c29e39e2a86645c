// The video output path: a decoded picture is prepared once per input stream
// (deinterlacing, hooks), then for every output stream it feeds it is kept
// in step with the output frame rate (dropped or repeated), cropped,
// rescaled, padded and encoded.
#include "engine/FFmpeg.h"

#include "engine/PictureOps.h"
#include "engine/ContainerNeeds.h"
#include "engine/TranscodeTables.h"

#include <algorithm>
#include <cmath>

namespace vidmorph {

namespace {

// The custom hook, or else the frame-hook modules, on the prepared picture.
void RunPictureHooks(TCustomFFmpeg& engine, const TInputStreamEntry& ist, AVFrame* picture)
{
    TPicture view = PictureOf(*picture);
    const auto format = static_cast<AVPixelFormat>(picture->format);
    if (engine.CustomHookCallback)
        engine.RunCustomHook(view, picture->width, picture->height, format, ist.Pts);
    else if (engine.UsingVhook && engine.HookAction == haContinue)
        ProcessFrameHooks(engine.FrameHooks, view, format, picture->width, picture->height, ist.Pts);
}

bool HooksActive(const TCustomFFmpeg& engine)
{
    return engine.CustomHookCallback || (engine.UsingVhook && engine.HookAction == haContinue);
}

bool VideoSyncOn(const TCustomFFmpeg& engine, AVRational timeBase)
{
    return engine.VideoSyncMethod > 0 || (engine.VideoSyncMethod != 0 && av_q2d(timeBase) > 0.001);
}

// The frame position of the input time. Encoders take only rising
// timestamps, so a picture re-timed onto the position of the one before
// goes to the next free position.
void RetimeTo(TOutputStreamEntry& ost, double position)
{
    ost.SyncPos = std::max<int64_t>(std::llrint(position), ost.SyncPos);
}

// Where a picture of the given time lies in the encoder's frames.
double Position(const TCustomFFmpeg& engine, const TOutputStreamEntry& ost, int64_t pts)
{
    const AVRational tb = ost.Encoder->time_base;
    return static_cast<double>(pts - engine.StartTime) / 1000000.0 * tb.den / tb.num;
}

// One input picture's duration in the encoder's frames.
double FrameDuration(const TOutputStreamEntry& ost)
{
    const AVRational tb = ost.Encoder->time_base;
    const int64_t us = ost.SyncSource->FrameDurationUs;
    return us > 0 ? static_cast<double>(us) / 1000000.0 * tb.den / tb.num : 1.0;
}

// The time a picture is placed at. One far past the end of every input
// cannot be where its stream goes on (a timestamp the file got wrong that
// the decoding clock did not show as a jump): it follows the picture before
// instead of being reached with copies of it for hours.
int64_t PlacedTime(const TCustomFFmpeg& engine, const TOutputStreamEntry& ost)
{
    const int64_t pts = ost.SyncSource->Pts;
    if (engine.LongestInputUs <= 0 || pts - engine.StartTime <= engine.LongestInputUs + engine.DiscontinuityUs())
        return pts;
    return engine.StartTime + lib::av_rescale_q(ost.SyncPos, ost.Encoder->time_base, av_make_q(1, AV_TIME_BASE));
}

// The output frame nearest to a position. Halves round up, with a margin
// for the arithmetic: between rates that divide evenly (30 to 15 fps) every
// picture lands on a half, and one rule for all of them keeps the choice
// regular.
int64_t Slot(double position)
{
    return static_cast<int64_t>(std::floor(position + 0.501));
}

void CountRepeats(TCustomFFmpeg& engine, int64_t repeats, int64_t n)
{
    if (n == 0) {
        ++engine.DropFrames;
        if (engine.Verbose > 2)
            engine.Log(1, "*** drop!");
    } else if (repeats > 0) {
        engine.DupFrames += static_cast<int>(repeats);
        if (engine.Verbose > 2)
            engine.Log(1, FormatText("*** %d dup!", static_cast<int>(repeats)));
    }
}

// How many times the picture goes out (0 drops it); fill is how many times
// the picture before it goes out first. At a constant rate every output
// frame shows the picture whose time covers it: a picture lasts from its
// position to the next one's, so it fills the frames up to the rounded end
// of its own duration, and a gap before it (a hole, or a late picture) is
// filled with the one before. A first picture that comes late starts the
// stream there rather than being pulled back to time 0, where the container
// allows it.
int SyncFrameCount(TCustomFFmpeg& engine, TOutputStreamEntry& ost, int64_t pts, int64_t& fill)
{
    fill = 0;
    const AVRational tb = ost.Encoder->time_base;
    const double position = Position(engine, ost, pts);
    if (!VideoSyncOn(engine, tb)) {
        RetimeTo(ost, position);
        return 1;
    }
    if (engine.VideoSyncMethod == 2) {
        const int n = position - static_cast<double>(ost.SyncPos) < -1.1 ? 0 : 1;
        if (n == 1)
            RetimeTo(ost, position);
        CountRepeats(engine, 0, n);
        return n;
    }
    if (ost.FrameNumber == 0 && StartsStreamsLate(ost.File->oformat))
        RetimeTo(ost, position);
    const int64_t start = Slot(position);
    if (ost.LastPicture && ost.LastPicture->buf[0] && start > ost.SyncPos)
        fill = start - ost.SyncPos;
    const double duration = FrameDuration(ost);
    const int64_t n = std::max<int64_t>(Slot(position + duration) - ost.SyncPos - fill, 0);
    CountRepeats(engine, fill + std::max<int64_t>(n - 1, 0), n);
    return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

// The hooks draw into a copy that belongs to the engine, so the decoder's
// pictures stay untouched; the copy grows with the pictures and is reused.
bool CopyToHookPicture(TCustomFFmpeg& engine, AVFrame* picture)
{
    if (!engine.HookPicture)
        engine.HookPicture.reset(lib::av_frame_alloc());
    if (!engine.HookPicture)
        return false;
    AVFrame* hook = engine.HookPicture.get();
    const bool sameShape
        = hook->width == picture->width && hook->height == picture->height && hook->format == picture->format;
    if (!sameShape || lib::av_frame_make_writable(hook) < 0) {
        lib::av_frame_unref(hook);
        hook->width = picture->width;
        hook->height = picture->height;
        hook->format = picture->format;
        if (lib::av_frame_get_buffer(hook, 0) < 0)
            return false;
    }
    if (lib::av_frame_copy(hook, picture) < 0 || lib::av_frame_copy_props(hook, picture) < 0)
        return false;
    lib::av_frame_unref(picture);
    return lib::av_frame_ref(picture, hook) >= 0;
}

// Converts a picture of another size or pixel format than the stream was
// set up for into the set-up shape: the deinterlacer, hooks, filter graph
// and scaler were all made for that one, and the output keeps its size.
void ConformToSetupShape(const TCustomFFmpeg& engine, TInputStreamEntry& ist, AVFrame* picture)
{
    const auto format = static_cast<AVPixelFormat>(picture->format);
    if (ist.SetupFormat == AV_PIX_FMT_NONE
        || (picture->width == ist.SetupWidth && picture->height == ist.SetupHeight && format == ist.SetupFormat))
        return;
    ist.ShapeConverter.reset(lib::sws_getCachedContext(ist.ShapeConverter.release(), picture->width, picture->height,
        format, ist.SetupWidth, ist.SetupHeight, ist.SetupFormat, engine.SwsFlags, nullptr, nullptr, nullptr));
    if (!ist.ShapeConverter)
        throw FFMpegException(FormatText("Input stream #%d.%d changed to pictures of %dx%d that cannot be converted",
            ist.FileIndex, ist.StreamIndex, picture->width, picture->height));
    FramePtr conformed(lib::av_frame_alloc());
    if (!conformed)
        throw FFMpegException("av_malloc fail");
    conformed->width = ist.SetupWidth;
    conformed->height = ist.SetupHeight;
    conformed->format = ist.SetupFormat;
    if (lib::av_frame_get_buffer(conformed.get(), 0) < 0 || lib::av_frame_copy_props(conformed.get(), picture) < 0)
        throw FFMpegException("av_malloc fail");
    lib::sws_scale(ist.ShapeConverter.get(), picture->data, picture->linesize, 0, picture->height, conformed->data,
        conformed->linesize);
    lib::av_frame_unref(picture);
    lib::av_frame_move_ref(picture, conformed.get());
}

// Why a picture of this stream cannot be formatted, or null: a crop or pad
// view of its pixel format cannot be made. Only the formats decide, so this
// is known before any pixel is touched, on the run's thread.
const char* FormatFailure(const TCustomFFmpeg& engine, const TOutputStreamEntry& ost, const AVFrame* picture)
{
    TPictureView view;
    if (!engine.UseVideoFilters && ost.VideoCrop
        && !CropView(view, {}, static_cast<AVPixelFormat>(picture->format), ost.TopBand, ost.LeftBand))
        return "error cropping picture";
    if (ost.VideoPad && ost.VideoResample && !CropView(view, {}, ost.Encoder->pix_fmt, ost.PadTop, ost.PadLeft))
        return "error padding picture";
    return nullptr;
}

// A frame referencing the buffers of whole, with the view's planes and the
// given height.
void RefView(AVFrame* frame, const AVFrame& whole, const TPictureView& view, int height)
{
    if (lib::av_frame_ref(frame, &whole) < 0)
        throw FFMpegException("av_malloc fail");
    std::copy(view.Data.begin(), view.Data.end(), frame->data);
    std::copy(view.Linesize.begin(), view.Linesize.end(), frame->linesize);
    frame->height = height;
}

// Scales the (cropped) picture into the (padded) canvas area.
void Rescale(TOutputStreamEntry& ost, const AVFrame& picture, const TPictureView& from, const AVFrame& canvas,
    const TPictureView& to)
{
    AVFrame* source = ost.ScaleSource.get();
    AVFrame* target = ost.ScaleTarget.get();
    RefView(source, picture, from, ost.ResampleHeight);
    RefView(target, canvas, to, ost.Encoder->height - ost.PadTop - ost.PadBottom);
    const int result = lib::sws_scale_frame(ost.ScaleContext.get(), target, source);
    // No reference may outlive the scaling: the canvas is made writable
    // again for the next picture.
    lib::av_frame_unref(source);
    lib::av_frame_unref(target);
    if (result < 0)
        throw FFMpegException(TCustomFFmpeg::LibraryErrorText("sws_scale_frame()", result));
}

// The picture as the encoder takes it: a view of the decoded picture when it
// only needs cropping, else the stream's TempPicture rescaled and padded.
// The views can be made (FormatFailure).
AVFrame* FormatPicture(TCustomFFmpeg& engine, TOutputStreamEntry& ost, AVFrame* picture)
{
    const AVCodecContext* enc = ost.Encoder;
    const bool filtered = engine.UseVideoFilters;
    TPictureView formatted = ViewOf(*picture);
    if (!filtered && ost.VideoCrop)
        CropView(formatted, ViewOf(*picture), static_cast<AVPixelFormat>(picture->format), ost.TopBand, ost.LeftBand);
    const bool rescale = !filtered && ost.VideoResample;
    if (!ost.VideoPad && !rescale) {
        AVFrame* view = ost.EncoderFrame.get();
        lib::av_frame_unref(view);
        if (lib::av_frame_ref(view, picture) < 0)
            throw FFMpegException("av_malloc fail");
        std::copy(formatted.Data.begin(), formatted.Data.end(), view->data);
        view->width = enc->width;
        view->height = enc->height;
        return view;
    }
    // The encoder may still hold the last picture written here.
    AVFrame* canvas = ost.TempPicture.get();
    if (lib::av_frame_make_writable(canvas) < 0)
        throw FFMpegException("av_malloc fail");
    const TPictureView whole = ViewOf(*canvas);
    TPictureView target = whole;
    if (ost.VideoPad && ost.VideoResample)
        CropView(target, whole, enc->pix_fmt, ost.PadTop, ost.PadLeft);
    if (rescale)
        Rescale(ost, *picture, formatted, *canvas, target);
    if (ost.VideoPad)
        PadPicture(whole, rescale ? nullptr : &formatted, enc->height, enc->width, enc->pix_fmt, ost.PadTop,
            ost.PadBottom, ost.PadLeft, ost.PadRight, engine.PadColor);
    lib::av_frame_copy_props(canvas, picture);
    return canvas;
}

void SetPictureCoding(
    const TCustomFFmpeg& engine, AVFrame* frame, const AVFrame* picture, const TOutputStreamEntry& ost, int quality)
{
    frame->interlaced_frame = picture->interlaced_frame;
    const AVCodecContext* options = engine.CodecOptContexts[0].get();
    if (options && (options->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)))
        frame->top_field_first = engine.TopFieldFirst == -1 ? picture->top_field_first : engine.TopFieldFirst;
    frame->quality = engine.SameQuality ? quality : ost.Encoder->global_quality;
    if (engine.MeThreshold == 0)
        frame->pict_type = AV_PICTURE_TYPE_NONE;
}

// Where an output frame position of the stream lies after the start time,
// microseconds.
int64_t SinceStart(const TOutputStreamEntry& ost, int64_t position)
{
    return lib::av_rescale_q(position, ost.Encoder->time_base, av_make_q(1, AV_TIME_BASE));
}

// How many of n frames from the stream's position on go out: the stage sends
// what the serial path would, the frames before the recording limit, and
// none once the run is stopped. Positions only move later in time, so the
// first one past the limit is found by halving (a gap may be long).
int64_t FramesToSend(const TCustomFFmpeg& engine, const TOutputStreamEntry& ost, int64_t n)
{
    if (engine.StopRequested)
        return 0;
    int64_t low = 0;
    int64_t high = n;
    while (low < high) {
        const int64_t count = low + (high - low + 1) / 2;
        if (PastRecordingTime(engine, SinceStart(ost, ost.SyncPos + count - 1)))
            high = count - 1;
        else
            low = count;
    }
    return low;
}

} // namespace

void TimeVideoPacket(TOutputStreamEntry& ost, AVPacket* packet)
{
    const AVCodecContext* enc = ost.Encoder;
    if (packet->duration <= 0) {
        const bool rateKnown = enc->framerate.num > 0 && enc->framerate.den > 0;
        packet->duration = rateKnown ? std::max<int64_t>(lib::av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base), 1) : 1;
    }
    lib::av_packet_rescale_ts(packet, enc->time_base, ost.Stream->time_base);
    if (ost.PrimingDelayUs > 0) {
        const int64_t delay = lib::av_rescale_q(ost.PrimingDelayUs, AV_TIME_BASE_Q, ost.Stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += delay;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += delay;
    }
}

namespace {

// Everything the encoder has ready after a picture (or at its end), written
// to the stream; frameSize is the size of the last packet, 0 for none.
void WriteVideoPackets(TCustomFFmpeg& engine, TOutputStreamEntry& ost, int& frameSize)
{
    AVCodecContext* enc = ost.Encoder;
    if (!ost.EncodedPacket)
        ost.EncodedPacket.reset(lib::av_packet_alloc());
    AVPacket* packet = ost.EncodedPacket.get();
    if (!packet)
        throw FFMpegException("av_malloc fail");
    int received = 0;
    while ((received = lib::avcodec_receive_packet(enc, packet)) >= 0) {
        frameSize = packet->size;
        engine.VideoSize += packet->size;
        packet->stream_index = ost.StreamIndex;
        TimeVideoPacket(ost, packet);
        engine.WritePacket(ost, packet);
        lib::av_packet_unref(packet);
        if (ost.PassLogFile && enc->stats_out)
            lib::my_fprintf(ost.PassLogFile.get(), "%s", enc->stats_out);
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        throw FFMpegException("Video encoding failed");
}

// Upright, as the display matrix asks; the turned picture is the engine's
// own, so hooks may draw into it.
void TurnUpright(TInputStreamEntry& ist, AVFrame* picture)
{
    if (ist.Turner && !ist.Turner->Turn(picture))
        throw FFMpegException(FormatText("Input stream #%d.%d: turning a picture failed", ist.FileIndex, ist.StreamIndex));
}

} // namespace

bool TCustomFFmpeg::PrepareVideoPicture(TInputStreamEntry& ist, AVFrame* picture)
{
    ConformToSetupShape(*this, ist, picture);
    ++HookFrameCount;
    if (!CustomHookCallback && UsingVhook)
        DecideHookAction(ist.Pts);
    if (DoDeinterlace) {
        if (!ist.Deinterlacer) {
            ist.Deinterlacer = std::make_unique<TDeinterlacer>();
            ist.Deinterlacer->Open(*picture);
        }
        picture->pts = ist.Pts;
        const int result = ist.Deinterlacer->Filter(picture);
        if (result == 0)
            return false;
        if (result < 0)
            Log(0, "Deinterlacing failed.");
        else
            ist.Pts = picture->pts;
    } else if (!ist.Turner && HooksActive(*this) && !CopyToHookPicture(*this, picture)) {
        Log(0, "hook buf malloc error.");
        return true;
    }
    TurnUpright(ist, picture);
    RunPictureHooks(*this, ist, picture);
    return true;
}

bool TCustomFFmpeg::TakeHeldVideoPicture(TInputStreamEntry& ist, AVFrame* picture)
{
    if (!ist.Deinterlacer || !ist.Deinterlacer->Drain(picture))
        return false;
    ist.Pts = picture->pts;
    TurnUpright(ist, picture);
    RunPictureHooks(*this, ist, picture);
    return true;
}

void TCustomFFmpeg::EncodeVideoFrame(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist)
{
    frameSize = 0;
    const int64_t pts = PlacedTime(*this, ost);
    if (ost.HeldPicture) {
        // The held picture was true if the stream goes on after it; a muxer
        // that put a few pictures at wrong times falls back to its line.
        if (pts >= ost.HeldPts)
            SyncAndSend(ost, frameSize, ost.HeldPicture.get(), ist, ost.HeldPts);
        else
            CountRepeats(*this, 0, 0);
        ost.HeldPicture.reset();
    }
    const bool jumpsAhead = ost.FrameNumber > 0 && ost.LastPicture && VideoSyncOn(*this, ost.Encoder->time_base)
        && VideoSyncMethod != 2 && Position(*this, ost, pts) - static_cast<double>(ost.SyncPos) > 2 * FrameDuration(ost) + 1;
    if (jumpsAhead) {
        ost.HeldPicture.reset(lib::av_frame_alloc());
        if (!ost.HeldPicture || lib::av_frame_ref(ost.HeldPicture.get(), picture) < 0)
            throw FFMpegException("av_malloc fail");
        ost.HeldPts = pts;
        return;
    }
    SyncAndSend(ost, frameSize, picture, ist, pts);
}

void TCustomFFmpeg::SendHeldPicture(TOutputStreamEntry& ost, TInputStreamEntry& ist)
{
    if (!ost.HeldPicture)
        return;
    int frameSize = 0;
    SyncAndSend(ost, frameSize, ost.HeldPicture.get(), ist, ost.HeldPts);
    ost.HeldPicture.reset();
}

void TCustomFFmpeg::SyncAndSend(
    TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist, int64_t pts)
{
    int64_t fill = 0;
    const int n = SyncFrameCount(*this, ost, pts, fill);
    if (fill > 0)
        SendPicture(ost, frameSize, ost.LastPicture.get(), ist, fill);
    if (!ost.LastPicture)
        ost.LastPicture.reset(lib::av_frame_alloc());
    if (picture != ost.LastPicture.get()) {
        lib::av_frame_unref(ost.LastPicture.get());
        if (!ost.LastPicture || lib::av_frame_ref(ost.LastPicture.get(), picture) < 0)
            throw FFMpegException("av_malloc fail");
    }
    SendPicture(ost, frameSize, ost.LastPicture.get(), ist, n);
}

void TCustomFFmpeg::SendPicture(
    TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, TInputStreamEntry& ist, int64_t count)
{
    const int64_t n = std::min<int64_t>(count, MaxFrames[0] - ost.FrameNumber);
    if (n <= 0)
        return;
    if (const char* failure = FormatFailure(*this, ost, picture)) {
        if (ExitOnError)
            throw FFMpegException(failure);
        Log(0, failure);
        return;
    }
    TPictureJob job {ost.SyncPos, n, ist.Quality, HookFrameCount};
    if (ost.Stage) {
        job.Count = FramesToSend(*this, ost, n);
        if (job.Count > 0)
            ost.Stage->Push(picture, job);
    } else {
        job.Count = EncodePicture(ost, frameSize, picture, job);
    }
    ost.SyncPos += job.Count;
    ost.FrameNumber += static_cast<int>(job.Count);
}

int64_t TCustomFFmpeg::EncodePicture(TOutputStreamEntry& ost, int& frameSize, AVFrame* picture, const TPictureJob& job)
{
    AVFrame* frame = FormatPicture(*this, ost, picture);
    SetPictureCoding(*this, frame, picture, ost, job.Quality);
    int64_t sent = 0;
    for (; sent < job.Count && !StopRequested; ++sent) {
        const int64_t position = job.FirstPos + sent;
        const int64_t sinceStart = SinceStart(ost, position);
        if (PastRecordingTime(*this, sinceStart))
            break;
        frame->pts = position;
        if (lib::avcodec_send_frame(ost.Encoder, frame) < 0)
            throw FFMpegException("Video encoding failed");
        if (PreviewFlags != 0)
            PreviewFrame(PictureOf(*frame), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                sinceStart, job.FrameNumber);
        WriteVideoPackets(*this, ost, frameSize);
    }
    lib::av_frame_unref(ost.EncoderFrame.get());
    return sent;
}

void TCustomFFmpeg::WriteVideoStats(TOutputStreamEntry& ost, int frameSize)
{
    if (!VstatsFile) {
        VstatsFile = lib::my_fopen(VstatsFileName.c_str(), "w");
        if (!VstatsFile)
            throw FFMpegException("fopen fail: " + VstatsFileName);
    }
    const AVCodecContext* enc = ost.Encoder;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    lib::my_fprintf(VstatsFile, "frame= %5d q= %2.1f ", ost.FrameNumber,
        static_cast<double>(ost.Quality) / FF_QP2LAMBDA);
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        lib::my_fprintf(VstatsFile, "PSNR= %6.2f ",
            -10.0 * std::log10(static_cast<double>(ost.Errors[0]) / (enc->width * enc->height * 255.0 * 255.0)));
    lib::my_fprintf(VstatsFile, "f_size= %6d ", frameSize);
    const double timeBase = av_q2d(enc->time_base);
    const double t = std::max(static_cast<double>(ost.SyncPos) * timeBase, 0.01);
    lib::my_fprintf(VstatsFile, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
        static_cast<double>(VideoSize) / 1024, t, frameSize * 8 / timeBase / 1000,
        static_cast<double>(VideoSize) * 8 / t / 1000);
    lib::my_fprintf(VstatsFile, "type= %c\n", lib::av_get_picture_type_char(static_cast<AVPictureType>(ost.PictType)));
}

} // namespace vidmorph
