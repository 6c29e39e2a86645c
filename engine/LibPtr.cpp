#include "engine/LibPtr.h"

#include "binding/MyUtils.h"

#include <cstdio>
#include <string>

namespace vidmorph {

void OutputFormatDeleter::operator()(AVFormatContext* c) const noexcept
{
    const bool ownsFile = c->oformat && !(c->oformat->flags & AVFMT_NOFILE);
    if (ownsFile && c->pb)
        lib::avio_closep(&c->pb);
    if (ownsFile && c->url) {
        const std::string fileName = c->url;
        if (GetFileSizeByName(fileName) == 0)
            std::remove(fileName.c_str());
    }
    lib::avformat_free_context(c);
}

} // namespace vidmorph
