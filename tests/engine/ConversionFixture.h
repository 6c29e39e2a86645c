#pragma once
// Runs whole conversions on generated media and reads the outputs back
// through the libraries.
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"
#include "engine/TranscodeTables.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// What one stream of a written file holds, as a reader sees it.
struct TStreamFacts {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::string Codec;
    uint32_t Tag = 0;
    int Width = 0, Height = 0;
    AVRational FrameRate {0, 1};
    int SampleRate = 0, Channels = 0;
    double Start = 0, End = 0; // seconds, from the first packet's start to the last one's end
    int Packets = 0;
};

struct TFileFacts {
    std::string Format;
    std::vector<TStreamFacts> Streams;
    const TStreamFacts* First(AVMediaType type) const;
};

// Reads every packet of the file; false when it cannot be opened.
bool ReadFacts(const std::string& path, TFileFacts& facts);

// The first decoded picture at or after the given time, as planar YUV 4:2:0.
struct TDecodedPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Y, U, V;
    uint8_t LumaAt(int x, int y) const { return Y[static_cast<size_t>(y) * Width + x]; }
    uint8_t UAt(int x, int y) const { return U[static_cast<size_t>(y / 2) * (Width / 2) + x / 2]; }
    uint8_t VAt(int x, int y) const { return V[static_cast<size_t>(y / 2) * (Width / 2) + x / 2]; }
};
bool DecodePicture(const std::string& path, double atSeconds, TDecodedPicture& picture);

// All decoded samples of the first audio stream, as 16-bit interleaved.
bool DecodeSamples(const std::string& path, std::vector<int16_t>& samples, int& channels, int& rate);

using TOptions = std::vector<std::pair<std::string, std::string>>;

// The engine of the conversion tests: AfterSetUp, when set, sees the run's
// tables once the setup is done and before the first packet is read;
// AfterMainLoop once the reading has ended, before the end of the run.
class TTestEngine : public TCustomFFmpeg {
public:
    ~TTestEngine() override { StopAndWait(); }
    std::function<void(TTranscodeTables& tables)> AfterSetUp;
    std::function<void(TTranscodeTables& tables)> AfterMainLoop;

protected:
    void Transcode() override;
};

class ConversionTest : public ::testing::Test {
protected:

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
        lib::av_log_set_level(AV_LOG_ERROR);
    }
    void SetUp() override;

    // A file name in this test's scratch folder, named after the test.
    std::string OutputPath(const std::string& suffix) const;
    // Opens the input (a generated medium's name, or an absolute path) with inputOptions, the output with outputOptions, and
    // runs the engine to its end in this thread. Returns the run's error
    // message, empty when it finished.
    std::string Convert(const char* input, const TOptions& inputOptions, const std::string& output,
        const TOptions& outputOptions);
    bool Logged(const std::string& text) const;
    int CountLogged(const std::string& text) const;

    TTestEngine engine;
    std::vector<std::pair<int, std::string>> logs;
};

} // namespace vidmorph
