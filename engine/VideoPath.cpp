// The video output path. Re-encoding comes with its own change; until then a
// run that needs a decoded picture ends with a clear message, and stream
// copy works without it.
#include "engine/FFmpeg.h"

#include "engine/TranscodeTables.h"

namespace vidmorph {

namespace {
[[noreturn]] void VideoNotAvailable()
{
    throw FFMpegException("Video re-encoding is not available yet");
}
} // namespace

void TCustomFFmpeg::PrepareVideoPicture(TInputStreamEntry&, AVFrame*)
{
    VideoNotAvailable();
}

void TCustomFFmpeg::EncodeVideoFrame(TOutputStreamEntry&, int&, AVFrame*, TInputStreamEntry&)
{
    VideoNotAvailable();
}

void TCustomFFmpeg::WriteVideoStats(TOutputStreamEntry&, int)
{
    VideoNotAvailable();
}

bool TCustomFFmpeg::ConfigureVideoFilters(TInputStreamEntry&, TOutputStreamEntry&)
{
    LastError = "video filters are not available yet";
    return false;
}

void TCustomFFmpeg::SendToVideoFilters(TInputStreamEntry&, AVFrame*)
{
    VideoNotAvailable();
}

AVFrame* TCustomFFmpeg::ReceiveFromVideoFilters(TInputStreamEntry&)
{
    VideoNotAvailable();
}

} // namespace vidmorph
