#include "component/AllStreams.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/TextFormat.h"
#include "component/FFmpegOptions.h"
#include "engine/ContainerNeeds.h"
#include "engine/FFmpeg.h"
#include "engine/StreamKind.h"

#include <vector>

namespace vidmorph {

namespace {

bool Feeds(const AVStream* stream, AVMediaType type)
{
    return stream->codecpar->codec_type == type && (type != AVMEDIA_TYPE_VIDEO || IsMovingVideo(stream));
}

// Of a transport stream with a program chosen, only that program's streams.
bool InProgram(const AVFormatContext* input, unsigned index, int programId)
{
    if (programId == 0)
        return true;
    for (unsigned p = 0; p < input->nb_programs; ++p) {
        const AVProgram* program = input->programs[p];
        if (program->id != programId)
            continue;
        for (unsigned s = 0; s < program->nb_stream_indexes; ++s)
            if (program->stream_index[s] == index)
                return true;
    }
    return false;
}

std::vector<int> StreamsOfType(const AVFormatContext* input, AVMediaType type, int programId)
{
    std::vector<int> streams;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (Feeds(input->streams[i], type) && InProgram(input, i, programId))
            streams.push_back(static_cast<int>(i));
    return streams;
}

// The source of each stream the output opened with: the first of its kind,
// as the engine chooses without maps; -1 where none feeds it.
std::vector<int> OpeningSources(const AVFormatContext* input, const AVFormatContext* output, int programId)
{
    std::vector<int> sources;
    for (unsigned k = 0; k < output->nb_streams; ++k) {
        const std::vector<int> candidates = StreamsOfType(input, output->streams[k]->codecpar->codec_type, programId);
        sources.push_back(candidates.empty() ? -1 : candidates.front());
    }
    return sources;
}

bool HasStreamOf(const AVFormatContext* output, AVMediaType type)
{
    for (unsigned k = 0; k < output->nb_streams; ++k)
        if (output->streams[k]->codecpar->codec_type == type)
            return true;
    return false;
}

bool Holds(const AVOutputFormat* format, AVCodecID codec)
{
    return lib::avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// MP4 and MOV name no subtitle codec of their own, yet hold text as mov_text:
// the first text codec the muxer holds, for text subtitles.
const AVCodec* TextSubtitleEncoder(const AVOutputFormat* format, AVCodecID source)
{
    const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get(source);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB))
        return nullptr;
    for (AVCodecID text : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT})
        if (Holds(format, text))
            return lib::avcodec_find_encoder(text);
    return nullptr;
}

// "copy" where the muxer holds the codec as it is, else the name of an
// encoder of the container's for this kind of subtitles; empty for none.
std::string SubtitleCodecFor(const AVOutputFormat* format, AVCodecID source)
{
    if (Holds(format, source))
        return "copy";
    const AVCodec* encoder = DefaultSubtitleEncoder(format, source);
    if (!encoder)
        encoder = TextSubtitleEncoder(format, source);
    return encoder ? encoder->name : "";
}

// Unless the muxer is known to refuse the codec: the copy's own check.
bool CanCopy(const AVOutputFormat* format, AVCodecID codec)
{
    return lib::avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0;
}

void LeaveOut(TCustomFFmpeg& task, const char* kind, int inputIndex, int index, const AVFormatContext* input,
    const AVFormatContext* output)
{
    task.Log(1, FormatText("%s stream #%d.%d (%s) left out: the %s format cannot hold it", kind, inputIndex, index,
                    lib::avcodec_get_name(input->streams[index]->codecpar->codec_id), output->oformat->name));
}

} // namespace

void LeaveSubtitlesToAllStreams(TCustomFFmpeg& task)
{
    task.SubtitleDisable = 1;
}

void AddEveryOtherStream(TCustomFFmpeg& task, const TOutputOptions& options)
{
    const int inputIndex = task.InputFileCount - 1;
    const AVFormatContext* input = task.InputFiles[static_cast<size_t>(inputIndex)].get();
    const AVFormatContext* output = task.OutputFiles[static_cast<size_t>(task.OutputFileCount - 1)].get();
    std::vector<int> sources = OpeningSources(input, output, task.ProgramId);
    // Silence made for a muxer that needs sound follows no input stream.
    for (int source : sources)
        if (source < 0)
            return;
    const size_t opened = sources.size();

    const std::vector<int> sounds = StreamsOfType(input, AVMEDIA_TYPE_AUDIO, task.ProgramId);
    if (HasStreamOf(output, AVMEDIA_TYPE_AUDIO)) {
        for (size_t i = 1; i < sounds.size(); ++i) {
            if (options.AudioCodec == "copy" && !CanCopy(output->oformat, input->streams[sounds[i]]->codecpar->codec_id)) {
                LeaveOut(task, "Audio", inputIndex, sounds[i], input, output);
                continue;
            }
            if (!options.AudioCodec.empty())
                task.SetOption("acodec", options.AudioCodec);
            task.SetOption("newaudio", "");
            sources.push_back(sounds[i]);
        }
    }
    if (!options.DisableSubtitle) {
        for (int index : StreamsOfType(input, AVMEDIA_TYPE_SUBTITLE, task.ProgramId)) {
            const AVCodecID codec = input->streams[index]->codecpar->codec_id;
            const std::string subtitleCodec = SubtitleCodecFor(output->oformat, codec);
            if (subtitleCodec.empty()) {
                LeaveOut(task, "Subtitle", inputIndex, index, input, output);
                continue;
            }
            task.SetOption("scodec", subtitleCodec);
            task.SetOption("newsubtitle", "");
            sources.push_back(index);
        }
    }
    // Nothing added: the engine's own choice of sources stands.
    if (sources.size() == opened)
        return;
    for (int source : sources)
        task.SetOption("map", FormatText("%d:%d", inputIndex, source));
}

} // namespace vidmorph
