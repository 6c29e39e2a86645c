#pragma once
// Reads back the marks of the sync fixtures (tests/support/SyncMarks.h) from
// any file made from them: decodes the first video stream and an audio stream
// and times the flashes and beeps, so a test compares a conversion's output
// with its source in the units a viewer notices.
#include <optional>
#include <string>
#include <vector>

namespace vidmorph::test {

struct TSyncMeasure {
    bool HasVideo = false;
    int VideoFrames = 0;
    double VideoStart = 0; // seconds, the first picture's presentation time
    double VideoDuration = 0; // first picture to the end of the last one
    double FrameRate = 0; // frames per second of VideoDuration
    double NominalRate = 0; // the rate the stream declares (its base rate as the libraries guess it); 0: none
    std::vector<double> Flashes; // first picture of each run of white pictures
    std::vector<int> FrameNumbers; // as drawn on each picture, in presentation order; -1 unreadable

    bool HasAudio = false;
    double AudioStart = 0;
    double AudioDuration = 0; // first sample to the end of the last one, holes included
    std::vector<double> Beeps; // onsets

    // Median of beep minus nearest flash; none without both.
    std::optional<double> AvOffset;

    // Pictures whose number repeats the previous one's, numbers never shown,
    // and pictures shown after a later one: what a changed frame rate
    // explains, or what shows a fault when it does not.
    int RepeatedFrames() const;
    int SkippedFrames() const;
    int OutOfOrderFrames() const;
};

// Throws std::runtime_error naming the file and the library's reason when
// the file cannot be read. audioStream: which audio stream of the file, in
// its order, is measured; -1 for the one a player picks.
TSyncMeasure MeasureSync(const std::string& path, int audioStream = -1);

// One line for failure messages.
std::string Describe(const TSyncMeasure& measure);

// The duration of the file's first stream of kind ("Video", "Audio") as
// mediainfo reads it, a reader independent of the libraries; none when it
// has no such stream.
std::optional<double> MediainfoSeconds(const std::string& path, const std::string& kind);

// First picture to the end of the last one as GStreamer decodes the file's
// video, another independent reader; none when it finds no pictures.
std::optional<double> GstreamerVideoSeconds(const std::string& path);

} // namespace vidmorph::test
