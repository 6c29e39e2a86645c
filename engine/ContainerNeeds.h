#pragma once
// What a container needs that the source may lack: a subtitle encoder it can
// feed from the source's kind of subtitles, and an audio track where the
// muxer refuses to write a file without one.
#include "binding/LibAVHeaders.h"

namespace vidmorph {

class TCustomFFmpeg;
struct TInputStreamEntry;
struct TOutputStreamEntry;

// The container's own subtitle encoder when it can encode the source's
// subtitles (text from text, pictures from pictures); null otherwise.
const AVCodec* DefaultSubtitleEncoder(const AVOutputFormat* format, AVCodecID source);

// Whether the muxer writes no file without an audio stream.
bool MuxerNeedsAudio(const AVOutputFormat* format);

// AVI and DV give every stream frames from the file's start on: a picture
// stream there cannot begin later than the sound.
bool StartsStreamsLate(const AVOutputFormat* format);

// An audio output stream that no input feeds: it follows the video input
// stream and is made ready to take silence instead of decoded samples.
void PrepareSilence(TOutputStreamEntry& ost);
// Silence up to the end of the video stream's current picture, through the
// audio path as if an input had given it.
void FeedSilence(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const TInputStreamEntry& video);

} // namespace vidmorph
