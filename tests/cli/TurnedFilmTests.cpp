// Films that a phone recorded sideways: the pictures are stored as the sensor
// saw them and a display matrix in the MP4 turns them upright. GStreamer
// wrote the fixtures (a white marker in the top left corner of a black
// upright 120x160 picture, stored turned back by 90, 180 or 270 degrees);
// the outputs are read back by mediainfo for their size and turn, and their
// first picture is decoded to see where the marker sits.
#include "tests/support/MediaInfo.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

constexpr int PhonePreset = 19; // MP4 H.264 for phones, the source's size
constexpr int IpodPreset = 1; // 320x240 box
constexpr int MobilePreset = 25; // 3GP H.263, 176x144: its encoder takes no other size
constexpr int Mp4CopyPreset = 34;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Standard and error output together, and the exit status.
std::pair<int, std::string> RunCli(const std::string& args)
{
    const std::string command = Quoted(VIDMORPH_CLI_PATH) + " " + args + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("cannot start " + command);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    const int status = ::pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The luma of a file's first decoded picture, as the file stores it.
struct TLuma {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;

    // Mean of the rectangle given in fractions of the picture.
    double Mean(double left, double top, double right, double bottom) const
    {
        double sum = 0;
        int count = 0;
        for (int y = static_cast<int>(top * Height); y < static_cast<int>(bottom * Height); ++y)
            for (int x = static_cast<int>(left * Width); x < static_cast<int>(right * Width); ++x, ++count)
                sum += Pixels[static_cast<size_t>(y) * Width + x];
        return count ? sum / count : 0;
    }

    // The columns between two fractions of the width.
    TLuma Inside(double left, double right) const
    {
        const int x0 = static_cast<int>(left * Width + 0.5), x1 = static_cast<int>(right * Width + 0.5);
        TLuma part {x1 - x0, Height, {}};
        for (int y = 0; y < Height; ++y)
            part.Pixels.insert(part.Pixels.end(), Pixels.begin() + static_cast<long>(y) * Width + x0,
                Pixels.begin() + static_cast<long>(y) * Width + x1);
        return part;
    }
};

TLuma FirstPicture(const std::string& path)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&opened, avformat_close_input);
    avformat_find_stream_info(opened, nullptr);
    const int index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        throw std::runtime_error("no video in " + path);
    const AVCodecParameters* parameters = opened->streams[index]->codecpar;
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> decoder(&context, avcodec_free_context);
    if (!context || avcodec_parameters_to_context(context, parameters) < 0 || avcodec_open2(context, nullptr, nullptr) < 0)
        throw std::runtime_error("cannot decode " + path);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    bool got = false;
    while (!got && av_read_frame(opened, packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet.get()) >= 0)
            got = avcodec_receive_frame(context, frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    if (!got && avcodec_send_packet(context, nullptr) >= 0)
        got = avcodec_receive_frame(context, frame.get()) >= 0;
    if (!got)
        throw std::runtime_error("no picture in " + path);
    TLuma luma {frame->width, frame->height, std::vector<uint8_t>(static_cast<size_t>(frame->width) * frame->height)};
    SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler)
        throw std::runtime_error("no grey picture from " + path);
    uint8_t* planes[4] = {luma.Pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {luma.Width, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    return luma;
}

// The marker fills the top left quarter of each side, the rest is black.
void ExpectMarkerTopLeft(const TLuma& picture)
{
    EXPECT_GT(picture.Mean(0.02, 0.02, 0.2, 0.2), 180) << "top left";
    EXPECT_LT(picture.Mean(0.8, 0.02, 0.98, 0.2), 60) << "top right";
    EXPECT_LT(picture.Mean(0.02, 0.8, 0.2, 0.98), 60) << "bottom left";
    EXPECT_LT(picture.Mean(0.8, 0.8, 0.98, 0.98), 60) << "bottom right";
}

class TurnedFilm : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("turned_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The one output of the source through the preset.
    std::string Convert(const std::string& source, int preset)
    {
        const fs::path out = folder_ / (fs::path(source).stem().string() + "." + std::to_string(preset));
        fs::create_directories(out);
        const auto [status, output] = RunCli("--preset " + std::to_string(preset) + " --out " + Quoted(out.string())
            + " --log-level error " + Quoted(source));
        EXPECT_EQ(status, 0) << output;
        for (const auto& entry : fs::directory_iterator(out))
            return entry.path().string();
        throw std::runtime_error("no output from " + source + " through preset " + std::to_string(preset));
    }

    fs::path folder_;
};

std::string MarkerFixture(int degrees)
{
    return GstMediaPath(("marker_turned_" + std::to_string(degrees) + ".mp4").c_str());
}

// mediainfo has no rotation to tell of an upright film.
bool Upright(const std::string& rotation)
{
    return rotation.empty() || std::stod(rotation) == 0;
}

TEST_F(TurnedFilm, TheFixturesAreStoredTurnedBack)
{
    EXPECT_EQ(MediaInfo(MarkerFixture(90), "Video;%Width%x%Height% %Rotation%"), "160x120 90.000");
    EXPECT_EQ(MediaInfo(MarkerFixture(180), "Video;%Width%x%Height% %Rotation%"), "120x160 180.000");
    EXPECT_EQ(MediaInfo(MarkerFixture(270), "Video;%Width%x%Height% %Rotation%"), "160x120 270.000");
}

// Converted, each film stands upright at its own size, marker top left, with
// no turn left for a player to make again.
TEST_F(TurnedFilm, ComesOutUprightWithoutTheTurn)
{
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        const std::string output = Convert(MarkerFixture(degrees), PhonePreset);
        EXPECT_EQ(MediaInfo(output, "Video;%Width%x%Height%"), "120x160");
        EXPECT_TRUE(Upright(MediaInfo(output, "Video;%Rotation%"))) << MediaInfo(output, "Video;%Rotation%");
        const TLuma picture = FirstPicture(output);
        EXPECT_EQ(picture.Width, 120);
        EXPECT_EQ(picture.Height, 160);
        ExpectMarkerTopLeft(picture);
    }
}

// A preset's box holds the upright picture at its own shape; H.263 keeps
// its box, the picture framed in black.
TEST_F(TurnedFilm, FitsThePresetsBox)
{
    const struct {
        int Preset;
        const char* Size;
        const char* DisplayAspect;
    } cases[] = {{IpodPreset, "180x240", "0.750"}, {MobilePreset, "176x144", "1.222"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.Preset));
        const std::string output = Convert(MarkerFixture(90), c.Preset);
        EXPECT_EQ(MediaInfo(output, "Video;%Width%x%Height%"), c.Size);
        EXPECT_EQ(MediaInfo(output, "Video;%DisplayAspectRatio%"), c.DisplayAspect);
        const TLuma picture = FirstPicture(output);
        // The framed picture, 108x144 in the middle of the 3GP's box.
        const double side = (1 - 108.0 / 176) / 2;
        ExpectMarkerTopLeft(c.Preset == MobilePreset ? picture.Inside(side, 1 - side) : picture);
    }
}

// A copy keeps the stored pictures and the matrix that turns them.
TEST_F(TurnedFilm, ACopyKeepsTheTurn)
{
    const std::string output = Convert(MarkerFixture(90), Mp4CopyPreset);
    EXPECT_EQ(MediaInfo(output, "Video;%Width%x%Height% %Rotation%"), "160x120 90.000");
}

// The window and the planner see the size the output gets.
TEST_F(TurnedFilm, TheProbeGivesTheUprightSize)
{
    const auto [status, output] = RunCli("--probe " + Quoted(MarkerFixture(90)));
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\"Width\":120"), std::string::npos) << output;
    EXPECT_NE(output.find("\"Height\":160"), std::string::npos) << output;
    EXPECT_NE(output.find("\"Rotation\":90"), std::string::npos) << output;
}

} // namespace
} // namespace vidmorph::test
