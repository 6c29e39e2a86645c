#pragma once
// Writes a synthetic media file from a description of its streams.
extern "C" {
#include <libavutil/rational.h>
}

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vidmorph::test {

// `options` are encoder options in the form "key=value:key=value".
// `program` groups streams into a program of that id (0: no program).
struct VideoDescription {
    const char* encoder;
    int width;
    int height;
    AVRational fps;
    const char* options = "";
    AVRational sampleAspect = {1, 1};
    int program = 0;
    int shade = 0;
};

struct AudioDescription {
    const char* encoder;
    int sampleRate;
    std::vector<double> toneHz; // one tone per channel; the size sets the channel count
    const char* options = "";
    double startSeconds = 0;
    const char* language = nullptr;
    int program = 0;
};

struct SubtitleEvent {
    int startMs;
    int endMs;
    const char* text;
};

struct SubtitleDescription {
    const char* encoder;
    std::vector<SubtitleEvent> events;
};

using StreamDescription = std::variant<VideoDescription, AudioDescription, SubtitleDescription>;

struct FileDescription {
    const char* name;
    const char* muxer;
    double seconds;
    std::vector<StreamDescription> streams;
};

// Throws std::runtime_error naming the file and the library's reason.
void WriteMediaFile(const std::filesystem::path& path, const FileDescription& description);

} // namespace vidmorph::test
