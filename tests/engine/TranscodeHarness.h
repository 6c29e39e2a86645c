#pragma once
// Helpers for end-to-end transcode tests: an engine with inputs and outputs
// put into its tables, and a reader that summarises an output file through
// the libraries.
#include "tests/engine/EngineFixture.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vidmorph::test {

struct StreamSummary {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int Packets = 0;
    bool FirstIsKey = false;
    double FirstPts = 1e9; // seconds
    double End = 0;        // seconds: the largest pts + duration
};

struct MediaSummary {
    std::vector<StreamSummary> Streams;
    std::string Format;
};

// Reads every packet of a file; fails the test when the file cannot be read.
inline MediaSummary ReadMedia(const std::string& path)
{
    MediaSummary summary;
    AVFormatContext* ic = nullptr;
    if (lib::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return summary;
    }
    lib::avformat_find_stream_info(ic, nullptr);
    summary.Format = ic->iformat->name;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        summary.Streams.push_back({ic->streams[i]->codecpar->codec_type, ic->streams[i]->codecpar->codec_id});
    AVPacket* packet = lib::av_packet_alloc();
    while (lib::av_read_frame(ic, packet) >= 0) {
        StreamSummary& s = summary.Streams[packet->stream_index];
        const double tb = av_q2d(ic->streams[packet->stream_index]->time_base);
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (s.Packets++ == 0)
            s.FirstIsKey = packet->flags & AV_PKT_FLAG_KEY;
        if (ts != AV_NOPTS_VALUE) {
            s.FirstPts = std::min(s.FirstPts, ts * tb);
            s.End = std::max(s.End, (ts + packet->duration) * tb);
        }
        lib::av_packet_unref(packet);
    }
    lib::av_packet_free(&packet);
    lib::avformat_close_input(&ic);
    return summary;
}

inline std::optional<StreamSummary> FindStream(const MediaSummary& media, AVMediaType type)
{
    for (const StreamSummary& s : media.Streams)
        if (s.Type == type)
            return s;
    return std::nullopt;
}

// Writes the video stream of source into an MPEG-TS file, leaving out the
// first skipPackets packets and moving every packet from the first key frame
// at or after jumpAfter seconds on by jump seconds.
inline void WriteAlteredVideo(const std::string& source, const std::string& target, int skipPackets,
    double jumpAfter = 1e9, double jump = 0)
{
    AVFormatContext* ic = nullptr;
    ASSERT_GE(lib::avformat_open_input(&ic, source.c_str(), nullptr, nullptr), 0);
    lib::avformat_find_stream_info(ic, nullptr);
    AVFormatContext* oc = nullptr;
    ASSERT_GE(lib::avformat_alloc_output_context2(&oc, nullptr, "mpegts", target.c_str()), 0);
    int video = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = static_cast<int>(i);
    ASSERT_GE(video, 0);
    AVStream* out = lib::avformat_new_stream(oc, nullptr);
    lib::avcodec_parameters_copy(out->codecpar, ic->streams[video]->codecpar);
    out->codecpar->codec_tag = 0;
    ASSERT_GE(lib::avio_open(&oc->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(lib::avformat_write_header(oc, nullptr), 0);
    const AVRational tb = ic->streams[video]->time_base;
    AVPacket* packet = lib::av_packet_alloc();
    int index = 0;
    bool jumped = false;
    while (lib::av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == video && index++ >= skipPackets) {
            jumped = jumped
                || ((packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE
                    && packet->dts * av_q2d(tb) >= jumpAfter);
            if (jumped) {
                const int64_t shift = static_cast<int64_t>(jump / av_q2d(tb));
                packet->dts += shift;
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts += shift;
            }
            packet->stream_index = 0;
            lib::av_packet_rescale_ts(packet, tb, out->time_base);
            lib::av_interleaved_write_frame(oc, packet);
        }
        lib::av_packet_unref(packet);
    }
    lib::av_write_trailer(oc);
    lib::av_packet_free(&packet);
    lib::avio_closep(&oc->pb);
    lib::avformat_free_context(oc);
    lib::avformat_close_input(&ic);
}

class TranscodeTest : public LoggedEngineTest {
protected:
    void SetUp() override
    {
        LoggedEngineTest::SetUp();
        engine.TerminateCallback = [this](TCustomFFmpeg*) { ++terminations; };
        folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "transcode_out";
        std::filesystem::create_directories(folder);
    }

    // A fresh engine for a further run within one test.
    void ResetEngine()
    {
        engine.Reset();
        logs.clear();
        terminations = 0;
    }

    std::string OutPath(const std::string& name) const
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string prefix = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : prefix)
            if (c == '/')
                c = '_';
        const std::string path = (folder / (prefix + "_" + name)).string();
        std::filesystem::remove(path);
        std::filesystem::remove(PartialOutputName(path));
        return path;
    }

    using Options = std::vector<std::pair<std::string, std::string>>;

    void SetOptions(const Options& options)
    {
        for (const auto& [name, value] : options)
            engine.SetOption(name, value);
    }

    void OpenInput(const std::string& path, const Options& options = {})
    {
        SetOptions(options);
        ASSERT_TRUE(engine.OpenInputFile(path)) << engine.LastError;
    }

    void OpenOutput(const std::string& path, const Options& options = {})
    {
        SetOptions(options);
        ASSERT_TRUE(engine.OpenOutputFile(path)) << engine.LastError;
    }

    void Run() { engine.Start(false, 3); }

    bool Logged(const std::string& text) const
    {
        for (const auto& [level, line] : logs)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    int terminations = 0;
    std::filesystem::path folder;
};

} // namespace vidmorph::test
