#pragma once
#include "binding/LibAVHeaders.h"
#include "binding/AVUtilHlpr.h"

#include <algorithm>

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

// How long a file's content lasts, microseconds; 0 when unknown. The
// container's duration spans from the earliest stream start to the latest
// stream end, so one stream whose timestamps lie far from the others' (a
// muxer that put the video 1000 hours after the sound) stretches it over a
// gap that no stream fills: when it exceeds the longest stream by more than
// gapUs, the longest stream is the content.
inline int64_t ContentDurationUs(const AVFormatContext* file, int64_t gapUs)
{
    int64_t longest = 0;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* stream = file->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, lib::av_rescale_q(stream->duration, stream->time_base, AVRational {1, AV_TIME_BASE}));
    }
    const int64_t container = file->duration != AV_NOPTS_VALUE ? std::max<int64_t>(file->duration, 0) : 0;
    return longest > 0 && container - longest > gapUs ? longest : container;
}

} // namespace vidmorph
