/*
 * Frees an output context, closing its byte stream while still reachable.
 */
#include "engine/LibPtr.h"

namespace vidmorph {

void OutputFormatDeleter::operator()(AVFormatContext* c) const noexcept
{
    // After CloseOutputFiles, pb is already null.
    if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE) && c->pb)
        lib::avio_closep(&c->pb);
    lib::avformat_free_context(c);
}

} // namespace vidmorph
