// vidmorph-bench-input FILE SECONDS: the benchmark's input, a synthetic
// 1280x720 30 fps H.264 + AAC 44.1 kHz stereo MP4 made by the test-media
// writer.
#include "tests/support/MediaWriter.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vidmorph-bench-input FILE SECONDS\n");
        return 2;
    }
    using namespace vidmorph::test;
    const FileDescription description {"bench", "mp4", std::atof(argv[2]),
        {VideoDescription {"libx264", 1280, 720, {30, 1}, "preset=veryfast:g=60:b=4000k"},
            AudioDescription {"aac", 44100, {440, 880}, "b=128k"}}};
    try {
        WriteMediaFile(argv[1], description);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-bench-input: %s\n", e.what());
        return 1;
    }
    return 0;
}
