/*
 * Checks how pictures reach a preview window: the caption made from a time stamp, the limit on how
 * often a picture is shown, and the ways a preview ends. A fake window stands in for a real one
 * through the window factory and notes each show in a record the test owns. The engine's clock is
 * replaced too, so a test moves time by hand instead of waiting. The factory stays set until it is
 * replaced, so it is cleared before the record it refers to goes away.
 */
#include "engine/Previewer.h"

#include "HookFixture.h"

namespace vidmorph {
namespace {

TEST(PreviewCaptionTest, FormatsTheTimeOrSaysNotAvailable)
{
    // Times are in microseconds: 3723500000 is 3723.5 s, which is 1 h 2 min 3.5 s. Milliseconds
    // are cut, not rounded (59999 gives .059), and hours may grow past two digits.
    const std::pair<int64_t, const char*> cases[] = {
        {3723500000, "01:02:03.500"},
        {AV_NOPTS_VALUE, "N/A"},
        {0, "00:00:00.000"},
        {59999, "00:00:00.059"},
        {int64_t(100) * 3600 * 1000000 + 61001000, "100:01:01.001"},
    };
    for (const auto& [pts, caption] : cases)
        EXPECT_EQ(PreviewCaption(pts), caption) << pts;
}

// What the windows made by the fake factory were asked to do.
struct WindowRecord {
    std::vector<std::string> Captions;
    std::vector<int> FrameNumbers;
    std::vector<uint8_t> FirstBlue;
    int Made = 0;
    int Destroyed = 0;
    int CloseAtShow = 0; // the user closes the window during this show (1-based), 0 never
};

class FakeWindow : public TPreviewWindow {
public:
    explicit FakeWindow(WindowRecord& record) : record_(record) { ++record_.Made; }
    ~FakeWindow() override { ++record_.Destroyed; }

    void Show(const TPreviewer& previewer) override
    {
        record_.Captions.push_back(previewer.Caption());
        record_.FrameNumbers.push_back(previewer.FrameNumber());
        record_.FirstBlue.push_back(previewer.Bitmap()->ScanLine(0)[0]);
        // The caption is already stored, so the size is this show's number counted from 1. The
        // close then happens inside the previewer's own call to the window.
        if (int(record_.Captions.size()) == record_.CloseAtShow)
            const_cast<TPreviewer&>(previewer).Close();
    }

private:
    WindowRecord& record_;
};

class PreviewFrameTest : public HookTest {
protected:
    void SetUp() override
    {
        HookTest::SetUp();
        SetPreviewWindowFactory([this](TPreviewer&) { return std::make_unique<FakeWindow>(windows); });
        engine.PreviewState.Clock = [this] { return now; };
        engine.SetPreviewFlags(1);
        picture = MakePicture(AV_PIX_FMT_BGR24, 4, 2, {90});
    }

    void TearDown() override
    {
        // The window must go first: its destructor writes to the record, and this class's members
        // are destroyed before the inherited ones.
        engine.CloseAll();
        SetPreviewWindowFactory(nullptr);
        HookTest::TearDown();
    }

    void PreviewAt(int64_t time, int64_t pts = 0)
    {
        now = time;
        engine.PreviewFrame(PictureOf(*picture), 4, 2, AV_PIX_FMT_BGR24, pts);
    }

    static constexpr int64_t Start = 1000000;
    static constexpr int64_t Ms = 1000;
    WindowRecord windows;
    int64_t now = 0;
    FramePtr picture;
};

TEST_F(PreviewFrameTest, ShowsAtMostOnePicturePerInterval)
{
    engine.HookFrameCount = 3;
    PreviewAt(Start, 2500000);
    // Calls 50 ms and exactly 100 ms after the first are both too early; the one at 150 ms is
    // shown.
    PreviewAt(Start + 50 * Ms);
    PreviewAt(Start + 100 * Ms);
    engine.HookFrameCount = 9;
    PreviewAt(Start + 150 * Ms, AV_NOPTS_VALUE);
    EXPECT_EQ(windows.Captions, (std::vector<std::string> {"00:00:02.500", "N/A"}));
    EXPECT_EQ(windows.FrameNumbers, (std::vector<int> {3, 9}));
    EXPECT_EQ(windows.FirstBlue, (std::vector<uint8_t> {90, 90}));
    EXPECT_EQ(windows.Made, 1);
    EXPECT_EQ(engine.PreviewIntervalUs, 100 * Ms);
}

TEST_F(PreviewFrameTest, NothingIsConvertedWhilePreviewIsOff)
{
    engine.SetPreviewFlags(2);
    PreviewAt(Start);
    EXPECT_TRUE(windows.Captions.empty());
    // A bitmap here would mean that a picture was converted before the flag was tested.
    EXPECT_EQ(engine.PreviewState.Converter.Bitmap, nullptr);
}

TEST_F(PreviewFrameTest, ClosedWindowSwitchesThePreviewOffForGood)
{
    engine.SetPreviewFlags(3);
    windows.CloseAtShow = 2;
    PreviewAt(Start);
    PreviewAt(Start + 200 * Ms);
    EXPECT_EQ(engine.PreviewFlags, 2) << "only bit 0 is cleared";
    EXPECT_EQ(windows.Destroyed, 1);
    PreviewAt(Start + 400 * Ms);
    EXPECT_EQ(windows.Captions.size(), 2u);
    EXPECT_EQ(windows.Made, 1);
}

TEST_F(PreviewFrameTest, PreviewSwitchesOffWithoutAWindowOrAConversion)
{
    SetPreviewWindowFactory(nullptr);
    PreviewAt(Start);
    EXPECT_EQ(engine.PreviewFlags, 0);

    SetPreviewWindowFactory([this](TPreviewer&) { return std::make_unique<FakeWindow>(windows); });
    engine.SetPreviewFlags(1);
    // At 200 ms the interval cannot be what holds the picture back. VAAPI frames are hardware
    // surfaces, so the conversion fails, and no window is made for it.
    now = Start + 200 * Ms;
    engine.PreviewFrame(PictureOf(*picture), 4, 2, AV_PIX_FMT_VAAPI, 0);
    EXPECT_EQ(engine.PreviewFlags, 0);
    EXPECT_TRUE(Logged(0, "Cannot initialize the toRGB conversion context"));
    EXPECT_EQ(windows.Made, 0);
}

TEST_F(PreviewFrameTest, ClearingBitZeroFreesThePreviewer)
{
    PreviewAt(Start);
    // Going from 1 to 3 leaves bit 0 set, so the window survives; going from 3 to 2 clears it.
    engine.SetPreviewFlags(3);
    EXPECT_EQ(windows.Destroyed, 0);
    engine.SetPreviewFlags(2);
    EXPECT_EQ(windows.Destroyed, 1);
    EXPECT_EQ(engine.PreviewState.Previewer, nullptr);

    // Switched on again, the task gets a new window.
    engine.SetPreviewFlags(1);
    PreviewAt(Start + 200 * Ms);
    EXPECT_EQ(windows.Made, 2);
    engine.CloseAll();
    EXPECT_EQ(windows.Destroyed, 2);
}

TEST(PreviewerTest, ClosedPreviewerShowsNothing)
{
    WindowRecord windows;
    SetPreviewWindowFactory([&](TPreviewer&) { return std::make_unique<FakeWindow>(windows); });
    TBitmap bitmap(2, 2);
    {
        // The scope ends the previewer before the count is read, so closing and destroying it
        // together must free the window just once.
        TPreviewer previewer;
        EXPECT_TRUE(previewer.Preview(bitmap, 1, 0));
        previewer.Close();
        EXPECT_FALSE(previewer.Preview(bitmap, 2, 0));
        EXPECT_TRUE(previewer.Closed());
    }
    SetPreviewWindowFactory(nullptr);
    EXPECT_EQ(windows.Captions.size(), 1u);
    EXPECT_EQ(windows.Destroyed, 1);
}

} // namespace
} // namespace vidmorph
