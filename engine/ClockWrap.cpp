/*
 * Takes the container's start time as the presentation start, raising a negative one to 0 unless
 * all streams have 33-bit timestamps; an unknown start gives 0.
 */
#include "engine/ClockWrap.h"

#include <algorithm>

namespace vidmorph {

namespace {

constexpr int MpegClockBits = 33;

bool OnMpegClock(const AVFormatContext* context)
{
    // all_of is true for an empty range, so a file without streams is ruled out first.
    return context->nb_streams > 0
        && std::all_of(context->streams, context->streams + context->nb_streams,
            [](const AVStream* stream) { return stream->pts_wrap_bits == MpegClockBits; });
}

} // namespace

int64_t PresentationStartUs(const AVFormatContext* context)
{
    if (context->start_time == AV_NOPTS_VALUE)
        return 0;
    return OnMpegClock(context) ? context->start_time : std::max<int64_t>(context->start_time, 0);
}

} // namespace vidmorph
