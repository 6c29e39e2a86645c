// The "vfilters" graph of an input video stream: the decoded pictures enter
// a buffer source, are scaled to the output size when it differs, pass the
// user's graph between the labels "in" and "out", and leave through a sink
// that gives them in the encoder's pixel format. The graph's output size
// becomes the encoder's size.
#include "engine/FFmpeg.h"

#include "engine/TranscodeTables.h"

#include <string>

namespace vidmorph {

namespace {

constexpr AVRational MicrosecondBase {1, AV_TIME_BASE};

AVFilterContext* CreateFilter(AVFilterGraph* graph, const char* filterName, const char* instanceName,
    const std::string& arguments)
{
    const AVFilter* filter = lib::avfilter_get_by_name(filterName);
    AVFilterContext* context = nullptr;
    if (!filter
        || lib::avfilter_graph_create_filter(&context, filter, instanceName, arguments.c_str(), nullptr, graph) < 0)
        return nullptr;
    return context;
}

// Pictures enter with their times in microseconds.
AVFilterContext* CreateSource(AVFilterGraph* graph, const TInputStreamEntry& ist)
{
    AVRational sampleAspect = ist.PictureAspect;
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
        sampleAspect = av_make_q(1, 1);
    std::string arguments = "video_size=" + std::to_string(ist.PictureWidth) + "x" + std::to_string(ist.PictureHeight)
        + ":pix_fmt=" + std::to_string(ist.PictureFormat) + ":time_base=1/" + std::to_string(AV_TIME_BASE)
        + ":pixel_aspect=" + std::to_string(sampleAspect.num) + "/" + std::to_string(sampleAspect.den);
    // Rate-dependent filters (fps, framerate) need the stream's rate.
    if (ist.FrameDurationUs > 0)
        arguments += ":frame_rate=" + std::to_string(AV_TIME_BASE) + "/" + std::to_string(ist.FrameDurationUs);
    return CreateFilter(graph, "buffer", "src", arguments);
}

// The sink accepts only the encoder's pixel format; the graph converts into it.
AVFilterContext* CreateSink(AVFilterGraph* graph, AVPixelFormat pixFmt)
{
    const AVFilter* filter = lib::avfilter_get_by_name("buffersink");
    AVFilterContext* sink = filter ? lib::avfilter_graph_alloc_filter(graph, filter, "out") : nullptr;
    if (!sink
        || lib::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&pixFmt), sizeof pixFmt,
               AV_OPT_SEARCH_CHILDREN)
            < 0
        || lib::avfilter_init_str(sink, nullptr) < 0)
        return nullptr;
    return sink;
}

// One open end of the user's graph, by its label.
AVFilterInOut* OpenEnd(const char* label, AVFilterContext* filter)
{
    AVFilterInOut* end = lib::avfilter_inout_alloc();
    if (!end)
        return nullptr;
    end->name = lib::av_strdup(label);
    end->filter_ctx = filter;
    end->pad_idx = 0;
    end->next = nullptr;
    if (!end->name)
        lib::avfilter_inout_free(&end);
    return end;
}

// The user's graph between last's output ("in") and the sink's input ("out").
bool InsertUserGraph(AVFilterGraph* graph, const std::string& description, AVFilterContext* last, AVFilterContext* sink)
{
    AVFilterInOut* outputs = OpenEnd("in", last);
    AVFilterInOut* inputs = OpenEnd("out", sink);
    const bool parsed
        = outputs && inputs && lib::avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr) >= 0;
    lib::avfilter_inout_free(&inputs);
    lib::avfilter_inout_free(&outputs);
    return parsed;
}

} // namespace

bool TCustomFFmpeg::ConfigureVideoFilters(TInputStreamEntry& ist, TOutputStreamEntry& ost)
{
    if (CropTop + CropBottom + CropLeft + CropRight != 0) {
        LastError = "Cannot enable crop options and filters at the same time.";
        return false;
    }
    AVCodecContext* enc = ost.Encoder;
    ist.InVideoFilter = ist.OutVideoFilter = nullptr;
    ist.VideoFilterGraph.reset(lib::avfilter_graph_alloc());
    ist.FilterFrame.reset(lib::av_frame_alloc());
    AVFilterGraph* graph = ist.VideoFilterGraph.get();
    if (!graph || !ist.FilterFrame)
        return false;
    AVFilterContext* source = CreateSource(graph, ist);
    AVFilterContext* sink = CreateSink(graph, enc->pix_fmt);
    if (!source || !sink)
        return false;

    AVFilterContext* last = source;
    if (ist.PictureWidth + PadLeft + PadRight != enc->width || ist.PictureHeight + PadTop + PadBottom != enc->height) {
        char size[256];
        lib::my_snprintf(size, sizeof size, "%d:%d", enc->width - PadLeft - PadRight, enc->height - PadTop - PadBottom);
        AVFilterContext* scale = CreateFilter(graph, "scale", nullptr, size);
        if (!scale || lib::avfilter_link(last, 0, scale, 0) < 0)
            return false;
        last = scale;
    }
    if (!VideoFilters.empty() ? !InsertUserGraph(graph, VideoFilters, last, sink)
                              : lib::avfilter_link(last, 0, sink, 0) < 0)
        return false;
    if (lib::avfilter_graph_config(graph, nullptr) < 0)
        return false;

    const int width = lib::av_buffersink_get_w(sink);
    const int height = lib::av_buffersink_get_h(sink);
    if (PadTop + PadBottom + PadLeft + PadRight != 0 && (width != FrameWidth || height != FrameHeight)) {
        LastError = "Cannot enable pad options and the filters which resize frame at the same time. "
                    "(crop, rotate, scale, transpose, etc.)";
        return false;
    }
    enc->width = width + PadLeft + PadRight;
    enc->height = height + PadTop + PadBottom;
    ist.InVideoFilter = source;
    ist.OutVideoFilter = sink;
    return true;
}

void TCustomFFmpeg::SendToVideoFilters(TInputStreamEntry& ist, AVFrame* picture)
{
    if (picture)
        picture->pts = ist.Pts;
    // Without a picture: the end of input, so the graph gives up what it holds.
    const int flags = picture ? AV_BUFFERSRC_FLAG_KEEP_REF : 0;
    if (lib::av_buffersrc_add_frame_flags(ist.InVideoFilter, picture, flags) < 0)
        throw FFMpegException("Video filtering failed");
}

AVFrame* TCustomFFmpeg::ReceiveFromVideoFilters(TInputStreamEntry& ist)
{
    AVFrame* filtered = ist.FilterFrame.get();
    lib::av_frame_unref(filtered);
    const int received = lib::av_buffersink_get_frame(ist.OutVideoFilter, filtered);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
        return nullptr;
    if (received < 0)
        throw FFMpegException("Video filtering failed");
    if (filtered->pts != AV_NOPTS_VALUE)
        ist.Pts = lib::av_rescale_q(filtered->pts, lib::av_buffersink_get_time_base(ist.OutVideoFilter), MicrosecondBase);
    return filtered;
}

} // namespace vidmorph
