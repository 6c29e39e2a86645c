#pragma once
#include "binding/LibAVHeaders.h"

namespace vidmorph {

// Cover art (an MP3's APIC frame, an MP4's covr, a Matroska image
// attachment) reaches us as a video stream holding one picture that the
// demuxer hands out once. It is no moving video: it never feeds an output
// video stream, nor lends its rate or size to one.
inline bool IsMovingVideo(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
        && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

} // namespace vidmorph
