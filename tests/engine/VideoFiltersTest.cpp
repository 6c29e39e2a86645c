// The "vfilters" graph in whole conversions: its shape, the encoder size it
// decides, the refusals, and the pictures it still holds at the end.
#include "tests/engine/ConversionFixture.h"

#include <cstdlib>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

TOptions VideoOnlyMpeg4(TOptions more)
{
    TOptions options = {{"an", ""}, {"vcodec", "mpeg4"}, {"qscale", "2"}};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// The filters of the video input stream's graph by their kind, with the
// size a "scale" filter was given.
struct TGraphShape {
    std::vector<std::string> Kinds;
    std::string ScaleSize;
};

class VideoFiltersTest : public ConversionTest {
protected:
    void SetUp() override
    {
        ConversionTest::SetUp();
        engine.AfterSetUp = [this](TTranscodeTables& tables) {
            for (const TInputStreamEntry& ist : tables.InputStreams) {
                if (!ist.VideoFilterGraph)
                    continue;
                const AVFilterGraph* graph = ist.VideoFilterGraph.get();
                for (unsigned i = 0; i < graph->nb_filters; ++i) {
                    AVFilterContext* filter = graph->filters[i];
                    shape.Kinds.push_back(filter->filter->name);
                    if (shape.Kinds.back() == "scale")
                        shape.ScaleSize = OptionText(filter, "w") + ":" + OptionText(filter, "h");
                }
            }
        };
    }

    static std::string OptionText(void* object, const char* name)
    {
        uint8_t* value = nullptr;
        if (lib::av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &value) < 0)
            return "?";
        std::string text = reinterpret_cast<char*>(value);
        lib::av_free(value);
        return text;
    }

    int Count(const std::string& kind) const
    {
        return static_cast<int>(std::count(shape.Kinds.begin(), shape.Kinds.end(), kind));
    }

    TGraphShape shape;
};

TEST_F(VideoFiltersTest, SameSizeGraphHasNoScaleAndRunsTheUserFilter)
{
    const std::string plain = OutputPath("_plain.avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, plain, VideoOnlyMpeg4({})), "");
    EXPECT_TRUE(shape.Kinds.empty());
    engine.Reset();
    const std::string flipped = OutputPath("_hflip.avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, flipped, VideoOnlyMpeg4({{"vfilters", "hflip"}})), "");

    EXPECT_EQ(Count("buffer"), 1);
    EXPECT_EQ(Count("hflip"), 1);
    EXPECT_EQ(Count("buffersink"), 1);
    EXPECT_EQ(Count("scale"), 0);
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(flipped, facts));
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO)->Packets, 75);
    TDecodedPicture before, after;
    ASSERT_TRUE(DecodePicture(plain, 1.0, before));
    ASSERT_TRUE(DecodePicture(flipped, 1.0, after));
    ASSERT_EQ(after.Width, 320);
    double difference = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            difference += std::abs(after.LumaAt(x, y) - before.LumaAt(319 - x, y));
    EXPECT_LT(difference / (320 * 240), 4) << "the pictures are not mirrored";
}

TEST_F(VideoFiltersTest, OtherOutputSizeScalesToTheSizeLessThePadding)
{
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output,
                  VideoOnlyMpeg4({{"s", "160x120"}, {"padtop", "8"}, {"padbottom", "8"}, {"vfilters", "hflip"}})),
        "");
    EXPECT_EQ(Count("scale"), 1);
    EXPECT_EQ(shape.ScaleSize, "160:120");
    EXPECT_EQ(Count("hflip"), 1);
    TDecodedPicture picture;
    ASSERT_TRUE(DecodePicture(output, 1.0, picture));
    EXPECT_EQ(picture.Width, 160);
    EXPECT_EQ(picture.Height, 136);
    for (int x = 0; x < 160; x += 8)
        EXPECT_LT(picture.LumaAt(x, 2), 24) << "top padding at " << x;
}

TEST_F(VideoFiltersTest, GraphDecidesTheEncoderSize)
{
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, VideoOnlyMpeg4({{"vfilters", "crop=160:96:0:0"}})), "");
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO)->Width, 160);
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO)->Height, 96);
}

TEST_F(VideoFiltersTest, PicturesHeldUntilTheEndOfInputAreEncoded)
{
    // "reverse" gives nothing before the end of its input.
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, VideoOnlyMpeg4({{"vfilters", "reverse"}})), "");
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO)->Packets, 75);
}

TEST_F(VideoFiltersTest, RunRefusesCropOrResizingWithPadding)
{
    const std::string crop = "Error opening filters: Cannot enable crop options and filters at the same time.";
    const std::string pad = "Error opening filters: Cannot enable pad options and the filters which resize frame at "
                            "the same time. (crop, rotate, scale, transpose, etc.)";
    struct Case {
        const char* filters;
        TOptions early; // before the output opens
        TOptions late;  // after it opened: only the run can see them
        std::string message;
    } cases[] = {
        {"hflip", {}, {{"croptop", "8"}}, crop},
        {"hflip", {}, {{"padtop", "8"}}, pad},
        // The blank hides the scale filter from the check when the output opens.
        {"hflip, scale=100:80", {{"padtop", "8"}}, {}, pad},
        {"no_such_filter", {}, {}, "Error opening filters!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters);
        engine.Reset();
        ASSERT_TRUE(engine.OpenInputFile(MediaPath(kMp4H264Aac))) << engine.LastError;
        for (const auto& [name, value] : VideoOnlyMpeg4(c.early))
            engine.SetOption(name, value);
        engine.SetOption("vfilters", c.filters);
        ASSERT_TRUE(engine.OpenOutputFile(OutputPath(".avi"))) << engine.LastError;
        for (const auto& [name, value] : c.late)
            engine.SetOption(name, value);
        engine.Start(false, 3);
        EXPECT_TRUE(engine.HasError);
        EXPECT_EQ(engine.ErrorMessage, c.message);
    }
}

} // namespace
} // namespace vidmorph
