// The audio output path. Re-encoding comes with its own change; until then a
// run that needs decoded audio ends with a clear message, and stream copy
// works without it.
#include "engine/FFmpeg.h"

#include "engine/TranscodeTables.h"

namespace vidmorph {

namespace {
[[noreturn]] void AudioNotAvailable()
{
    throw FFMpegException("Audio re-encoding is not available yet");
}
} // namespace

void TCustomFFmpeg::ConvertDecodedAudio(TInputStreamEntry&, const AVFrame&, uint8_t*&, int&)
{
    AudioNotAvailable();
}

void TCustomFFmpeg::EncodeAudioFrame(TOutputStreamEntry&, const uint8_t*, int, TInputStreamEntry&)
{
    AudioNotAvailable();
}

void TCustomFFmpeg::FlushAudioFifo(TOutputStreamEntry& ost)
{
    if (ost.Fifo && lib::av_fifo_can_read(ost.Fifo.get()) > 0)
        AudioNotAvailable();
}

} // namespace vidmorph
