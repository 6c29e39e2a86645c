// Picture hooks seen in the encoded output: the custom hook's painting and
// the shipped invert module, read back by decoding the written file.
#include "tests/engine/ConversionFixture.h"

#include "engine/Bitmap.h"

#include <cmath>
#include <cstring>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

const TOptions kVideoOnlyMpeg4 = {{"an", ""}, {"vcodec", "mpeg4"}, {"qscale", "2"}};

// A block far from the frame counter and above the moving box, where the
// generated background stays between 32 and 191.
constexpr int BlockX = 256, BlockY = 32, BlockSize = 16;

double MeanLuma(const TDecodedPicture& picture, int x0, int y0, int width, int height)
{
    double sum = 0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x)
            sum += picture.LumaAt(x, y);
    return sum / (width * height);
}

using CustomHookConversionTest = ConversionTest;

// The window's hook gets the pictures of a phone's film upright, as the
// output has them: 120x160 with the marker top left (GStreamer stored them
// at 160x120 with a display matrix turning them by 90 degrees).
TEST_F(CustomHookConversionTest, ATurnedFilmReachesTheHookUpright)
{
    int calls = 0;
    engine.CustomHookCallback = [&](TCustomFFmpeg*, TBitmap& bitmap, int, int64_t, bool&, bool&) {
        ++calls;
        ASSERT_EQ(bitmap.Width, 120);
        ASSERT_EQ(bitmap.Height, 160);
        // Blue, green, red: the corners of the marker and of the black rest.
        EXPECT_GT(bitmap.ScanLine(10)[10 * 3 + 1], 200) << "top left";
        EXPECT_LT(bitmap.ScanLine(10)[110 * 3 + 1], 50) << "top right";
        EXPECT_LT(bitmap.ScanLine(150)[10 * 3 + 1], 50) << "bottom left";
    };
    ASSERT_EQ(Convert(GstMediaPath("marker_turned_90.mp4").c_str(), {}, OutputPath(".mp4"), {{"vcodec", "libx264"}}), "");
    EXPECT_EQ(calls, 10);
}

TEST_F(CustomHookConversionTest, PaintedBlockReachesTheOutputOnlyWithUpdate)
{
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "no update");
        engine.Reset();
        int calls = 0;
        engine.CustomHookCallback = [&](TCustomFFmpeg* sender, TBitmap& bitmap, int frameNumber, int64_t,
                                        bool& u, bool&) {
            EXPECT_EQ(sender, &engine);
            EXPECT_EQ(frameNumber, ++calls);
            for (int y = BlockY; y < BlockY + BlockSize; ++y)
                std::memset(bitmap.ScanLine(y) + BlockX * 3, 0, BlockSize * 3);
            u = update;
        };
        const std::string output = OutputPath(update ? "_update.avi" : "_keep.avi");
        ASSERT_EQ(Convert(kMp4H264Aac, {}, output, kVideoOnlyMpeg4), "");
        EXPECT_EQ(calls, 75);
        TDecodedPicture picture;
        ASSERT_TRUE(DecodePicture(output, 1.0, picture));
        const double block = MeanLuma(picture, BlockX, BlockY, BlockSize, BlockSize);
        if (update) {
            EXPECT_LT(block, 24) << "black block missing";
        } else {
            EXPECT_GT(block, 40) << "the picture changed without an update";
        }
    }
}

using InvertModuleConversionTest = ConversionTest;

TEST_F(InvertModuleConversionTest, InvertsTheRectangleOfEveryEncodedPicture)
{
    const std::string plain = OutputPath("_plain.avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, plain, kVideoOnlyMpeg4), "");
    engine.Reset();
    const std::string inverted = OutputPath("_inverted.avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, inverted,
                  {{"an", ""}, {"vcodec", "mpeg4"}, {"qscale", "2"}, {"vhook", VIDMORPH_INVERT_HOOK "|160|0|160|120"}}),
        "");

    for (const double at : {0.5, 2.0}) {
        TDecodedPicture before, after;
        ASSERT_TRUE(DecodePicture(plain, at, before));
        ASSERT_TRUE(DecodePicture(inverted, at, after));
        ASSERT_EQ(after.Width, 320);
        double inside = 0, outside = 0;
        int insideCount = 0, outsideCount = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                if (x >= 160 && y < 120) {
                    inside += std::abs(after.LumaAt(x, y) - (255 - before.LumaAt(x, y)));
                    ++insideCount;
                } else {
                    outside += std::abs(after.LumaAt(x, y) - before.LumaAt(x, y));
                    ++outsideCount;
                }
            }
        EXPECT_LT(inside / insideCount, 4) << at;
        EXPECT_LT(outside / outsideCount, 4) << at;
    }
}

} // namespace
} // namespace vidmorph
