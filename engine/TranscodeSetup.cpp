// The first half of a run: which input stream feeds each output stream, how
// each output codec is prepared, the codecs opened and the headers written.
#include "engine/FFmpeg.h"

#include "binding/LibAV.h"
#include "binding/Rational.h"
#include "engine/ContainerNeeds.h"
#include "engine/PassStats.h"
#include "engine/PictureOps.h"
#include "engine/StreamKind.h"
#include "engine/TranscodeTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vidmorph {

namespace {

AVMediaType MediaType(const AVStream* stream)
{
    return stream->codecpar->codec_type;
}

// Whether the input stream can be chosen, unasked, as the source of an
// output stream of the type.
bool CanFeed(const AVStream* stream, AVMediaType type)
{
    return MediaType(stream) == type && (type != AVMEDIA_TYPE_VIDEO || IsMovingVideo(stream));
}

void DumpOutputFile(TCustomFFmpeg& engine, int file)
{
    AVFormatContext* oc = engine.OutputFiles[file].get();
    lib::av_dump_format(oc, file, oc->url, 1);
}

// The frame duration of a video stream from the frame rate the container
// and the codec suggest.
int64_t GuessFrameDurationUs(AVFormatContext* ic, AVStream* stream)
{
    if (MediaType(stream) != AVMEDIA_TYPE_VIDEO)
        return 0;
    const AVRational rate = lib::av_guess_frame_rate(ic, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return lib::av_rescale(AV_TIME_BASE, rate.den, rate.num);
}

void BuildInputTables(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    tables.InputFiles.resize(engine.InputFileCount);
    int streamCount = 0;
    for (int file = 0; file < engine.InputFileCount; ++file) {
        tables.InputFiles[file].FirstStream = streamCount;
        tables.InputFiles[file].StreamCount = static_cast<int>(engine.InputFiles[file]->nb_streams);
        if (AVIOContext* pb = engine.InputFiles[file]->pb)
            tables.InputFiles[file].SizeAtStart = lib::avio_size(pb);
        tables.InputFiles[file].ContentUs = ContentDurationUs(engine.InputFiles[file].get(), engine.DiscontinuityUs());
        tables.InputFiles[file].SeekUs = engine.InputSeekUs[file];
        streamCount += tables.InputFiles[file].StreamCount;
    }
    tables.InputStreams.resize(streamCount);
    for (int file = 0; file < engine.InputFileCount; ++file) {
        AVFormatContext* ic = engine.InputFiles[file].get();
        for (int k = 0; k < tables.InputFiles[file].StreamCount; ++k) {
            TInputStreamEntry& ist = tables.InputStreams[tables.InputFiles[file].FirstStream + k];
            ist.FileIndex = file;
            ist.StreamIndex = k;
            ist.Stream = ic->streams[k];
            ist.Decoder = k < MaxStreams ? engine.InputCodecContexts[file][k].get() : nullptr;
            ist.FrameDurationUs = GuessFrameDurationUs(ic, ist.Stream);
            ist.RateEmu = engine.InputRateEmu[file] && MediaType(ist.Stream) == AVMEDIA_TYPE_VIDEO;
            if (ist.RateEmu) {
                ist.StartClock = lib::av_gettime();
                ist.FrameCount = 0;
            }
        }
    }
}

int CountOutputStreams(TCustomFFmpeg& engine)
{
    int count = 0;
    for (int file = 0; file < engine.OutputFileCount; ++file) {
        const int streams = static_cast<int>(engine.OutputFiles[file]->nb_streams);
        if (streams == 0)
            throw FFMpegException("Output file does not contain any stream");
        count += streams;
    }
    return count;
}

void CheckStreamMaps(TCustomFFmpeg& engine, const TTranscodeTables& tables, int outputStreamCount)
{
    if (engine.StreamMapCount > 0 && engine.StreamMapCount != outputStreamCount)
        throw FFMpegException("Number of stream maps must match number of output streams");
    const auto exists = [&](int file, int stream) {
        return file >= 0 && file < engine.InputFileCount && stream >= 0
            && stream < tables.InputFiles[file].StreamCount;
    };
    for (int i = 0; i < engine.StreamMapCount; ++i) {
        const TStreamMap& map = engine.StreamMaps[i];
        if (!exists(map.FileIndex, map.StreamIndex))
            throw FFMpegException(FormatText("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
        if (!exists(map.SyncFileIndex, map.SyncStreamIndex))
            throw FFMpegException(
                FormatText("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
    }
}

// The input stream of the selected program that still has nothing to feed.
int FindProgramSource(TCustomFFmpeg& engine, const TTranscodeTables& tables, AVMediaType type)
{
    for (int file = 0; file < engine.InputFileCount; ++file) {
        const AVFormatContext* ic = engine.InputFiles[file].get();
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            const AVProgram* program = ic->programs[p];
            if (program->id != engine.ProgramId)
                continue;
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
                const int index = tables.InputFiles[file].FirstStream + static_cast<int>(program->stream_index[k]);
                const TInputStreamEntry& ist = tables.InputStreams[index];
                if (ist.Discard && CanFeed(ist.Stream, type))
                    return index;
            }
        }
    }
    return -1;
}

// The first unused input stream of the type, else the last one of the type,
// used or not: one input stream may feed several outputs.
int FindFirstSource(const TTranscodeTables& tables, AVMediaType type)
{
    int last = -1;
    for (int index = 0; index < static_cast<int>(tables.InputStreams.size()); ++index) {
        const TInputStreamEntry& ist = tables.InputStreams[index];
        if (!CanFeed(ist.Stream, type))
            continue;
        if (ist.Discard)
            return index;
        last = index;
    }
    return last;
}

// An audio output stream made for a muxer that needs one, when no input has
// audio: it follows the first video input stream and carries silence.
int StartSilence(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const TTranscodeTables& tables)
{
    if (MediaType(ost.Stream) != AVMEDIA_TYPE_AUDIO || FindFirstSource(tables, AVMEDIA_TYPE_AUDIO) >= 0)
        return -1;
    const int video = FindFirstSource(tables, AVMEDIA_TYPE_VIDEO);
    if (video < 0)
        return -1;
    ost.Silence = std::make_unique<TSilenceSource>();
    engine.Log(1, FormatText("Output stream #%d.%d: no input has audio, the %s format needs it: silence as long "
                             "as the video",
                      ost.FileIndex, ost.StreamIndex, ost.File->oformat->name));
    return video;
}

void ChooseSources(TCustomFFmpeg& engine, TTranscodeTables& tables, int outputStreamCount)
{
    tables.OutputStreams.resize(outputStreamCount);
    int n = 0;
    for (int file = 0; file < engine.OutputFileCount; ++file) {
        AVFormatContext* oc = engine.OutputFiles[file].get();
        for (int k = 0; k < static_cast<int>(oc->nb_streams); ++k, ++n) {
            TOutputStreamEntry& ost = tables.OutputStreams[n];
            ost.FileIndex = file;
            ost.StreamIndex = k;
            ost.File = oc;
            ost.Stream = oc->streams[k];
            ost.Encoder = engine.OutputCodecContexts[file][k].get();
            ost.StreamCopy = engine.OutputStreamCopy[file][k];
            const AVMediaType type = MediaType(ost.Stream);
            if (engine.StreamMapCount == 0) {
                int source = engine.ProgramId != 0 ? FindProgramSource(engine, tables, type)
                                                    : FindFirstSource(tables, type);
                if (source < 0)
                    source = StartSilence(engine, ost, tables);
                if (source < 0) {
                    DumpOutputFile(engine, file);
                    throw FFMpegException(
                        FormatText("Could not find input stream matching output stream #%d.%d", file, k));
                }
                ost.SourceIndex = source;
                ost.SyncSource = &tables.InputStreams[source];
            } else {
                const TStreamMap& map = engine.StreamMaps[n];
                ost.SourceIndex = tables.InputFiles[map.FileIndex].FirstStream + map.StreamIndex;
                if (MediaType(tables.InputStreams[ost.SourceIndex].Stream) != type) {
                    DumpOutputFile(engine, file);
                    throw FFMpegException(FormatText("Codec type mismatch for mapping #%d.%d -> #%d.%d",
                        map.FileIndex, map.StreamIndex, file, k));
                }
                ost.SyncSource
                    = &tables.InputStreams[tables.InputFiles[map.SyncFileIndex].FirstStream + map.SyncStreamIndex];
            }
            tables.InputStreams[ost.SourceIndex].Discard = false;
        }
    }
}

void CopyLanguageAndDisposition(TOutputStreamEntry& ost, const TInputStreamEntry& ist)
{
    const AVDictionaryEntry* language = lib::av_dict_get(ost.Stream->metadata, "language", nullptr, 0);
    const AVDictionaryEntry* source = lib::av_dict_get(ist.Stream->metadata, "language", nullptr, 0);
    if ((!language || !*language->value) && source)
        lib::av_dict_set(&ost.Stream->metadata, "language", std::string(source->value).substr(0, 3).c_str(), 0);
    ost.Stream->disposition = ist.Stream->disposition;
}

// The tag of the source when the muxer's tag table gives it to the same
// codec, or knows neither; otherwise the muxer chooses. A tag of another
// container's numbering may name another codec here (an MPEG-TS stream type
// 2, MPEG-2 video, is the Microsoft ADPCM of a Matroska file's table), which
// the muxer refuses.
uint32_t CopiedCodecTag(const AVOutputFormat* format, const AVCodecParameters* source)
{
    if (!format->codec_tag)
        return source->codec_tag;
    const AVCodecID tagged = lib::av_codec_get_id(format->codec_tag, source->codec_tag);
    if (tagged == source->codec_id
        || (tagged == AV_CODEC_ID_NONE && lib::av_codec_get_tag(format->codec_tag, source->codec_id) == 0))
        return source->codec_tag;
    return 0;
}

// What the old decoder context called its time base: one frame or one
// sample.
AVRational DecoderTimeBase(const TInputStreamEntry& ist)
{
    const AVCodecParameters* par = ist.Stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0)
        return av_make_q(1, par->sample_rate);
    if (ist.FrameDurationUs > 0)
        return av_make_q(static_cast<int>(ist.FrameDurationUs), AV_TIME_BASE);
    return ist.Stream->time_base;
}

AVRational CopyTimeBase(const TInputStreamEntry& ist)
{
    const AVRational s = ist.Stream->time_base;
    const AVRational c = DecoderTimeBase(ist);
    if (RationalCompare(s, c) >= 0)
        return s;
    if (av_q2d(s) < 0.001)
        return c;
    return s;
}

void PrepareStreamCopy(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const TInputStreamEntry& ist)
{
    AVCodecParameters* par = ost.Stream->codecpar;
    const AVCodecParameters* source = ist.Stream->codecpar;
    const uint32_t ownTag = ost.Encoder ? ost.Encoder->codec_tag : 0;
    const AVRational sampleAspect = par->sample_aspect_ratio;
    // The muxer would refuse the header with a bare "Invalid argument".
    if (lib::avformat_query_codec(ost.File->oformat, source->codec_id, FF_COMPLIANCE_NORMAL) == 0)
        throw FFMpegException(FormatText("The %s stream (%s) cannot be copied into a %s file without converting it",
            lib::av_get_media_type_string(source->codec_type), lib::avcodec_get_name(source->codec_id),
            ost.File->oformat->name));
    ost.CopiedPacket.reset(lib::av_packet_alloc());
    if (!ost.CopiedPacket || lib::avcodec_parameters_copy(par, source) < 0)
        throw FFMpegException("av_mallocz fail");
    par->codec_tag = ownTag != 0 ? ownTag : CopiedCodecTag(ost.File->oformat, source);
    ost.CopiedTimes.Configure(par->video_delay > 0, !(ost.File->oformat->flags & AVFMT_TS_NONSTRICT),
        source->codec_type == AVMEDIA_TYPE_AUDIO);
    const AVRational timeBase = CopyTimeBase(ist);
    ost.Stream->time_base = timeBase;
    ost.CodecTimeBase = timeBase;
    if (ost.Encoder)
        ost.Encoder->time_base = timeBase;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if (engine.AudioVolume != 256)
            throw FFMpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
        if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        if (engine.CustomHookCallback)
            throw FFMpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (engine.UsingVhook)
            throw FFMpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (engine.PreviewFlags != 0)
            throw FFMpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
        if (sampleAspect.num != 0)
            par->sample_aspect_ratio = ost.Stream->sample_aspect_ratio = sampleAspect;
        if (!CopyDisplayMatrix(ist.Stream, ost.Stream))
            throw FFMpegException("av_malloc fail");
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw FFMpegException("invalid codec_type of output stream");
    }
}

FramePtr AllocatePicture(const AVCodecContext* enc, const char* failure)
{
    FramePtr picture(lib::av_frame_alloc());
    if (!picture)
        throw FFMpegException(failure);
    picture->format = enc->pix_fmt;
    picture->width = enc->width;
    picture->height = enc->height;
    if (lib::av_frame_get_buffer(picture.get(), 0) < 0)
        throw FFMpegException(failure);
    return picture;
}

// The scaler and the filter graph are made for the size and pixel format
// the stream declares; the libraries abort on an unknown one, which a file
// cut short before its first picture has.
void CheckDecodedShape(TInputStreamEntry& ist)
{
    const AVCodecContext* dec = ist.Decoder;
    const char* formatName = lib::av_get_pix_fmt_name(dec->pix_fmt);
    if (!formatName || !PictureSizeUsable(dec->width, dec->height))
        throw FFMpegException(FormatText("Input stream #%d.%d has an unknown picture size or pixel format (%dx%d, %s): "
                                         "the file may be damaged or incomplete",
            ist.FileIndex, ist.StreamIndex, dec->width, dec->height, formatName ? formatName : "none"));
    ist.SetupWidth = dec->width;
    ist.SetupHeight = dec->height;
    ist.SetupFormat = dec->pix_fmt;
}

// The outputs take the pictures upright: the turn the display matrix asks
// for is made once per input stream, before any output's scaler or filters,
// which are made for the turned shape.
void SetUpTurn(TInputStreamEntry& ist)
{
    const AVCodecContext* dec = ist.Decoder;
    ist.PictureWidth = dec->width;
    ist.PictureHeight = dec->height;
    ist.PictureFormat = dec->pix_fmt;
    ist.PictureAspect = dec->sample_aspect_ratio;
    const int degrees = DisplayTurn(ist.Stream);
    if (degrees == 0)
        return;
    if (!ist.Turner) {
        ist.Turner = std::make_unique<TPictureTurner>();
        if (!ist.Turner->Open(dec->width, dec->height, dec->pix_fmt, dec->sample_aspect_ratio, degrees))
            throw FFMpegException(FormatText("Input stream #%d.%d cannot be turned by %d degrees as its display "
                                             "matrix asks",
                ist.FileIndex, ist.StreamIndex, degrees));
    }
    ist.PictureWidth = ist.Turner->Width();
    ist.PictureHeight = ist.Turner->Height();
    ist.PictureFormat = ist.Turner->Format();
    if (TurnsSideways(degrees))
        ist.PictureAspect = AVRational {dec->sample_aspect_ratio.den, dec->sample_aspect_ratio.num};
}

// The stream's scaler: the largest step of the picture path outside the
// codecs, so it works in slices on as many threads as the codecs get (0: as
// many as cores). Null when the scaler refuses the shapes.
SwsContext* MakeScaler(const TCustomFFmpeg& engine, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
    AVPixelFormat dstFormat)
{
    SwsContextPtr scaler(lib::sws_alloc_context());
    if (!scaler)
        return nullptr;
    const std::pair<const char*, int64_t> settings[] = {{"srcw", srcW}, {"srch", srcH}, {"src_format", srcFormat},
        {"dstw", dstW}, {"dsth", dstH}, {"dst_format", dstFormat}, {"sws_flags", engine.SwsFlags},
        {"threads", engine.CodecThreadCount}};
    for (const auto& [name, value] : settings) {
        if (lib::av_opt_set_int(scaler.get(), name, value, 0) < 0)
            return nullptr;
    }
    if (lib::sws_init_context(scaler.get(), nullptr, nullptr) < 0)
        return nullptr;
    return scaler.release();
}

void PrepareVideoEncoding(TCustomFFmpeg& engine, TOutputStreamEntry& ost, TInputStreamEntry& ist)
{
    CheckDecodedShape(ist);
    SetUpTurn(ist);
    const AVCodecContext* enc = ost.Encoder;
    const int width = ist.PictureWidth;
    const int height = ist.PictureHeight;
    ost.VideoCrop = engine.CropTop + engine.CropBottom + engine.CropLeft + engine.CropRight != 0;
    ost.VideoPad = engine.PadTop + engine.PadBottom + engine.PadLeft + engine.PadRight != 0;
    ost.VideoResample
        = !(width + engine.PadLeft + engine.PadRight - engine.CropLeft - engine.CropRight == enc->width
            && height + engine.PadTop + engine.PadBottom - engine.CropTop - engine.CropBottom == enc->height
            && enc->pix_fmt == ist.PictureFormat);
    if (ost.VideoCrop) {
        ost.TopBand = engine.CropTop;
        ost.LeftBand = engine.CropLeft;
    }
    if (ost.VideoPad) {
        ost.PadTop = engine.PadTop;
        ost.PadBottom = engine.PadBottom;
        ost.PadLeft = engine.PadLeft;
        ost.PadRight = engine.PadRight;
        if (!ost.VideoResample)
            ost.TempPicture = AllocatePicture(enc, "avpicture_alloc fail");
    }
    if (ost.VideoResample) {
        ost.TempPicture = AllocatePicture(enc, "Cannot allocate temp picture, check pix fmt");
        int64_t flags = engine.SwsFlags;
        if (engine.ScalerOptContext)
            lib::av_opt_get_int(engine.ScalerOptContext.get(), "sws_flags", 0, &flags);
        engine.SwsFlags = static_cast<int>(flags);
        ost.ScaleContext.reset(MakeScaler(engine, width - engine.CropLeft - engine.CropRight,
            height - engine.CropTop - engine.CropBottom, ist.PictureFormat,
            enc->width - engine.PadLeft - engine.PadRight, enc->height - engine.PadTop - engine.PadBottom,
            enc->pix_fmt));
        if (!ost.ScaleContext)
            throw FFMpegException("Cannot get resampling context");
        ost.ScaleSource.reset(lib::av_frame_alloc());
        ost.ScaleTarget.reset(lib::av_frame_alloc());
        if (!ost.ScaleSource || !ost.ScaleTarget)
            throw FFMpegException("av_malloc fail");
        ost.ResampleHeight = engine.UseVideoFilters ? height : height - engine.CropTop - engine.CropBottom;
    }
    ost.EncodingNeeded = true;
    ist.DecodingNeeded = true;
    engine.LastError.clear();
    if (engine.UseVideoFilters && !engine.ConfigureVideoFilters(ist, ost))
        throw FFMpegException(engine.LastError.empty() ? std::string("Error opening filters!")
                                                       : "Error opening filters: " + engine.LastError);
}

// The resamplers are made for the format, rate and channels the stream
// declares, which a file cut short may not tell.
void CheckDecodedSamples(const TInputStreamEntry& ist)
{
    const AVCodecContext* dec = ist.Decoder;
    const char* formatName = lib::av_get_sample_fmt_name(dec->sample_fmt);
    if (!formatName || dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0)
        throw FFMpegException(FormatText("Input stream #%d.%d has an unknown sample format, rate or channel count "
                                         "(%s, %d Hz, %d channels): the file may be damaged or incomplete",
            ist.FileIndex, ist.StreamIndex, formatName ? formatName : "none", dec->sample_rate,
            dec->ch_layout.nb_channels));
}

void PrepareEncoding(TCustomFFmpeg& engine, TOutputStreamEntry& ost, TInputStreamEntry& ist)
{
    // The engine keeps decoder contexts for the first MaxStreams streams of
    // a file only; a later stream can be copied but not decoded.
    if (!ist.Decoder)
        throw FFMpegException(FormatText("No decoder for input stream #%d.%d: only the first %d streams of a file "
                                         "can be decoded",
            ist.FileIndex, ist.StreamIndex, MaxStreams));
    switch (MediaType(ost.Stream)) {
    case AVMEDIA_TYPE_AUDIO:
        CheckDecodedSamples(ist);
        ost.Fifo.reset(lib::av_audio_fifo_alloc(ost.Encoder->sample_fmt, ost.Encoder->ch_layout.nb_channels, 1024));
        ost.EncoderFrame.reset(lib::av_frame_alloc());
        if (!ost.Fifo || !ost.EncoderFrame)
            throw FFMpegException("av_fifo_init fail");
        ost.FormatPair = -6;
        ost.AudioResample = ost.Encoder->sample_rate != ist.Decoder->sample_rate || engine.AudioSyncMethod > 1;
        ist.DecodingNeeded = true;
        ost.EncodingNeeded = true;
        break;
    case AVMEDIA_TYPE_VIDEO:
        ost.EncoderFrame.reset(lib::av_frame_alloc());
        if (!ost.EncoderFrame)
            throw FFMpegException("av_mallocz fail");
        PrepareVideoEncoding(engine, ost, ist);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        // Today's encoders refuse to open without a time base; subtitle
        // packets are timed from the input packets, so the source's serves.
        if (ost.Encoder->time_base.num <= 0 || ost.Encoder->time_base.den <= 0)
            ost.Encoder->time_base = ist.Stream->time_base;
        ost.EncodingNeeded = true;
        ist.DecodingNeeded = true;
        break;
    default:
        throw FFMpegException("invalid codec_type of output stream");
    }
}

void OpenPassLog(TCustomFFmpeg& engine, TOutputStreamEntry& ost, int n)
{
    const int flags = ost.Encoder->flags;
    if (!ost.EncodingNeeded || !(flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        return;
    std::string name = engine.PassLogFileName.empty() ? std::string("ffmpeg2pass") : engine.PassLogFileName;
    name = (name + "-" + std::to_string(n) + ".log").substr(0, 1023);
    // libx264 neither fills stats_out nor reads stats_in: it keeps its own
    // statistics file, here under the same name.
    if (ost.Encoder->codec && std::strcmp(ost.Encoder->codec->name, "libx264") == 0) {
        lib::av_opt_set(ost.Encoder->priv_data, "stats", name.c_str(), 0);
        return;
    }
    if (flags & AV_CODEC_FLAG_PASS1) {
        ost.PassLogFile.reset(lib::my_fopen(name.c_str(), "w"));
        if (!ost.PassLogFile)
            throw FFMpegException("creat file fail: " + name);
        return;
    }
    BridgeFilePtr file(lib::my_fopen(name.c_str(), "r"));
    if (!file)
        throw FFMpegException("creat open fail: " + name);
    lib::my_fseek(file.get(), 0, SEEK_END);
    const long size = std::max(0L, lib::my_ftell(file.get()));
    lib::my_fseek(file.get(), 0, SEEK_SET);
    ost.PassStats.reset(static_cast<char*>(lib::av_malloc(size + 1)));
    if (!ost.PassStats)
        throw FFMpegException("Could not allocate log buffer");
    const size_t read = lib::my_fread(ost.PassStats.get(), 1, size, file.get());
    ost.PassStats.get()[read] = 0;
}

// A process that judged its task to copy every stream loaded only the
// libraries a copy needs: a stream to encode after all must fail the task
// with a reason, not call into a library that is not there. Subtitles are
// decoded and encoded by the codec library alone, which a copy loads too.
void RequireEncodingLibraries(const TOutputStreamEntry& ost)
{
    const bool subtitles = MediaType(ost.Stream) == AVMEDIA_TYPE_SUBTITLE;
    const bool encodes = ost.Silence || !(ost.StreamCopy || !ost.Encoder || subtitles);
    if (encodes && !FullLibAVLoaded())
        throw FFMpegException("Output stream #" + std::to_string(ost.FileIndex) + "." + std::to_string(ost.StreamIndex)
            + " needs an encoder, but only the libraries for copying streams are loaded");
}

void PrepareOutputStreams(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    for (int n = 0; n < static_cast<int>(tables.OutputStreams.size()); ++n) {
        TOutputStreamEntry& ost = tables.OutputStreams[n];
        TInputStreamEntry& ist = tables.InputStreams[ost.SourceIndex];
        RequireEncodingLibraries(ost);
        if (ost.Silence) {
            PrepareSilence(ost);
            ist.DecodingNeeded = true; // its pictures pace the silence
            continue;
        }
        CopyLanguageAndDisposition(ost, ist);
        if (ost.StreamCopy || !ost.Encoder)
            PrepareStreamCopy(engine, ost, ist);
        else
            PrepareEncoding(engine, ost, ist);
        OpenPassLog(engine, ost, n);
        // The bit buffer holds encoded pictures: a copied stream's packets
        // never pass through it, and a remux needs no more than the default.
        if (MediaType(ost.Stream) == AVMEDIA_TYPE_VIDEO && ost.EncodingNeeded) {
            const int width = ost.Encoder->width;
            const int height = ost.Encoder->height;
            if (PictureSizeUsable(width, height))
                engine.BitBufferSize = std::max(engine.BitBufferSize, 4 * width * height);
        }
    }
}

void LogStreamMapping(TCustomFFmpeg& engine, const TTranscodeTables& tables)
{
    if (engine.Verbose < 0 || !engine.LogCallback)
        return;
    engine.Log(1, "Stream mapping:");
    for (const TOutputStreamEntry& ost : tables.OutputStreams) {
        const TInputStreamEntry& source = tables.InputStreams[ost.SourceIndex];
        engine.Log(1, FormatText("  Stream #%d.%d -> #%d.%d", source.FileIndex, source.StreamIndex, ost.FileIndex,
                          ost.StreamIndex));
        if (ost.SyncSource != &source)
            engine.Log(1, FormatText(" [sync #%d.%d]", ost.SyncSource->FileIndex, ost.SyncSource->StreamIndex));
    }
}

void CopySubtitleHeader(AVCodecContext* enc, const AVCodecContext* dec)
{
    // The encoder context frees the header with itself.
    enc->subtitle_header = static_cast<uint8_t*>(lib::av_mallocz(dec->subtitle_header_size + 1));
    if (!enc->subtitle_header)
        throw FFMpegException("av_malloc fail");
    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    enc->subtitle_header_size = dec->subtitle_header_size;
}

// A second pass whose bit rate cannot hold the pictures of the first makes
// the rate control of the MPEG video encoders fail to open, and the 5.1
// library then frees its rate equation twice and aborts the process: such a
// bit rate is refused before the encoder opens. The margin covers what the
// estimate leaves out (buffer stuffing).
void CheckPassTwoBitRate(const TOutputStreamEntry& ost)
{
    const AVCodecContext* enc = ost.Encoder;
    if (!(enc->flags & AV_CODEC_FLAG_PASS2))
        return;
    const std::optional<double> least = LeastPassTwoBitRate(enc->stats_in, *enc);
    constexpr double margin = 1.05;
    if (least && static_cast<double>(enc->bit_rate) < *least * margin)
        throw FFMpegException(FormatText("Video bit rate %lld kb/s is too low for the second pass of output stream "
                                         "#%d.%d: its first pass needs at least %lld kb/s",
            static_cast<long long>(enc->bit_rate / 1000), ost.FileIndex, ost.StreamIndex,
            static_cast<long long>(std::ceil(*least * margin / 1000))));
}

void OpenEncoders(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded)
            continue;
        AVCodecContext* enc = ost.Encoder;
        const AVCodec* codec = enc->codec ? enc->codec : lib::avcodec_find_encoder(enc->codec_id);
        if (!codec)
            throw FFMpegException(
                FormatText("Unsupported codec for output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
        const AVCodecContext* dec = tables.InputStreams[ost.SourceIndex].Decoder;
        if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE && dec->subtitle_header && !enc->subtitle_header)
            CopySubtitleHeader(enc, dec);
        const bool videoHeaderChosen = MediaType(ost.Stream) == AVMEDIA_TYPE_VIDEO && engine.VideoGlobalHeader != 0;
        if ((ost.File->oformat->flags & AVFMT_GLOBALHEADER) && !videoHeaderChosen)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        {
            std::lock_guard lock(CodecLock);
            // Registered before opening: a failed open is closed with the
            // rest, and the registry owns the pass 2 statistics from here.
            enc->stats_in = ost.PassStats.release();
            enc->thread_count = engine.CodecThreadCount;
            engine.OpenedEncoders.push_front(enc);
            CheckPassTwoBitRate(ost);
            if (lib::avcodec_open2(enc, codec, nullptr) < 0)
                throw FFMpegException(FormatText("Error while opening codec for output stream #%d.%d - maybe "
                                                 "incorrect parameters such as bit_rate, rate, width or height",
                    ost.FileIndex, ost.StreamIndex));
        }
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO)
            ost.LeadInSamples = SoundLeadIn(enc);
        engine.ExtraSize += enc->extradata_size;
        lib::avcodec_parameters_from_context(ost.Stream->codecpar, enc);
        ost.Stream->time_base = enc->time_base;
        ost.CodecTimeBase = enc->time_base;
    }
}

// A muxer that cannot store times below 0 gets each sound from its encoder's
// priming on, written from time 0 (see TimeAudioPacket): the pictures of
// that file start as much later, so that sound and pictures keep their
// distance. Only where a picture stream may start late.
void DelayPicturesBySoundPriming(TTranscodeTables& tables)
{
    for (TOutputStreamEntry& video : tables.OutputStreams) {
        const AVOutputFormat* format = video.File->oformat;
        if (!video.EncodingNeeded || MediaType(video.Stream) != AVMEDIA_TYPE_VIDEO
            || (format->flags & AVFMT_TS_NEGATIVE) || !StartsStreamsLate(format))
            continue;
        for (const TOutputStreamEntry& audio : tables.OutputStreams) {
            const AVCodecContext* enc = audio.Encoder;
            if (audio.File != video.File || !audio.EncodingNeeded || MediaType(audio.Stream) != AVMEDIA_TYPE_AUDIO
                || enc->sample_rate <= 0)
                continue;
            video.PrimingDelayUs = std::max(video.PrimingDelayUs,
                lib::av_rescale_q(enc->initial_padding + audio.LeadInSamples, AVRational {1, enc->sample_rate},
                    AV_TIME_BASE_Q));
        }
    }
}

void OpenDecoders(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    for (TInputStreamEntry& ist : tables.InputStreams) {
        if (!ist.DecodingNeeded)
            continue;
        AVCodecContext* dec = ist.Decoder;
        const AVCodec* codec = dec ? lib::avcodec_find_decoder(dec->codec_id) : nullptr;
        if (!codec)
            throw FFMpegException(FormatText("Unsupported codec (id=%d) for input stream #%d.%d",
                dec ? static_cast<int>(dec->codec_id) : 0, ist.FileIndex, ist.StreamIndex));
        dec->pkt_timebase = ist.Stream->time_base;
        dec->thread_count = engine.CodecThreadCount;
        std::lock_guard lock(CodecLock);
        engine.OpenedDecoders.push_front(dec);
        if (lib::avcodec_open2(dec, codec, nullptr) < 0)
            throw FFMpegException(
                FormatText("Error while opening codec for input stream #%d.%d", ist.FileIndex, ist.StreamIndex));
    }
}

void CopyMetaData(TCustomFFmpeg& engine)
{
    // The old fixed fields under their names in today's tag dictionaries.
    static constexpr const char* keys[] = {"title", "artist", "copyright", "comment", "album", "date", "track", "genre"};
    for (int i = 0; i < engine.MetaDataMapCount; ++i) {
        const TMetaDataMap& map = engine.MetaDataMaps[i];
        if (map.OutFile < 0 || map.OutFile >= engine.OutputFileCount)
            throw FFMpegException(FormatText(
                "Invalid output file index %d map_meta_data(%d,%d)", map.OutFile, map.OutFile, map.InFile));
        if (map.InFile < 0 || map.InFile >= engine.InputFileCount)
            throw FFMpegException(FormatText(
                "Invalid input file index %d map_meta_data(%d,%d)", map.InFile, map.OutFile, map.InFile));
        const AVFormatContext* in = engine.InputFiles[map.InFile].get();
        AVFormatContext* out = engine.OutputFiles[map.OutFile].get();
        for (const char* key : keys) {
            if (const AVDictionaryEntry* entry = lib::av_dict_get(in->metadata, key, nullptr, 0))
                lib::av_dict_set(&out->metadata, key, entry->value, 0);
        }
    }
}

bool WriteHeaders(TCustomFFmpeg& engine)
{
    bool allRtp = true;
    for (int file = 0; file < engine.OutputFileCount; ++file) {
        AVFormatContext* oc = engine.OutputFiles[file].get();
        AVDictionary* options = nullptr;
        lib::av_dict_copy(&options, engine.OutputFileOptions[file].get(), 0);
        const int result = lib::avformat_write_header(oc, &options);
        lib::av_dict_free(&options);
        if (result < 0 && oc->pb && oc->pb->error < 0)
            throw FFMpegException(
                TCustomFFmpeg::LibraryErrorText(FormatText("Could not write header for output file #%d", file), oc->pb->error));
        if (result < 0)
            throw FFMpegException(
                FormatText("Could not write header for output file #%d (incorrect codec parameters ?)", file));
        if (std::strcmp(oc->oformat->name, "rtp") != 0)
            allRtp = false;
    }
    return allRtp;
}

void LogSessionDescription(TCustomFFmpeg& engine)
{
    if (!engine.LogCallback)
        return;
    std::vector<AVFormatContext*> files;
    for (int file = 0; file < engine.OutputFileCount; ++file)
        files.push_back(engine.OutputFiles[file].get());
    char sdp[2048] = {};
    lib::av_sdp_create(files.data(), static_cast<int>(files.size()), sdp, sizeof sdp);
    std::string text = sdp;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    engine.Log(1, "SDP: " + text);
}

void AddBitstreamFilter(TOutputStreamEntry& ost, const std::string& description)
{
    AVBSFContext* context = nullptr;
    if (lib::av_bsf_list_parse_str(description.c_str(), &context) < 0)
        throw FFMpegException(FormatText("Unknown bitstream filter %s", description.c_str()));
    BsfContextPtr filter(context);
    // A filter of a chain takes what the filter before it gives out.
    const AVBSFContext* before = ost.Filters.empty() ? nullptr : ost.Filters.back().Context.get();
    lib::avcodec_parameters_copy(filter->par_in, before ? before->par_out : ost.Stream->codecpar);
    filter->time_base_in = before ? before->time_base_out : ost.Stream->time_base;
    if (lib::av_bsf_init(filter.get()) < 0)
        throw FFMpegException(FormatText("Bitstream filter %s cannot take %s streams", description.c_str(),
            lib::avcodec_get_name(filter->par_in->codec_id)));
    PacketPtr output(lib::av_packet_alloc());
    if (!output)
        throw FFMpegException("av_malloc fail");
    ost.Filters.push_back({filter->filter->name, std::move(filter), std::move(output)});
}

// Made once the muxer has fixed the stream time bases. A copied stream that
// must carry its headers in every key frame gets them repeated first, which
// the old parser change did on the fly.
void CreateBitstreamFilters(TCustomFFmpeg& engine, TTranscodeTables& tables)
{
    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        if (!ost.EncodingNeeded && ost.Encoder && (ost.Encoder->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER)
            && ost.Stream->codecpar->extradata_size > 0)
            AddBitstreamFilter(ost, "dump_extra");
        for (const std::string& description : engine.BitstreamFilters[ost.FileIndex][ost.StreamIndex].Filters)
            AddBitstreamFilter(ost, description);
    }
}

} // namespace

void TCustomFFmpeg::SetUpTranscode(TTranscodeTables& tables)
{
    tables.Packet.reset(lib::av_packet_alloc());
    tables.DecodedFrame.reset(lib::av_frame_alloc());
    if (!tables.Packet || !tables.DecodedFrame)
        throw FFMpegException("av_mallocz fail");
    QpHistogram.fill(0);
    BuildInputTables(*this, tables);
    const int outputStreamCount = CountOutputStreams(*this);
    CheckStreamMaps(*this, tables, outputStreamCount);
    ChooseSources(*this, tables, outputStreamCount);
    PrepareOutputStreams(*this, tables);
    if (BitBuffer.empty())
        BitBuffer.resize(BitBufferSize);
    for (int file = 0; file < OutputFileCount; ++file)
        DumpOutputFile(*this, file);
    LogStreamMapping(*this, tables);
    // Decoders first: a text subtitle encoder needs the style header that
    // its source decoder makes when it opens.
    OpenDecoders(*this, tables);
    OpenEncoders(*this, tables);
    DelayPicturesBySoundPriming(tables);
    for (TInputStreamEntry& ist : tables.InputStreams) {
        ist.Pts = 0;
        ist.NextPts = AV_NOPTS_VALUE;
        ist.Dts = 0;
        ist.NextDts = AV_NOPTS_VALUE;
        ist.IsStart = true;
    }
    CopyMetaData(*this);
    if (WriteHeaders(*this))
        LogSessionDescription(*this);
    CreateBitstreamFilters(*this, tables);
    TimerStart = lib::av_gettime();
}

} // namespace vidmorph
