/*
 * Passes pictures through a chain of buffer source, yadif and buffer sink. Open builds the chain,
 * Filter puts one picture in and asks Receive for one back, and Drain ends the input and collects
 * what is left. A null sink_ marks a chain that was not made, and Filter and Drain check it before
 * they touch the graph.
 */
#include "engine/Deinterlacer.h"

#include <string>

namespace vidmorph {

void TDeinterlacer::Open(const AVFrame& picture)
{
    graph_.reset(lib::avfilter_graph_alloc());
    out_.reset(lib::av_frame_alloc());
    if (!graph_ || !out_)
        return;
    // An unset aspect such as 0:1 goes in as square pixels, 1:1.
    AVRational sampleAspect = picture.sample_aspect_ratio;
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
        sampleAspect = av_make_q(1, 1);
    const std::string args = "video_size=" + std::to_string(picture.width) + "x" + std::to_string(picture.height)
        + ":pix_fmt=" + std::to_string(picture.format) + ":time_base=1/" + std::to_string(AV_TIME_BASE)
        + ":pixel_aspect=" + std::to_string(sampleAspect.num) + "/" + std::to_string(sampleAspect.den);
    AVFilterContext* yadif = nullptr;
    // The chain stops at the first failing step. sink_ may already be set when linking or
    // configuring fails, so it is cleared below.
    const bool made = lib::avfilter_graph_create_filter(
               &source_, lib::avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_.get()) >= 0
        && lib::avfilter_graph_create_filter(
               &yadif, lib::avfilter_get_by_name("yadif"), "deinterlace", nullptr, nullptr, graph_.get()) >= 0
        && lib::avfilter_graph_create_filter(
               &sink_, lib::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) >= 0
        && lib::avfilter_link(source_, 0, yadif, 0) >= 0 && lib::avfilter_link(yadif, 0, sink_, 0) >= 0
        && lib::avfilter_graph_config(graph_.get(), nullptr) >= 0;
    if (!made)
        sink_ = nullptr;
}

int TDeinterlacer::Receive(AVFrame* picture)
{
    const int received = lib::av_buffersink_get_frame(sink_, out_.get());
    // EAGAIN only means that yadif wants more input. Other errors, the end of the stream included,
    // stay negative, which Drain reports as false.
    if (received < 0)
        return received == AVERROR(EAGAIN) ? 0 : received;
    // av_frame_move_ref overwrites its target without releasing it, so the old picture is dropped
    // first, and only once a new one exists.
    lib::av_frame_unref(picture);
    lib::av_frame_move_ref(picture, out_.get());
    // yadif counts in half its input's time steps.
    picture->pts = lib::av_rescale_q(picture->pts, lib::av_buffersink_get_time_base(sink_), av_make_q(1, AV_TIME_BASE));
    // With steps of 1/2000000 s, a pts of 80000 has become 40000 microseconds.
    return 1;
}

int TDeinterlacer::Filter(AVFrame* picture)
{
    if (!sink_)
        return AVERROR(EINVAL);
    // KEEP_REF leaves the caller its own reference, so the picture is intact when nothing comes
    // out.
    const int sent = lib::av_buffersrc_add_frame_flags(source_, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    return sent < 0 ? sent : Receive(picture);
}

bool TDeinterlacer::Drain(AVFrame* picture)
{
    if (!sink_)
        return false;
    // A null frame marks the end of input. It is sent once, and later calls only collect.
    if (!drained_) {
        drained_ = true;
        if (lib::av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0)
            return false;
    }
    return Receive(picture) > 0;
}

} // namespace vidmorph
