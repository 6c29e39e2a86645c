#include "engine/SegmentJoin.h"

#include "binding/OpenErrors.h"
#include "binding/TextFormat.h"
#include "engine/FFmpeg.h"
#include "engine/LibPtr.h"

#include <algorithm>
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
    return part;
}

void RequireStream(const TPartInput& part, AVMediaType type)
{
    if (!part.Stream)
        throw FFMpegException(part.FileName + ": the part has no " + (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"));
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

// How far the first packet's decoding time lies before the first picture,
// in the output's time base: the encoder's reordering delay as this part
// came out (a part of very few pictures may have none).
int64_t DecodingDelay(const std::string& fileName, const AVStream* out)
{
    TPartInput part = OpenPart(fileName, AVMEDIA_TYPE_VIDEO);
    TPacketSource source(part);
    const AVPacket* first = source.Next();
    if (!first || first->dts == AV_NOPTS_VALUE || part.Stream->start_time == AV_NOPTS_VALUE)
        return 0;
    return lib::av_rescale_q(part.Stream->start_time - first->dts, part.Stream->time_base, out->time_base);
}

// The video parts' packets one after another: the first part keeps its
// times, as the whole task would have them; each later one starts where the
// one before ended. A later part's own times start near zero (a fraction of
// a tick off where its start was rounded to the millisecond), while its
// pictures' durations are exact on the stream's clock: chaining the parts
// keeps every picture on the whole task's grid.
// Every part's decoding times get the largest reordering delay of them all,
// so they run on evenly across the joins, as one encoder's would.
class TVideoSequence {
public:
    TVideoSequence(std::vector<TPartInput>& parts, const AVStream* out)
        : parts_(parts)
        , out_(out)
    {
        for (const TPartInput& part : parts_)
            delays_.push_back(DecodingDelay(part.FileName, out_));
        maxDelay_ = *std::max_element(delays_.begin(), delays_.end());
    }

    // The next packet in the output's time base; nullptr after the last part.
    AVPacket* Next()
    {
        while (index_ < parts_.size()) {
            if (!source_) {
                source_.emplace(parts_[index_]);
                offset_ = index_ == 0 ? 0 : end_ - FirstTime(parts_[index_]);
            }
            if (AVPacket* packet = source_->Next()) {
                lib::av_packet_rescale_ts(packet, parts_[index_].Stream->time_base, out_->time_base);
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts += offset_;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts += offset_ - (maxDelay_ - delays_[index_]);
                packet->stream_index = out_->index;
                if (packet->pts != AV_NOPTS_VALUE)
                    end_ = std::max(end_, packet->pts + packet->duration);
                return packet;
            }
            source_.reset();
            ++index_;
        }
        return nullptr;
    }

    // Where the pictures read so far end, in microseconds.
    int64_t EndUs() const { return lib::av_rescale_q(end_, out_->time_base, Microseconds); }

private:
    int64_t FirstTime(const TPartInput& part) const
    {
        const AVStream* stream = part.Stream;
        return stream->start_time == AV_NOPTS_VALUE ? 0
                                                    : lib::av_rescale_q(stream->start_time, stream->time_base, out_->time_base);
    }

    std::vector<TPartInput>& parts_;
    const AVStream* out_;
    size_t index_ = 0;
    std::optional<TPacketSource> source_;
    std::vector<int64_t> delays_;
    int64_t maxDelay_ = 0;
    int64_t offset_ = 0;
    int64_t end_ = 0;
};

int64_t DecodingUs(const AVPacket* packet, const AVStream* stream)
{
    const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    return time == AV_NOPTS_VALUE ? 0 : lib::av_rescale_q(time, stream->time_base, Microseconds);
}

// The end of the joined pictures, for cutting the sound there: the parts
// read once ahead (their packets only, nothing decoded).
int64_t VideoEndUs(const TJoinRequest& request, const AVStream* out)
{
    std::vector<TPartInput> parts;
    for (const std::string& part : request.Video)
        parts.push_back(OpenPart(part, AVMEDIA_TYPE_VIDEO));
    TVideoSequence sequence(parts, out);
    while (sequence.Next()) {
    }
    return sequence.EndUs();
}

void WritePackets(const TJoinRequest& request, AVFormatContext* output, std::vector<TPartInput>& videoParts,
    std::optional<TPartInput>& audioPart)
{
    AVStream* videoOut = output->streams[0];
    AVStream* audioOut = audioPart ? output->streams[1] : nullptr;
    const int64_t audioEndUs = request.CutAudioAtVideoEnd ? VideoEndUs(request, videoOut) : INT64_MAX;
    TJoinWriter writer(output, request.WrittenName);
    TVideoSequence video(videoParts, videoOut);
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

size_t JoinSegments(const TJoinRequest& request)
{
    std::vector<TPartInput> videoParts;
    for (const std::string& part : request.Video) {
        TPartInput input = OpenPart(part, AVMEDIA_TYPE_VIDEO);
        // A stop may reach a part before its first picture: the pictures
        // kept end with the part before it.
        if (!input.Stream && request.CutAudioAtVideoEnd)
            break;
        RequireStream(input, AVMEDIA_TYPE_VIDEO);
        videoParts.push_back(std::move(input));
        CheckSameSetup(videoParts.front(), videoParts.back());
    }
    if (videoParts.empty()) {
        if (request.CutAudioAtVideoEnd)
            return 0;
        throw FFMpegException(request.FinalName + ": no video part to join");
    }
    std::optional<TPartInput> audioPart;
    if (!request.Audio.empty()) {
        audioPart = OpenPart(request.Audio, AVMEDIA_TYPE_AUDIO);
        RequireStream(*audioPart, AVMEDIA_TYPE_AUDIO);
    }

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
    TJoinRequest joined = request;
    joined.Video.resize(videoParts.size());
    WritePackets(joined, output.get(), videoParts, audioPart);
    Check(lib::av_write_trailer(output.get()), request.WrittenName);
    return videoParts.size();
}

} // namespace vidmorph
