/*
 * Reads the turn a stream's display matrix asks for, hands that matrix on to another stream, and
 * turns pictures through a small filter graph. The degrees from DisplayTurn choose the filters
 * when TPictureTurner is opened. Open builds source, turning filters and sink and reads the
 * resulting size and format back from the sink; Turn then pushes one picture in and pulls one out.
 * Open must have succeeded before Turn can work.
 */
#include "engine/PictureTurn.h"

#include <cmath>
#include <cstring>
#include <string>

namespace vidmorph {

namespace {

constexpr size_t MatrixSize = 9 * sizeof(int32_t);

const int32_t* DisplayMatrix(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* data = lib::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Data shorter than nine 32-bit values counts as no matrix, so callers may read all nine.
    return data && size >= MatrixSize ? reinterpret_cast<const int32_t*>(data) : nullptr;
}

// The filters that turn a picture clockwise by degrees.
const char* TurnFilters(int degrees)
{
    switch (degrees) {
    case 90: return "transpose=clock";
    case 180: return "hflip,vflip";
    case 270: return "transpose=cclock";
    // A turn of 0 has no filters and makes Open fail, so pictures already upright should not be
    // sent through a turner.
    default: return nullptr;
    }
}

} // namespace

int DisplayTurn(const AVStream* stream)
{
    const int32_t* matrix = DisplayMatrix(stream);
    // A matrix that mirrors the picture (a negative determinant) is left alone.
    if (!matrix || static_cast<int64_t>(matrix[0]) * matrix[4] - static_cast<int64_t>(matrix[1]) * matrix[3] <= 0)
        return 0;
    // The library measures the matrix's turn counterclockwise.
    const double counterclockwise = lib::av_display_rotation_get(matrix);
    if (std::isnan(counterclockwise))
        return 0;
    // A matrix measured as 90 degrees counterclockwise gives -1 quarter, which the return below
    // wraps to 3, that is 270 clockwise. A deviation of up to 0.01 quarter, 0.9 degrees, is still
    // taken as a right angle.
    const double quarter = -counterclockwise / 90.0;
    const long quarters = std::lround(quarter);
    if (std::abs(quarter - static_cast<double>(quarters)) > 0.01)
        return 0;
    return static_cast<int>(((quarters % 4) + 4) % 4 * 90);
}

bool CopyDisplayMatrix(const AVStream* from, AVStream* to)
{
    const int32_t* matrix = DisplayMatrix(from);
    if (!matrix)
        return true;
    uint8_t* copy = lib::av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, MatrixSize);
    if (!copy)
        return false;
    std::memcpy(copy, matrix, MatrixSize);
    return true;
}

bool TPictureTurner::Open(int width, int height, AVPixelFormat format, AVRational sampleAspect, int degrees)
{
    const char* filters = TurnFilters(degrees);
    graph_.reset(lib::avfilter_graph_alloc());
    out_.reset(lib::av_frame_alloc());
    if (!filters || !graph_ || !out_)
        return false;
    // An unknown aspect, such as 0/1, is taken as square pixels.
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
        sampleAspect = av_make_q(1, 1);
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height)
        + ":pix_fmt=" + std::to_string(format) + ":time_base=1/" + std::to_string(AV_TIME_BASE)
        + ":pixel_aspect=" + std::to_string(sampleAspect.num) + "/" + std::to_string(sampleAspect.den);
    AVFilterInOut* outputs = lib::avfilter_inout_alloc();
    AVFilterInOut* inputs = lib::avfilter_inout_alloc();
    bool made = outputs && inputs
        && lib::avfilter_graph_create_filter(
               &source_, lib::avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_.get()) >= 0
        && lib::avfilter_graph_create_filter(
               &sink_, lib::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_.get()) >= 0;
    if (made) {
        // The names are seen from outside the parsed chain: the source's open output feeds the
        // chain's input, and the chain's open output feeds the sink.
        outputs->name = lib::av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = lib::av_strdup("out");
        inputs->filter_ctx = sink_;
        made = outputs->name && inputs->name
            && lib::avfilter_graph_parse_ptr(graph_.get(), filters, &inputs, &outputs, nullptr) >= 0
            && lib::avfilter_graph_config(graph_.get(), nullptr) >= 0;
    }
    // Parsing updates both lists to what it left unlinked, so they are freed here on success and
    // on failure alike.
    lib::avfilter_inout_free(&inputs);
    lib::avfilter_inout_free(&outputs);
    if (!made) {
        // The graph still owns the sink; clearing the pointer is what makes Turn refuse pictures
        // after this failure.
        sink_ = nullptr;
        return false;
    }
    // The sink knows the outcome of the turn: 1920x1080 turned by 90 degrees comes out as
    // 1080x1920.
    width_ = lib::av_buffersink_get_w(sink_);
    height_ = lib::av_buffersink_get_h(sink_);
    format_ = static_cast<AVPixelFormat>(lib::av_buffersink_get_format(sink_));
    return true;
}

bool TPictureTurner::Turn(AVFrame* picture)
{
    // The source takes its own reference, so on failure the caller still holds the unturned
    // picture. It is released only once the turned one has arrived.
    if (!sink_ || lib::av_buffersrc_add_frame_flags(source_, picture, AV_BUFFERSRC_FLAG_KEEP_REF) < 0
        || lib::av_buffersink_get_frame(sink_, out_.get()) < 0)
        return false;
    lib::av_frame_unref(picture);
    lib::av_frame_move_ref(picture, out_.get());
    return true;
}

} // namespace vidmorph
