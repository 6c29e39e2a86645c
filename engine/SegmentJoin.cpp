#include "engine/SegmentJoin.h"

#include "binding/OpenErrors.h"
#include "binding/TextFormat.h"
#include "engine/FFmpeg.h"
#include "engine/LibPtr.h"

#include <cstring>
#include <optional>

namespace vidmorph {

namespace {

constexpr AVRational Microseconds {1, AV_TIME_BASE};

void Check(int result, const std::string& operation)
{
    if (result < 0)
        throw FFMpegException(TCustomFFmpeg::LibraryErrorText(operation, result));
}

// One part's file with the stream of the kind the join takes from it.
struct TPartInput {
    InputFormatPtr Context;
    AVStream* Stream = nullptr;
    std::string FileName;
};

TPartInput OpenPart(const std::string& fileName, AVMediaType type)
{
    AVFormatContext* opening = nullptr;
    if (const int opened = lib::avformat_open_input(&opening, fileName.c_str(), nullptr, nullptr); opened < 0)
        throw FFMpegException(OpenErrorMessage(fileName, opened));
    TPartInput part {InputFormatPtr(opening), nullptr, fileName};
    Check(lib::avformat_find_stream_info(opening, nullptr), fileName);
    for (unsigned i = 0; i < opening->nb_streams && !part.Stream; ++i) {
        if (opening->streams[i]->codecpar->codec_type == type)
            part.Stream = opening->streams[i];
    }
    if (!part.Stream)
        throw FFMpegException(fileName + ": the part has no " + (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"));
    return part;
}

AVStream* AddStreamLike(AVFormatContext* output, const AVStream* source)
{
    AVStream* stream = lib::avformat_new_stream(output, nullptr);
    if (!stream)
        throw FFMpegException("av_malloc fail");
    Check(lib::avcodec_parameters_copy(stream->codecpar, source->codecpar), "avcodec_parameters_copy");
    // The muxer chooses the tag of its own container.
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    stream->avg_frame_rate = source->avg_frame_rate;
    stream->r_frame_rate = source->r_frame_rate;
    stream->sample_aspect_ratio = source->sample_aspect_ratio;
    stream->disposition = source->disposition;
    Check(lib::av_dict_copy(&stream->metadata, source->metadata, 0), "av_dict_copy");
    return stream;
}

// Every part's pictures are decoded with the first part's decoder setup,
// which the container keeps once: each must have been coded with the same.
void CheckSameSetup(const TPartInput& first, const TPartInput& part)
{
    const AVCodecParameters* a = first.Stream->codecpar;
    const AVCodecParameters* b = part.Stream->codecpar;
    const bool same = a->codec_id == b->codec_id && a->width == b->width && a->height == b->height
        && a->format == b->format && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
    if (!same)
        throw FFMpegException(part.FileName + ": its coding setup differs from the first part's");
}

// Reads the packets of one stream of a part, one at a time.
class TPacketSource {
public:
    explicit TPacketSource(TPartInput& part)
        : part_(part)
        , packet_(lib::av_packet_alloc())
    {
        if (!packet_)
            throw FFMpegException("av_malloc fail");
    }

    // The next packet of the stream, in its own time base; nullptr at the end.
    AVPacket* Next()
    {
        lib::av_packet_unref(packet_.get());
        for (;;) {
            const int read = lib::av_read_frame(part_.Context.get(), packet_.get());
            if (read == AVERROR_EOF)
                return nullptr;
            Check(read, part_.FileName);
            if (packet_->stream_index == part_.Stream->index)
                return packet_.get();
            lib::av_packet_unref(packet_.get());
        }
    }

private:
    TPartInput& part_;
    PacketPtr packet_;
};

// Writes packets of two streams in the order of their decoding times, as
// players read them.
class TJoinWriter {
public:
    TJoinWriter(AVFormatContext* output, const std::string& written)
        : output_(output)
        , written_(written)
    {
    }

    // packet: already in the output stream's time base.
    void Write(AVPacket* packet)
    {
        if (packet->dts != AV_NOPTS_VALUE) {
            std::optional<int64_t>& last = lastDts_[packet->stream_index];
            if (last && packet->dts <= *last)
                throw FFMpegException(FormatText("%s: decoding times of stream %d do not run forward at %lld",
                    written_.c_str(), packet->stream_index, static_cast<long long>(packet->dts)));
            last = packet->dts;
        }
        packet->pos = -1;
        Check(lib::av_interleaved_write_frame(output_, packet), written_);
    }

private:
    AVFormatContext* output_;
    const std::string& written_;
    std::optional<int64_t> lastDts_[2];
};

// The video parts' packets one after another, each moved to its start.
class TVideoSequence {
public:
    TVideoSequence(std::vector<TPartInput>& parts, const std::vector<TJoinPart>& plan, AVStream* out)
        : parts_(parts)
        , plan_(plan)
        , out_(out)
    {
    }

    // The next packet in the output's time base; nullptr after the last part.
    AVPacket* Next()
    {
        while (index_ < parts_.size()) {
            if (!source_) {
                source_.emplace(parts_[index_]);
                offset_ = Offset(parts_[index_], plan_[index_]);
            }
            if (AVPacket* packet = source_->Next()) {
                lib::av_packet_rescale_ts(packet, parts_[index_].Stream->time_base, out_->time_base);
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts += offset_;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts += offset_;
                packet->stream_index = out_->index;
                return packet;
            }
            source_.reset();
            ++index_;
        }
        return nullptr;
    }

private:
    // The first part keeps its times, as the whole task would have them. A
    // later one started at a time rounded near its first picture and may
    // have its pictures a fraction of a tick-grid off: its first picture
    // goes exactly to its start, and the rest with it.
    int64_t Offset(const TPartInput& part, const TJoinPart& plan) const
    {
        const int64_t start = lib::av_rescale_q(plan.StartUs, Microseconds, out_->time_base);
        if (&part == &parts_.front() || part.Stream->start_time == AV_NOPTS_VALUE)
            return start;
        return start - lib::av_rescale_q(part.Stream->start_time, part.Stream->time_base, out_->time_base);
    }

    std::vector<TPartInput>& parts_;
    const std::vector<TJoinPart>& plan_;
    AVStream* out_;
    size_t index_ = 0;
    std::optional<TPacketSource> source_;
    int64_t offset_ = 0;
};

int64_t DecodingUs(const AVPacket* packet, const AVStream* stream)
{
    const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    return time == AV_NOPTS_VALUE ? 0 : lib::av_rescale_q(time, stream->time_base, Microseconds);
}

// The whole length of the video, for cutting the sound at its end: the
// last part's packets, read once more.
int64_t VideoEndUs(const TJoinRequest& request)
{
    TPartInput last = OpenPart(request.Video.back().FileName, AVMEDIA_TYPE_VIDEO);
    TPacketSource source(last);
    int64_t end = 0;
    while (const AVPacket* packet = source.Next()) {
        if (packet->pts != AV_NOPTS_VALUE)
            end = std::max(end, packet->pts + packet->duration);
    }
    if (request.Video.size() > 1 && last.Stream->start_time != AV_NOPTS_VALUE)
        end -= last.Stream->start_time;
    return request.Video.back().StartUs + lib::av_rescale_q(end, last.Stream->time_base, Microseconds);
}

void WritePackets(const TJoinRequest& request, AVFormatContext* output, std::vector<TPartInput>& videoParts,
    std::optional<TPartInput>& audioPart)
{
    AVStream* videoOut = output->streams[0];
    AVStream* audioOut = audioPart ? output->streams[1] : nullptr;
    const int64_t audioEndUs = request.CutAudioAtVideoEnd ? VideoEndUs(request) : INT64_MAX;
    TJoinWriter writer(output, request.WrittenName);
    TVideoSequence video(videoParts, request.Video, videoOut);
    std::optional<TPacketSource> audio;
    if (audioPart)
        audio.emplace(*audioPart);
    // The sound's next packet in the output's time base; none past the end.
    const auto nextAudioPacket = [&]() -> AVPacket* {
        AVPacket* packet = audio ? audio->Next() : nullptr;
        if (!packet)
            return nullptr;
        lib::av_packet_rescale_ts(packet, audioPart->Stream->time_base, audioOut->time_base);
        packet->stream_index = audioOut->index;
        const bool past = packet->pts != AV_NOPTS_VALUE
            && lib::av_rescale_q(packet->pts, audioOut->time_base, Microseconds) >= audioEndUs;
        return past ? nullptr : packet;
    };
    AVPacket* nextVideo = video.Next();
    AVPacket* nextAudio = nextAudioPacket();
    while (nextVideo || nextAudio) {
        if (nextVideo && (!nextAudio || DecodingUs(nextVideo, videoOut) <= DecodingUs(nextAudio, audioOut))) {
            writer.Write(nextVideo);
            nextVideo = video.Next();
        } else {
            writer.Write(nextAudio);
            nextAudio = nextAudioPacket();
        }
    }
}

} // namespace

void JoinSegments(const TJoinRequest& request)
{
    if (request.Video.empty())
        throw FFMpegException(request.FinalName + ": no video part to join");
    std::vector<TPartInput> videoParts;
    for (const TJoinPart& part : request.Video) {
        videoParts.push_back(OpenPart(part.FileName, AVMEDIA_TYPE_VIDEO));
        CheckSameSetup(videoParts.front(), videoParts.back());
    }
    std::optional<TPartInput> audioPart;
    if (!request.Audio.empty())
        audioPart = OpenPart(request.Audio, AVMEDIA_TYPE_AUDIO);

    AVFormatContext* allocated = nullptr;
    Check(lib::avformat_alloc_output_context2(&allocated, nullptr,
              request.FormatName.empty() ? nullptr : request.FormatName.c_str(), request.FinalName.c_str()),
        request.FinalName);
    OutputFormatPtr output(allocated);
    Check(lib::av_dict_copy(&output->metadata, videoParts.front().Context->metadata, 0), "av_dict_copy");
    AddStreamLike(output.get(), videoParts.front().Stream);
    if (audioPart)
        AddStreamLike(output.get(), audioPart->Stream);
    if (!(output->oformat->flags & AVFMT_NOFILE))
        Check(lib::avio_open(&output->pb, request.WrittenName.c_str(), AVIO_FLAG_WRITE), request.WrittenName);
    Check(lib::avformat_write_header(output.get(), nullptr), request.WrittenName);
    WritePackets(request, output.get(), videoParts, audioPart);
    Check(lib::av_write_trailer(output.get()), request.WrittenName);
}

} // namespace vidmorph
