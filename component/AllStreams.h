#pragma once
// A record that keeps every stream of its source: each further sound gets
// an audio stream of its own, encoded as the first, or copied where the
// container holds its codec and left out with a log line otherwise; each
// subtitle stream goes in as it is where the container holds its codec,
// converted to the container's own subtitle codec where that takes the same
// kind of subtitles (text or pictures), and is left out, with a log line,
// otherwise.
namespace vidmorph {

class TCustomFFmpeg;
struct TOutputOptions;

// Before the output opens: its subtitle streams are left to AddEveryOtherStream.
void LeaveSubtitlesToAllStreams(TCustomFFmpeg& task);

// After the output of the task's input opened with its first video and
// audio stream: the other streams added, and every output stream mapped to
// its source. Throws the engine's FFMpegException when a stream cannot be added.
void AddEveryOtherStream(TCustomFFmpeg& task, const TOutputOptions& options);

} // namespace vidmorph
