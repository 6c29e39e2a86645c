/*
 * Tests the steps around the hooks for one picture: deciding by its time whether modules run,
 * converting it to a BGR bitmap, and letting a handler paint on that bitmap before it is converted
 * back. The decision is kept in the engine between pictures, as HookAction, HookRangeIndex and
 * UsingVhook, so the order of calls matters. A stop, whether asked for or caused by a failure,
 * shows up in the same fields, and the custom hook also loses its callback.
 */
#include "HookFixture.h"

#include <future>
#include <stdexcept>

namespace vidmorph {
namespace {

// Picture times are in microseconds.
constexpr int64_t Second = 1000000;

using HookDecisionTest = HookTest;

TEST_F(HookDecisionTest, RangesRunTheModulesInsideSkipBetweenAndStopAfterTheLast)
{
    engine.UsingVhook = 1;
    engine.HookRanges = {{0, 2 * Second}, {5 * Second, 10 * Second}};
    struct Case {
        int64_t pts;
        THookAction action;
        int rangeIndex;
    };
    // The order of the cases matters, because each starts from the range index the previous one
    // left. Both ends of a range belong to it, so 2 s and 10 s still run. At 3 s the first range
    // is over and the second has not begun: the picture is skipped and the index stays 0 until 7 s
    // moves it to 1.
    const Case cases[] = {
        {1 * Second, haContinue, 0},
        {2 * Second, haContinue, 0},
        {3 * Second, haIgnore, 0},
        {7 * Second, haContinue, 1},
        {1 * Second, haIgnore, 1}, // the search never goes back
        {10 * Second, haContinue, 1},
    };
    for (const Case& c : cases) {
        engine.DecideHookAction(c.pts);
        EXPECT_EQ(engine.HookAction, c.action) << c.pts;
        EXPECT_EQ(engine.HookRangeIndex, c.rangeIndex) << c.pts;
        EXPECT_TRUE(engine.UsingVhook) << c.pts;
    }
    // Past the end of the last range no later picture can match, so the modules are switched off
    // rather than skipped.
    engine.DecideHookAction(11 * Second);
    EXPECT_EQ(engine.HookAction, haStop);
    EXPECT_FALSE(engine.UsingVhook);
}

TEST_F(HookDecisionTest, WithoutRangesOrBeforeHookTheActionStays)
{
    engine.UsingVhook = 1;
    // With neither ranges nor a callback there is nothing to decide, and the action of the reset
    // engine remains.
    engine.DecideHookAction(5 * Second);
    EXPECT_EQ(engine.HookAction, haContinue);
    EXPECT_TRUE(engine.UsingVhook);
}

TEST_F(HookDecisionTest, BeforeHookDecidesInsteadOfTheRanges)
{
    engine.UsingVhook = 1;
    engine.HookRanges = {{0, 2 * Second}};
    std::vector<std::pair<int64_t, THookAction>> seen;
    std::vector<THookAction> answers = {haIgnore, haContinue, haStop};
    // The action comes in with its old value and goes out with the answer. The value is stored
    // before it is overwritten, so the size of the list minus one is the index of the current
    // answer.
    engine.BeforeHookCallback = [&](TCustomFFmpeg* sender, int64_t pts, THookAction& action) {
        EXPECT_EQ(sender, &engine);
        seen.emplace_back(pts, action);
        action = answers[seen.size() - 1];
    };

    engine.DecideHookAction(1 * Second);
    EXPECT_EQ(engine.HookAction, haIgnore);
    // 30 s lies behind the only range, which alone would have meant a stop.
    engine.DecideHookAction(30 * Second);
    EXPECT_EQ(engine.HookAction, haContinue) << "the ranges must not decide";
    EXPECT_TRUE(engine.UsingVhook);
    engine.DecideHookAction(31 * Second);
    EXPECT_EQ(engine.HookAction, haStop);
    EXPECT_FALSE(engine.UsingVhook);

    // Each call sees the previous picture's action.
    const std::vector<std::pair<int64_t, THookAction>> expected = {
        {1 * Second, haContinue}, {30 * Second, haIgnore}, {31 * Second, haContinue}};
    EXPECT_EQ(seen, expected);
}

TEST_F(HookDecisionTest, RaisingBeforeHookStopsTheModules)
{
    engine.UsingVhook = 1;
    // The exception must not leave DecideHookAction. It ends as a logged line and a stop.
    engine.BeforeHookCallback = [](TCustomFFmpeg*, int64_t, THookAction&) { throw std::runtime_error("boom"); };
    engine.DecideHookAction(0);
    EXPECT_EQ(engine.HookAction, haStop);
    EXPECT_FALSE(engine.UsingVhook);
    EXPECT_TRUE(Logged(0, "Error occurs OnBeforeHook: boom"));
}

class BitmapConverterTest : public HookTest {
protected:
    TBitmapConverter converter;
};

TEST_F(BitmapConverterTest, ConvertsPlanarYuvToBgrRowsFromTheTop)
{
    // Red above, blue below, in limited-range BT.601.
    FramePtr frame = MakePicture(AV_PIX_FMT_YUV420P, 16, 8, {81, 90, 240});
    for (int y = 4; y < 8; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], 41, 16);
    // Chroma has half the height, so its rows 2 and 3 belong to picture rows 4 to 7, whose luma
    // was set above.
    for (int y = 2; y < 4; ++y) {
        std::memset(frame->data[1] + y * frame->linesize[1], 240, 8);
        std::memset(frame->data[2] + y * frame->linesize[2], 110, 8);
    }
    ASSERT_TRUE(FrameToBitmap(converter, PictureOf(*frame), 16, 8, AV_PIX_FMT_YUV420P, engine));
    ASSERT_NE(converter.Bitmap, nullptr);
    EXPECT_EQ(converter.Bitmap->Width, 16);
    EXPECT_EQ(converter.Bitmap->Height, 8);
    EXPECT_NE(converter.ToRGBContext, nullptr);
    // Pixel 8 of the first and the last row, away from the colour border between rows 3 and 4,
    // where scaling could mix the two. Byte 0 is blue and byte 2 is red, and the tolerance allows
    // for rounding.
    const uint8_t* top = converter.Bitmap->ScanLine(0) + 3 * 8;
    const uint8_t* bottom = converter.Bitmap->ScanLine(7) + 3 * 8;
    EXPECT_NEAR(top[0], 0, 8);
    EXPECT_NEAR(top[2], 255, 8);
    EXPECT_NEAR(bottom[0], 255, 8);
    EXPECT_NEAR(bottom[2], 0, 8);
}

TEST_F(BitmapConverterTest, CopiesBgrPicturesWithoutAScaler)
{
    FramePtr frame = MakePicture(AV_PIX_FMT_BGR24, 5, 3, {0});
    // The 45 bytes get the values 0 to 44, row 1 starting at 15, so a swapped or shifted row would
    // be noticed.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 15; ++x)
            frame->data[0][y * frame->linesize[0] + x] = uint8_t(y * 15 + x);
    ASSERT_TRUE(FrameToBitmap(converter, PictureOf(*frame), 5, 3, AV_PIX_FMT_BGR24, engine));
    EXPECT_EQ(converter.ToRGBContext, nullptr);
    // The converter refers to the frame's own samples here instead of to a converted copy.
    EXPECT_EQ(converter.CurrentPicture.data[0], frame->data[0]);
    // Rows are compared one by one, over their 15 used bytes, because the line lengths of frame
    // and bitmap may differ.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(converter.Bitmap->ScanLine(y), frame->data[0] + y * frame->linesize[0], 15), 0) << y;
    // A row of 15 bytes needs at least one byte of padding to meet this.
    EXPECT_EQ(converter.Bitmap->Stride % 4, 0);
}

TEST_F(BitmapConverterTest, FormatWithoutScalerSupportFails)
{
    FramePtr frame = MakePicture(AV_PIX_FMT_GRAY8, 4, 4, {0});
    // The frame is really GRAY8, and only the format argument names the hardware format. The call
    // has to fail while setting up the scaler.
    EXPECT_FALSE(FrameToBitmap(converter, PictureOf(*frame), 4, 4, AV_PIX_FMT_VAAPI, engine));
    EXPECT_TRUE(Logged(0, "Cannot initialize the toRGB conversion context"));
}

class CustomHookTest : public HookTest {
protected:
    // Paints a white 2 x 2 block at 4, 4 and asks for the update or not.
    void PaintWith(bool update)
    {
        // The flag is captured by value because the callback runs after PaintWith has returned.
        // Painting happens in both cases, so only the flag decides whether it reaches the picture.
        engine.CustomHookCallback = [update](TCustomFFmpeg*, TBitmap& bitmap, int, int64_t, bool& u, bool&) {
            for (int y = 4; y < 6; ++y)
                std::memset(bitmap.ScanLine(y) + 4 * 3, 255, 2 * 3);
            u = update;
        };
    }

    // The picture points at the frame's samples, so what the hook writes back can be read from the
    // frame afterwards.
    void Run(AVFrame& frame, int64_t pts = 0)
    {
        TPicture picture = PictureOf(frame);
        engine.RunCustomHook(picture, frame.width, frame.height, AVPixelFormat(frame.format), pts);
    }

    // Copies whole lines with their padding, so comparing two copies also shows changes beyond the
    // visible width. The row count is that of the plane, not of the picture.
    static std::vector<uint8_t> Plane(const AVFrame& frame, int plane, int rows)
    {
        return {frame.data[plane], frame.data[plane] + size_t(frame.linesize[plane]) * rows};
    }
};

TEST_F(CustomHookTest, PaintedPixelReachesThePictureOnlyWithUpdate)
{
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24}) {
        const std::vector<uint8_t> grey = format == AV_PIX_FMT_BGR24 ? std::vector<uint8_t> {60}
                                                                     : std::vector<uint8_t> {60, 128, 128};
        FramePtr kept = MakePicture(format, 16, 12, grey);
        const std::vector<uint8_t> before = Plane(*kept, 0, 12);
        PaintWith(false);
        Run(*kept);
        EXPECT_EQ(Plane(*kept, 0, 12), before) << format;

        FramePtr painted = MakePicture(format, 16, 12, grey);
        PaintWith(true);
        Run(*painted);
        // Plane 0 holds three bytes per pixel in BGR24 and one luma byte in YUV420P.
        const int bytes = format == AV_PIX_FMT_BGR24 ? 3 : 1;
        // White is 255 in BGR but about 235 as limited-range luma, so 200 is a bound that suits
        // both.
        EXPECT_GT(Sample(*painted, 0, 4 * bytes, 4), 200) << format;
        // A pixel away from the block may shift slightly, since the YUV picture goes to BGR and
        // back.
        EXPECT_NEAR(Sample(*painted, 0, 12 * bytes, 10), 60, 2) << format;
        EXPECT_TRUE(engine.CustomHookCallback) << format;
    }
}

TEST_F(CustomHookTest, HandlerGetsTheLockedBitmapFrameNumberAndTime)
{
    FramePtr frame = MakePicture(AV_PIX_FMT_YUV420P, 8, 8, {60, 128, 128});
    engine.HookFrameCount = 17;
    // Starts as true, so this flag alone would not show that the handler ran; the frame number and
    // time below do.
    bool lockedElsewhere = true;
    int frameNumber = 0;
    int64_t seenPts = 0;
    engine.CustomHookCallback = [&](TCustomFFmpeg* sender, TBitmap& bitmap, int number, int64_t pts, bool&,
                                    bool&) {
        EXPECT_EQ(sender, &engine);
        EXPECT_EQ(bitmap.Width, 8);
        frameNumber = number;
        seenPts = pts;
        // The attempt comes from another thread, because for the thread holding the lock it would
        // be undefined with a plain mutex and succeed with a recursive one. A lock gained there is
        // also released there, and get waits for the result while the bitmap is still valid.
        lockedElsewhere = !std::async(std::launch::async, [&] {
            if (!bitmap.CanvasLock.try_lock())
                return false;
            bitmap.CanvasLock.unlock();
            return true;
        }).get();
    };
    Run(*frame, 2500000);
    EXPECT_TRUE(lockedElsewhere);
    EXPECT_EQ(frameNumber, 17);
    EXPECT_EQ(seenPts, 2500000);
    // The lock must be free again once the hook has run.
    EXPECT_TRUE(engine.CustomHookConverter.Bitmap->CanvasLock.try_lock());
    engine.CustomHookConverter.Bitmap->CanvasLock.unlock();
}

TEST_F(CustomHookTest, RaisingHandlerLeavesThePictureAndTheHook)
{
    FramePtr frame = MakePicture(AV_PIX_FMT_YUV420P, 16, 12, {60, 128, 128});
    const std::vector<uint8_t> before = Plane(*frame, 0, 12);
    engine.CustomHookCallback = [](TCustomFFmpeg*, TBitmap& bitmap, int, int64_t, bool&, bool&) {
        // Paints before raising, so the bitmap has changed and the test can tell that it was not
        // written back.
        std::memset(bitmap.ScanLine(0), 255, 3);
        throw std::runtime_error("boom");
    };
    Run(*frame);
    EXPECT_TRUE(Logged(0, "Error occurs OnCustomHook: boom"));
    EXPECT_EQ(Plane(*frame, 0, 12), before);
    EXPECT_TRUE(engine.CustomHookCallback);
    // Unlike an exception in the callback that decides the action, one in this handler costs a
    // single picture and the hook goes on.
    EXPECT_EQ(engine.HookAction, haContinue);
}

TEST_F(CustomHookTest, StopHookOrAFailedConversionSwitchesTheHookOff)
{
    struct Case {
        const char* what;
        AVPixelFormat format;
        bool stopHook;
        const char* logged;
    };
    const Case cases[] = {
        {"stop asked", AV_PIX_FMT_YUV420P, true, nullptr},
        {"no way to RGB", AV_PIX_FMT_VAAPI, false, "Cannot initialize the toRGB conversion context"},
        // The scaler reads palette pictures but cannot write them.
        {"no way back", AV_PIX_FMT_PAL8, false, "Cannot initialize the fromRGB conversion context"},
    };
    for (const Case& c : cases) {
        // Each case begins with a reset engine and an empty log, so the stop or message of the
        // case before cannot satisfy its checks.
        engine.Reset();
        engine.UsingVhook = 1;
        logs.clear();
        int calls = 0;
        const bool stopHook = c.stopHook;
        engine.CustomHookCallback = [&calls, stopHook](TCustomFFmpeg*, TBitmap&, int, int64_t, bool&, bool& stop) {
            ++calls;
            stop = stopHook;
        };
        // A hardware format has no plain buffer to fill, so that case uses a gray frame and names
        // VAAPI only in the call.
        FramePtr frame = MakePicture(c.format == AV_PIX_FMT_VAAPI ? AV_PIX_FMT_GRAY8 : c.format, 8, 8, {5});
        // Plane 1 of a palette picture is the palette: 256 entries of 4 bytes, 1024 in all.
        // MakePicture got one value and filled only the indexes.
        if (c.format == AV_PIX_FMT_PAL8)
            std::memset(frame->data[1], 0x80, 1024);
        TPicture picture = PictureOf(*frame);
        engine.RunCustomHook(picture, 8, 8, c.format, 0);
        // When the conversion to RGB fails there is no bitmap to show, so the handler is not
        // called. In the other two cases it runs once.
        EXPECT_EQ(calls, c.format == AV_PIX_FMT_VAAPI ? 0 : 1) << c.what;
        EXPECT_FALSE(engine.CustomHookCallback) << c.what;
        EXPECT_EQ(engine.HookAction, haStop) << c.what;
        EXPECT_FALSE(engine.UsingVhook) << c.what;
        if (c.logged) {
            EXPECT_TRUE(Logged(0, c.logged)) << c.what;
        }
    }
}

} // namespace
} // namespace vidmorph
